// The wire layer: turns control-channel packets into datagrams and back, under the profile's
// protection (none, tls-auth, tls-crypt or tls-crypt-v2), and (Reliable.h) delivers control
// messages reliably and in order over a lossy transport. No sockets, no clocks, no threads: the
// session driver's event loop thread owns every object here and passes the time in.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ovpn/StaticKey.h"
#include "ovpn/wire/ControlPacket.h"
#include "ovpn/wire/ReplayWindow.h"
#include "ovpn/wire/TlsCryptV2ClientKey.h"

namespace ovpn::wire {

using ovpn::parseStaticKey;

// Which end of the connection a codec speaks for: it picks which half of a static key signs
// and encrypts what we send. The client is the default everywhere; server codecs exist so that
// the other direction can be checked against the same code.
enum class Side { client, server };

// One control channel's protection for one connection. Owns its replay state for incoming
// packets and its outgoing replay packet id (a counter and a time, for tls-auth and tls-crypt).
class ControlChannelCodec {
public:
    static ControlChannelCodec plain();
    // digest: the profile's `auth` ("SHA1" by default, up to "SHA512"); keyDirection: nullopt
    // (both directions use the first half of the key), 0 or 1. Nullopt for an unknown digest, a
    // digest longer than a key slot, or another direction.
    static std::optional<ControlChannelCodec> tlsAuth(const StaticKeyBytes& key, std::string_view digest,
                                                      std::optional<int> keyDirection);
    static ControlChannelCodec tlsCrypt(const StaticKeyBytes& key, Side side = Side::client);
    // Kc protects every packet; WKc is appended to the hard reset (V3) for the server to unwrap.
    static ControlChannelCodec tlsCryptV2(const TlsCryptV2ClientKey& key);

    // The datagram for `packet`. nowSeconds is the clock's time when the codec first wraps; it
    // stays in every replay packet id of this codec, as the peer expects of one sender.
    // Empty only when OpenSSL cannot compute a tag or cipher (out of memory).
    std::vector<std::uint8_t> wrap(const ControlPacket& packet, std::uint32_t nowSeconds);
    std::variant<ControlPacket, UnwrapFailure> unwrap(std::span<const std::uint8_t> datagram);

    // The client's hard reset: V2, or V3 for tls-crypt-v2.
    Opcode hardResetOpcode() const;
    // Bytes the protection adds to a plain control packet (not counting WKc on the V3 reset),
    // for sizing TLS fragments.
    std::size_t overhead() const;

private:
    enum class Kind { plain, tlsAuth, tlsCrypt };
    // One direction's half of a static key: 64 bytes of cipher key, then 64 of HMAC key.
    struct KeySlot {
        std::array<std::uint8_t, 64> cipher{};
        std::array<std::uint8_t, 64> hmac{};
    };

    explicit ControlChannelCodec(Kind kind) : kind_(kind) {}
    void setSlots(const StaticKeyBytes& key, std::optional<int> sendSlot);
    std::array<std::uint8_t, 8> nextReplayId(std::uint32_t nowSeconds);
    std::size_t headerSize() const;

    Kind kind_;
    std::string digest_;       // tls-auth only
    std::size_t macSize_ = 0;  // tls-auth: the digest's size; tls-crypt: 32
    KeySlot send_;
    KeySlot receive_;
    std::vector<std::uint8_t> wrappedKey_;  // tls-crypt-v2 only
    std::uint32_t nextReplayCounter_ = 1;
    std::optional<std::uint32_t> replayTime_;
    ReplayWindow replayWindow_;
};

}  // namespace ovpn::wire
