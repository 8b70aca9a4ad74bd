// Feeds arbitrary bytes to the control-channel unwrapping of every protection, with fixed keys.
// The plain codec takes every input as far as the packet parser; the protected ones exercise
// the length checks and the authentication in front of it.
#include <cstddef>
#include <cstdint>
#include <span>

#include "ovpn/wire/ControlChannelCodec.h"

namespace {

using namespace ovpn::wire;

ovpn::StaticKeyBytes fixedKey(std::uint8_t seed) {
    ovpn::StaticKeyBytes key;
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(seed + i * 7);
    return key;
}

TlsCryptV2ClientKey fixedClientKey() {
    TlsCryptV2ClientKey key{fixedKey(3), std::vector<std::uint8_t>(32 + 256 + 2, 0x5a)};
    key.wrappedKey[key.wrappedKey.size() - 2] = 0x01;
    key.wrappedKey[key.wrappedKey.size() - 1] = 0x22;
    return key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    static ControlChannelCodec plain = ControlChannelCodec::plain();
    static ControlChannelCodec tlsAuth = *ControlChannelCodec::tlsAuth(fixedKey(1), "SHA256", 1);
    static ControlChannelCodec tlsCrypt = ControlChannelCodec::tlsCrypt(fixedKey(2));
    static ControlChannelCodec tlsCryptV2 = ControlChannelCodec::tlsCryptV2(fixedClientKey());
    (void)plain.unwrap(bytes);
    (void)tlsAuth.unwrap(bytes);
    (void)tlsCrypt.unwrap(bytes);
    (void)tlsCryptV2.unwrap(bytes);
    return 0;
}
