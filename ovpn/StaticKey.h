// The check of a tls-auth or tls-crypt block. Stateless; callable from any thread.
#pragma once

#include <string_view>

namespace ovpn {

// True when the text is an OpenVPN static key: the "OpenVPN Static key V1" block holding exactly
// 256 bytes as hexadecimal digits, with only empty or comment ("#", ";") lines before it, as the
// key generator writes them, and only empty lines after it.
bool isStaticKey(std::string_view text);

}  // namespace ovpn
