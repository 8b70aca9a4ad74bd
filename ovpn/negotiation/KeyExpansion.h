// The classic data-channel key expansion, for servers that do not derive keys through the TLS
// keying-material exporter (no "key-derivation tls-ekm" and no "protocol-flags tls-ekm" pushed).
// A plain function; the session driver's thread calls it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "ovpn/negotiation/KeyMethod.h"

namespace ovpn::negotiation {

// The TLS 1.0 PRF (P_MD5 xor P_SHA1): first a 48-byte master secret from the client's preMaster
// with "OpenVPN master secret" and client random1 + server random1, then 256 bytes of
// "OpenVPN key expansion" with client random2 + server random2 + client session id + server
// session id. The 256 bytes are cipher and HMAC keys, client to server then server to client.
// Nothing when OpenSSL offers no TLS1-PRF over MD5-SHA1 (a build without MD5).
std::optional<std::array<std::uint8_t, 256>> prfKeyExpansion(const ClientKeySource& client,
                                                             const ServerKeySource& server,
                                                             std::span<const std::uint8_t, 8> clientSessionId,
                                                             std::span<const std::uint8_t, 8> serverSessionId);

}  // namespace ovpn::negotiation
