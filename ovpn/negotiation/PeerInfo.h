// What the client tells the server about itself inside the key message: its version, platform,
// protocol extensions (IV_PROTO), data-channel ciphers and largest tunnel MTU. A plain function;
// callable from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ovpn::negotiation {

// The bits of IV_PROTO: protocol extensions the client understands.
namespace ProtoFlag {
inline constexpr unsigned dataV2 = 1u << 1;          // peer-id and the DATA_V2 packet format
inline constexpr unsigned requestPush = 1u << 2;     // the server may push without waiting for PUSH_REQUEST
inline constexpr unsigned tlsKeyExport = 1u << 3;    // data-channel keys from the TLS keying-material exporter
inline constexpr unsigned authPendingKeywords = 1u << 4;  // AUTH_PENDING with arguments
inline constexpr unsigned ccExitNotify = 1u << 7;    // EXIT on the control channel; protocol-flags pushed
inline constexpr unsigned authFailTemp = 1u << 8;    // AUTH_FAILED,TEMP
inline constexpr unsigned dynamicTlsCrypt = 1u << 9;
inline constexpr unsigned dataV3 = 1u << 10;         // AEAD tag at the end, 64-bit packet counters
inline constexpr unsigned dnsOption = 1u << 11;      // the pushed dns option
inline constexpr unsigned pushUpdate = 1u << 12;     // PUSH_UPDATE
}  // namespace ProtoFlag

// The library's version as the server sees it in IV_VER.
inline constexpr std::string_view kLibraryVersion = "quorvi-ovpn 0.1";

struct PeerInfoInput {
    std::string guiVersion;            // IV_GUI_VER; left out when empty
    std::vector<std::string> ciphers;  // IV_CIPHERS, in order of preference
    int mtu = 1500;                    // IV_MTU
    unsigned protoFlags = 0;           // IV_PROTO, from ProtoFlag
};

// "IV_VER=..\nIV_PLAT=linux\nIV_PROTO=..\nIV_CIPHERS=a:b\nIV_NCP=2\nIV_MTU=..\nIV_GUI_VER=..\n".
// Characters that would break the line format (LF, CR, NUL) are dropped from the caller's texts.
std::string buildPeerInfo(const PeerInfoInput& input);

// The password sent for a static challenge: "SCRV1:" + base64(password) + ":" + base64(response).
std::string staticChallengePassword(std::string_view password, std::string_view response);

}  // namespace ovpn::negotiation
