// The data channel: seals the tunnel's IP packets into P_DATA_V1/V2 packets and opens the ones
// the server sends, for one key id at a time, in the client role (sending with the
// client-to-server key slot, receiving with the server-to-client one). AEAD ciphers (AES-GCM,
// ChaCha20-Poly1305) and the older CBC+HMAC construction are both spoken.
//
// A DataChannelKey belongs to the session thread, which runs every seal and open; it holds no
// lock and makes no system call besides the random IV of a CBC packet.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <openssl/types.h>

#include "ovpn/data/DataCipher.h"
#include "ovpn/data/DataPacketHeader.h"
#include "ovpn/data/ReplayWindow.h"

namespace ovpn::data {

struct DataKeyParams {
    Cipher cipher;
    std::string authDigest;               // HMAC digest of CBC packets ("SHA1", "SHA256" ...); unused by AEAD
    std::uint8_t keyId;                   // 0..7
    std::optional<std::uint32_t> peerId;  // set: send P_DATA_V2 with this 24-bit peer id; unset: P_DATA_V1
};

class DataChannelKey {
public:
    // Nothing when the parameters are out of range or OpenSSL lacks the cipher or digest.
    static std::optional<DataChannelKey> create(const DataKeyParams&, const KeyMaterial&);

    // Seals one payload (the plaintext after compression framing) into a whole wire packet in
    // `out`. False when the packet id space is used up (the session renegotiates well before)
    // or the payload is larger than any packet the transports carry.
    bool seal(std::span<const std::uint8_t> payload, std::vector<std::uint8_t>& out);

    // Opens a whole received packet, P_DATA_V1 or P_DATA_V2, into `out`.
    std::optional<OpenFailure> open(std::span<const std::uint8_t> packet, std::vector<std::uint8_t>& out);

    std::uint8_t keyId() const { return keyId_; }
    // Payload bytes and packets that went through, for the renegotiation limits.
    std::uint64_t packetsSealed() const { return packetsSealed_; }
    std::uint64_t packetsOpened() const { return packetsOpened_; }
    std::uint64_t bytesSealed() const { return bytesSealed_; }
    std::uint64_t bytesOpened() const { return bytesOpened_; }

private:
    struct CipherContextFree {
        void operator()(EVP_CIPHER_CTX*) const;
    };
    struct MacContextFree {
        void operator()(EVP_MAC_CTX*) const;
    };
    using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;
    using MacContext = std::unique_ptr<EVP_MAC_CTX, MacContextFree>;

    // One direction's keyed contexts, set up once and reused for every packet.
    struct Direction {
        CipherContext cipher;
        MacContext hmac;                          // CBC only
        std::array<std::uint8_t, 8> implicitIv{};  // AEAD only: the nonce's part after the packet id
    };

    DataChannelKey() = default;
    static std::optional<Direction> keyDirection(const DataKeyParams&, const KeyMaterial&, KeySlot, bool encrypt);

    bool sealAead(std::uint32_t packetId, std::span<const std::uint8_t> payload, std::vector<std::uint8_t>& out);
    bool sealCbc(std::uint32_t packetId, std::span<const std::uint8_t> payload, std::vector<std::uint8_t>& out);
    std::optional<OpenFailure> openAead(const DataPacketHeader&, std::span<const std::uint8_t> packet,
                                        std::vector<std::uint8_t>& out);
    std::optional<OpenFailure> openCbc(const DataPacketHeader&, std::span<const std::uint8_t> packet,
                                       std::vector<std::uint8_t>& out);

    bool aead_ = true;
    std::uint8_t keyId_ = 0;
    std::optional<std::uint32_t> peerId_;
    std::size_t hmacSize_ = 0;  // CBC only
    Direction send_;
    Direction receive_;
    ReplayWindow replay_;
    std::uint64_t nextPacketId_ = 1;
    std::uint64_t packetsSealed_ = 0;
    std::uint64_t packetsOpened_ = 0;
    std::uint64_t bytesSealed_ = 0;
    std::uint64_t bytesOpened_ = 0;
};

}  // namespace ovpn::data
