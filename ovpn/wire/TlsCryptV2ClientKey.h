// The reading of a tls-crypt-v2 client key: the PEM block "OpenVPN tls-crypt-v2 client key"
// holding the client's own 256-byte key Kc, then the wrapped key WKc the server gave it (an
// authentication tag, the encrypted Kc and metadata, and WKc's own length in its last two
// bytes). Stateless; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "ovpn/StaticKey.h"

namespace ovpn::wire {

struct TlsCryptV2ClientKey {
    StaticKeyBytes key;
    std::vector<std::uint8_t> wrappedKey;
};

std::optional<TlsCryptV2ClientKey> parseTlsCryptV2ClientKey(std::string_view pemText);

}  // namespace ovpn::wire
