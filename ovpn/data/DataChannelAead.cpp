// AEAD packets: header, packet id, 16-byte tag, ciphertext. The nonce is the packet id followed
// by the slot's implicit IV; the additional data is the packet id, preceded for P_DATA_V2 by the
// four header bytes (opcode, key id and peer id). A P_DATA_V1 header is not authenticated.
#include <algorithm>

#include <openssl/evp.h>

#include "ovpn/data/DataChannel.h"

namespace ovpn::data {

namespace {

// The AEAD tag length. It is written and read at a fixed spot right after the packet id.
constexpr std::size_t kTagSize = 16;

// A 12-byte nonce: the packet id's 4 wire bytes followed by the 8 implicit IV bytes. Packet id 1
// gives 00 00 00 01 and then the IV.
std::array<std::uint8_t, kPacketIdSize + 8> nonceOf(const std::uint8_t* packetId,
                                                    const std::array<std::uint8_t, 8>& implicitIv) {
    std::array<std::uint8_t, kPacketIdSize + 8> nonce;
    std::copy_n(packetId, kPacketIdSize, nonce.begin());
    std::copy(implicitIv.begin(), implicitIv.end(), nonce.begin() + kPacketIdSize);
    return nonce;
}

// Where the additional data starts: the V2 header is part of it, the V1 opcode byte is not.
std::size_t additionalDataStart(bool v2) { return v2 ? 0 : 1; }

}  // namespace

// The layout offsets depend on the header. P_DATA_V2 gives id 4, tag 8 and ciphertext 24;
// P_DATA_V1 gives id 1, tag 5 and ciphertext 21. The size check keeps the whole packet within
// kMaxPacketSize.
bool DataChannelKey::sealAead(std::uint32_t packetId, std::span<const std::uint8_t> payload,
                              std::vector<std::uint8_t>& out) {
    appendDataPacketHeader(keyId_, peerId_, out);
    const std::size_t idOffset = out.size();
    const std::size_t tagOffset = idOffset + kPacketIdSize;
    const std::size_t cipherOffset = tagOffset + kTagSize;
    if (payload.size() > kMaxPacketSize - cipherOffset) {
        return false;
    }
    const auto idBytes = packetIdBytes(packetId);
    out.insert(out.end(), idBytes.begin(), idBytes.end());
    // Makes room for the tag and the ciphertext, which are written in place below. The tag slot is
    // filled by the last step.
    out.resize(cipherOffset + payload.size());

    EVP_CIPHER_CTX* context = send_.cipher.get();
    const auto nonce = nonceOf(out.data() + idOffset, send_.implicitIv);
    // For P_DATA_V2 the additional data is the 4 header bytes plus the id, 8 bytes in all. For
    // P_DATA_V1 it is the 4 id bytes alone.
    const std::size_t adStart = additionalDataStart(peerId_.has_value());
    int length = 0;
    // The order is fixed: nonce, then the additional data (null output), then the payload, then
    // finalise, then fetch the tag into the gap left before the ciphertext. Any failing step makes
    // seal clear `out`.
    return EVP_EncryptInit_ex2(context, nullptr, nullptr, nonce.data(), nullptr) == 1 &&
           EVP_EncryptUpdate(context, nullptr, &length, out.data() + adStart, static_cast<int>(tagOffset - adStart)) == 1 &&
           EVP_EncryptUpdate(context, out.data() + cipherOffset, &length, payload.data(),
                             static_cast<int>(payload.size())) == 1 &&
           EVP_EncryptFinal_ex(context, out.data() + cipherOffset + length, &length) == 1 &&
           EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_AEAD_GET_TAG, kTagSize, out.data() + tagOffset) == 1;
}

std::optional<OpenFailure> DataChannelKey::openAead(const DataPacketHeader& header,
                                                    std::span<const std::uint8_t> packet,
                                                    std::vector<std::uint8_t>& out) {
    // The offsets mirror sealAead and use the parsed header's size. A packet of exactly
    // cipherOffset bytes is an empty payload and is still valid.
    const std::size_t idOffset = header.size;
    const std::size_t tagOffset = idOffset + kPacketIdSize;
    const std::size_t cipherOffset = tagOffset + kTagSize;
    if (packet.size() < cipherOffset) {
        return OpenFailure::truncated;
    }
    EVP_CIPHER_CTX* context = receive_.cipher.get();
    const auto nonce = nonceOf(packet.data() + idOffset, receive_.implicitIv);
    // The tag is copied to a local array because the set-tag control takes a non-const pointer.
    std::array<std::uint8_t, kTagSize> tag;
    std::copy_n(packet.begin() + tagOffset, kTagSize, tag.begin());
    const std::size_t adStart = additionalDataStart(header.v2);
    out.resize(packet.size() - cipherOffset);
    int length = 0;
    int finalLength = 0;
    // The tag is set before decryption, so a mismatch shows up as a failure of EVP_DecryptFinal_ex
    // and is reported as authentication. `out` may hold unverified bytes until open clears it.
    const bool authentic =
        EVP_DecryptInit_ex2(context, nullptr, nullptr, nonce.data(), nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_AEAD_SET_TAG, kTagSize, tag.data()) == 1 &&
        EVP_DecryptUpdate(context, nullptr, &length, packet.data() + adStart, static_cast<int>(tagOffset - adStart)) == 1 &&
        EVP_DecryptUpdate(context, out.data(), &length, packet.data() + cipherOffset,
                          static_cast<int>(out.size())) == 1 &&
        EVP_DecryptFinal_ex(context, out.data() + length, &finalLength) == 1;
    if (!authentic) {
        return OpenFailure::authentication;
    }
    // The id is read only after the tag has verified, so only authentic packets ever reach the
    // replay window.
    const auto packetId = readPacketId(packet.subspan(idOffset).first<kPacketIdSize>());
    if (!replay_.accept(packetId)) {
        return OpenFailure::replay;
    }
    return std::nullopt;
}

}  // namespace ovpn::data
