// The reading of a tls-auth or tls-crypt block. Stateless; callable from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace ovpn {

inline constexpr std::size_t kStaticKeySize = 256;
using StaticKeyBytes = std::array<std::uint8_t, kStaticKeySize>;

// The 256 bytes of an OpenVPN static key: the "OpenVPN Static key V1" block holding exactly 256
// bytes as hexadecimal digits, with only empty or comment ("#", ";") lines before it, as the key
// generator writes them, and only empty lines after it. Nullopt for any other text.
std::optional<StaticKeyBytes> parseStaticKey(std::string_view text);

// True when parseStaticKey reads the text.
bool isStaticKey(std::string_view text);

}  // namespace ovpn
