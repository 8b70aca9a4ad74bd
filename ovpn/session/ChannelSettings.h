// What the profile sets that a session's channel follows as it is: its timers, its keys'
// lifetimes and the digest of the control and data channels. The session's plan reads them from
// the profile once, and every channel of the connection takes them from there.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace ovpn::session {

struct ChannelSettings {
    std::string authDigest = "SHA1";  // tls-auth's HMAC and CBC ciphers' HMAC, until the server pushes one
    std::chrono::seconds serverPollTimeout{10};  // for the first answer of one server address
    std::chrono::seconds handshakeWindow{60};    // for each key's negotiation
    std::chrono::seconds renegotiateAfter{3600};
    std::uint64_t renegotiateBytes = 0;  // 0: never
    std::uint64_t renegotiatePackets = 0;
    std::chrono::seconds ping{0};
    std::chrono::seconds pingRestart{0};
};

}  // namespace ovpn::session
