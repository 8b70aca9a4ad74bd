/*
 * Builds a DataChannelKey from the cipher parameters and the 256-byte key material, then seals and
 * opens packets through it. create checks the key id and peer id ranges, and keys a send Direction
 * from the client-to-server slot and a receive Direction from the server-to-client slot through
 * keyDirection. It returns a key only when both directions succeed. seal and open handle the
 * shared steps: packet ids, header parsing, the key id check, counters, and clearing `out` and the
 * OpenSSL error queue on failure. They hand the cipher work to the AEAD or CBC halves.
 */
#include "ovpn/data/DataChannel.h"

#include <algorithm>

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include "ovpn/OpenSSLErrorQueue.h"

namespace ovpn::data {

namespace {

// The HMAC key is the first digest-size bytes of the slot's 64-byte HMAC part, so a digest
// longer than that cannot be keyed from it.
std::optional<std::size_t> hmacDigestSize(const std::string& name) {
    const std::unique_ptr<EVP_MD, decltype(&EVP_MD_free)> digest(EVP_MD_fetch(nullptr, name.c_str(), nullptr),
                                                                  &EVP_MD_free);
    // An extendable-output digest has no fixed size to key or truncate by, so it is refused.
    if (!digest || (EVP_MD_get_flags(digest.get()) & EVP_MD_FLAG_XOF)) {
        return std::nullopt;
    }
    const int size = EVP_MD_get_size(digest.get());
    // SHA-512's 64 bytes fit the 64-byte HMAC part exactly. Any longer digest is rejected.
    if (size <= 0 || static_cast<std::size_t>(size) > kKeyPartSize) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(size);
}

}  // namespace

void DataChannelKey::CipherContextFree::operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
void DataChannelKey::MacContextFree::operator()(EVP_MAC_CTX* context) const { EVP_MAC_CTX_free(context); }

std::optional<DataChannelKey::Direction> DataChannelKey::keyDirection(const DataKeyParams& params,
                                                                      const KeyMaterial& material, KeySlot slot,
                                                                      bool encrypt) {
    const std::unique_ptr<EVP_CIPHER, decltype(&EVP_CIPHER_free)> cipher(
        EVP_CIPHER_fetch(nullptr, openSslCipherName(params.cipher), nullptr), &EVP_CIPHER_free);
    Direction direction;
    direction.cipher.reset(EVP_CIPHER_CTX_new());
    // The reported key length must match the table, since only the first cipherKeySize bytes of
    // the 64-byte cipher key part are meant to be read.
    if (!cipher || !direction.cipher ||
        static_cast<std::size_t>(EVP_CIPHER_get_key_length(cipher.get())) != cipherKeySize(params.cipher)) {
        return std::nullopt;
    }
    const std::uint8_t* key = cipherKeyPart(material, slot).data();
    // Keying with a null IV sets the key once. Each packet later supplies only its IV or nonce
    // through a second init call with a null cipher and key.
    const int keyed = encrypt ? EVP_EncryptInit_ex2(direction.cipher.get(), cipher.get(), key, nullptr, nullptr)
                              : EVP_DecryptInit_ex2(direction.cipher.get(), cipher.get(), key, nullptr, nullptr);
    if (keyed != 1) {
        return std::nullopt;
    }
    const auto hmacPart = hmacKeyPart(material, slot);
    // The AEAD nonce is the 4-byte packet id plus the 8-byte implicit IV, so the cipher must take
    // a 12-byte IV. The implicit IV is the front of the slot's HMAC part, and no HMAC context is
    // made.
    if (isAead(params.cipher)) {
        if (EVP_CIPHER_CTX_get_iv_length(direction.cipher.get()) !=
            static_cast<int>(kPacketIdSize + direction.implicitIv.size())) {
            return std::nullopt;
        }
        std::copy_n(hmacPart.begin(), direction.implicitIv.size(), direction.implicitIv.begin());
        return direction;
    }

    const std::optional<std::size_t> digestSize = hmacDigestSize(params.authDigest);
    const std::unique_ptr<EVP_MAC, decltype(&EVP_MAC_free)> hmac(EVP_MAC_fetch(nullptr, "HMAC", nullptr),
                                                                 &EVP_MAC_free);
    if (!digestSize || !hmac) {
        return std::nullopt;
    }
    direction.hmac.reset(EVP_MAC_CTX_new(hmac.get()));
    // OSSL_PARAM_construct_utf8_string takes a non-const pointer, hence the mutable copy of the
    // digest name.
    std::string digestName = params.authDigest;
    const OSSL_PARAM macParams[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digestName.data(), 0),
        OSSL_PARAM_construct_end(),
    };
    // Only the first digest-size bytes of the HMAC part key the MAC, for example 20 bytes for
    // SHA1.
    if (!direction.hmac || EVP_MAC_init(direction.hmac.get(), hmacPart.data(), *digestSize, macParams) != 1) {
        return std::nullopt;
    }
    return direction;
}

std::optional<DataChannelKey> DataChannelKey::create(const DataKeyParams& params, const KeyMaterial& material) {
    // The key id must fit the header's three low bits and the peer id its 24 bits, because
    // appendDataPacketHeader packs both without masking.
    if (params.keyId > kMaxKeyId || (params.peerId && *params.peerId > kMaxPeerId)) {
        return std::nullopt;
    }
    const OpenSSLErrorQueueGuard errors;
    std::optional<Direction> send = keyDirection(params, material, KeySlot::clientToServer, true);
    std::optional<Direction> receive = keyDirection(params, material, KeySlot::serverToClient, false);
    if (!send || !receive) {
        return std::nullopt;
    }
    DataChannelKey key;
    key.aead_ = isAead(params.cipher);
    key.keyId_ = params.keyId;
    key.peerId_ = params.peerId;
    // A CBC packet carries an HMAC of this size. An AEAD packet carries its tag instead, so the
    // size stays 0.
    key.hmacSize_ = key.aead_ ? 0 : EVP_MAC_CTX_get_mac_size(send->hmac.get());
    key.send_ = std::move(*send);
    key.receive_ = std::move(*receive);
    return key;
}

bool DataChannelKey::seal(std::span<const std::uint8_t> payload, std::vector<std::uint8_t>& out) {
    out.clear();
    // Ids start at 1 and the counter is 64-bit, so it can pass UINT32_MAX without wrapping. After
    // id 0xFFFFFFFF is used, every later seal fails.
    if (nextPacketId_ > UINT32_MAX) {
        return false;
    }
    // The id is spent even if sealing fails below: a nonce is never offered to the cipher twice.
    const auto packetId = static_cast<std::uint32_t>(nextPacketId_++);
    if (!(aead_ ? sealAead(packetId, payload, out) : sealCbc(packetId, payload, out))) {
        out.clear();
        // Clears errors left by the failed OpenSSL call so a later, unrelated check does not pick
        // them up.
        ERR_clear_error();
        return false;
    }
    // The counters grow only on success, so the renegotiation limits count packets that were
    // actually produced.
    ++packetsSealed_;
    bytesSealed_ += payload.size();
    return true;
}

std::optional<OpenFailure> DataChannelKey::open(std::span<const std::uint8_t> packet,
                                                std::vector<std::uint8_t>& out) {
    out.clear();
    // Anything longer than a transport can carry is refused before any parsing or crypto work.
    if (packet.size() > kMaxPacketSize) {
        return OpenFailure::malformed;
    }
    const auto parsed = parseDataPacketHeader(packet);
    if (const auto* failure = std::get_if<OpenFailure>(&parsed)) {
        return *failure;
    }
    const auto& header = std::get<DataPacketHeader>(parsed);
    // A packet under another key id is refused untouched, so the caller can try the key that owns
    // that id.
    if (header.keyId != keyId_) {
        return OpenFailure::wrongKeyId;
    }
    // The replay check runs inside each half, and only after the packet has been authenticated.
    const std::optional<OpenFailure> failure = aead_ ? openAead(header, packet, out) : openCbc(header, packet, out);
    if (failure) {
        out.clear();
        ERR_clear_error();
        return failure;
    }
    ++packetsOpened_;
    // Counts the plaintext that remains after the packet id and padding are removed, not the wire
    // size.
    bytesOpened_ += out.size();
    return std::nullopt;
}

}  // namespace ovpn::data
