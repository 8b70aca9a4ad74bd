/*
 * Formats the peer info as NAME=value lines in a fixed order, joining the cipher list with colons,
 * and builds the static-challenge password from two base64 encodings.
 */
#include "ovpn/negotiation/PeerInfo.h"

#include "ovpn/negotiation/Base64.h"

namespace ovpn::negotiation {
namespace {

void appendLine(std::string& out, std::string_view name, std::string_view value) {
    out.append(name);
    out.push_back('=');
    for (const char c : value) {
        // Only the value is filtered, since the names are the fixed literals below. Example:
        // "a\r\nb" becomes "ab".
        if (c != '\n' && c != '\r' && c != '\0') out.push_back(c);
    }
    out.push_back('\n');
}

}  // namespace

std::string buildPeerInfo(const PeerInfoInput& input) {
    std::string ciphers;
    for (const auto& cipher : input.ciphers) {
        // Example: {"AES-256-GCM", "CHACHA20-POLY1305"} gives "AES-256-GCM:CHACHA20-POLY1305"; an
        // empty list leaves IV_CIPHERS with an empty value.
        if (!ciphers.empty()) ciphers.push_back(':');
        ciphers.append(cipher);
    }
    std::string out;
    appendLine(out, "IV_VER", kLibraryVersion);
    appendLine(out, "IV_PLAT", "linux");
    appendLine(out, "IV_PROTO", std::to_string(input.protoFlags));
    appendLine(out, "IV_CIPHERS", ciphers);
    appendLine(out, "IV_NCP", "2");
    appendLine(out, "IV_MTU", std::to_string(input.mtu));
    if (!input.guiVersion.empty()) appendLine(out, "IV_GUI_VER", input.guiVersion);
    return out;
}

std::string staticChallengePassword(std::string_view password, std::string_view response) {
    return "SCRV1:" + encodeBase64(password) + ":" + encodeBase64(response);
}

}  // namespace ovpn::negotiation
