// CBC packets, encrypt-then-MAC: header, HMAC, IV, ciphertext. The ciphertext holds the packet
// id followed by the payload, PKCS#7 padded, under a fresh random IV; the HMAC covers the IV
// and the ciphertext (not the header) and is checked before anything is decrypted.
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "ovpn/data/DataChannel.h"

namespace ovpn::data {

namespace {

constexpr std::size_t kBlockSize = 16;  // AES block, and so also the IV size

bool computeHmac(EVP_MAC_CTX* hmac, std::span<const std::uint8_t> data, std::uint8_t* into, std::size_t size) {
    std::size_t written = 0;
    // Initialising without a key keeps the one set when the key was created.
    return EVP_MAC_init(hmac, nullptr, 0, nullptr) == 1 && EVP_MAC_update(hmac, data.data(), data.size()) == 1 &&
           EVP_MAC_final(hmac, into, &written, size) == 1 && written == size;
}

}  // namespace

bool DataChannelKey::sealCbc(std::uint32_t packetId, std::span<const std::uint8_t> payload,
                             std::vector<std::uint8_t>& out) {
    appendDataPacketHeader(keyId_, peerId_, out);
    const std::size_t hmacOffset = out.size();
    const std::size_t ivOffset = hmacOffset + hmacSize_;
    const std::size_t cipherOffset = ivOffset + kBlockSize;
    if (payload.size() > kMaxPacketSize - cipherOffset - kPacketIdSize - kBlockSize) {
        return false;
    }
    // PKCS#7 always pads, by a whole block when the plaintext already fills its last one.
    const std::size_t cipherSize = (kPacketIdSize + payload.size()) / kBlockSize * kBlockSize + kBlockSize;
    out.resize(cipherOffset + cipherSize);

    EVP_CIPHER_CTX* context = send_.cipher.get();
    std::uint8_t* cipherText = out.data() + cipherOffset;
    int idLength = 0;
    int payloadLength = 0;
    int finalLength = 0;
    const auto idPrefix = packetIdBytes(packetId);
    const bool encrypted =
        RAND_bytes(out.data() + ivOffset, kBlockSize) == 1 &&
        EVP_EncryptInit_ex2(context, nullptr, nullptr, out.data() + ivOffset, nullptr) == 1 &&
        EVP_EncryptUpdate(context, cipherText, &idLength, idPrefix.data(), kPacketIdSize) == 1 &&
        EVP_EncryptUpdate(context, cipherText + idLength, &payloadLength, payload.data(),
                          static_cast<int>(payload.size())) == 1 &&
        EVP_EncryptFinal_ex(context, cipherText + idLength + payloadLength, &finalLength) == 1 &&
        static_cast<std::size_t>(idLength + payloadLength + finalLength) == cipherSize;
    return encrypted && computeHmac(send_.hmac.get(), std::span(out).subspan(ivOffset), out.data() + hmacOffset,
                                    hmacSize_);
}

std::optional<OpenFailure> DataChannelKey::openCbc(const DataPacketHeader& header,
                                                   std::span<const std::uint8_t> packet,
                                                   std::vector<std::uint8_t>& out) {
    const std::size_t hmacOffset = header.size;
    const std::size_t ivOffset = hmacOffset + hmacSize_;
    const std::size_t cipherOffset = ivOffset + kBlockSize;
    if (packet.size() < cipherOffset + kBlockSize) {
        return OpenFailure::truncated;
    }
    std::array<std::uint8_t, kKeyPartSize> expected;
    if (!computeHmac(receive_.hmac.get(), packet.subspan(ivOffset), expected.data(), hmacSize_) ||
        CRYPTO_memcmp(expected.data(), packet.data() + hmacOffset, hmacSize_) != 0) {
        return OpenFailure::authentication;
    }
    const std::size_t cipherSize = packet.size() - cipherOffset;
    if (cipherSize % kBlockSize != 0) {
        return OpenFailure::malformed;
    }
    EVP_CIPHER_CTX* context = receive_.cipher.get();
    out.resize(cipherSize);
    int length = 0;
    int finalLength = 0;
    const bool decrypted =
        EVP_DecryptInit_ex2(context, nullptr, nullptr, packet.data() + ivOffset, nullptr) == 1 &&
        EVP_DecryptUpdate(context, out.data(), &length, packet.data() + cipherOffset, static_cast<int>(cipherSize)) == 1 &&
        EVP_DecryptFinal_ex(context, out.data() + length, &finalLength) == 1;
    const std::size_t plainSize = static_cast<std::size_t>(length + finalLength);
    if (!decrypted || plainSize < kPacketIdSize) {
        return OpenFailure::malformed;
    }
    const auto packetId = readPacketId(std::span(out).first<kPacketIdSize>());
    if (!replay_.accept(packetId)) {
        return OpenFailure::replay;
    }
    out.erase(out.begin(), out.begin() + kPacketIdSize);
    out.resize(plainSize - kPacketIdSize);
    return std::nullopt;
}

}  // namespace ovpn::data
