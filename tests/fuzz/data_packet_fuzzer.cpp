// Feeds arbitrary bytes to the data channel as a received packet and to the compression
// unframing, under a fixed key. The first byte picks the cipher, the framing and the header
// version; the rest is the packet. The same bytes are also sealed as a payload and must open and
// unframe back to themselves, which reaches the paths a forged packet cannot.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "ovpn/data/CompressionFraming.h"
#include "ovpn/data/DataChannel.h"
#include "ovpn/tests/DataTestKeys.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ovpn::data;
    if (size == 0) {
        return 0;
    }
    constexpr Cipher kCiphers[] = {Cipher::aes128gcm, Cipher::aes256gcm, Cipher::chacha20poly1305,
                                   Cipher::aes128cbc, Cipher::aes256cbc};
    const std::uint8_t selector = data[0];
    const Cipher cipher = kCiphers[selector % 5];
    const auto framing = static_cast<CompressionFraming>(selector / 5 % 4);
    const std::optional<std::uint32_t> peerId = (selector & 0x80) ? std::optional<std::uint32_t>(0x123456) : std::nullopt;
    const std::span<const std::uint8_t> bytes(data + 1, size - 1);

    const DataKeyParams params{cipher, "SHA256", 0, peerId};
    std::optional<DataChannelKey> client = DataChannelKey::create(params, testKeyMaterial());
    std::optional<DataChannelKey> server = DataChannelKey::create(params, serverView(testKeyMaterial()));
    if (!client || !server) {
        __builtin_trap();
    }
    std::vector<std::uint8_t> opened;
    std::vector<std::uint8_t> unframed;
    (void)client->open(bytes, opened);
    (void)unframeIncoming(framing, bytes, unframed);

    std::vector<std::uint8_t> framed;
    std::vector<std::uint8_t> packet;
    frameOutgoing(framing, bytes, framed);
    if (client->seal(framed, packet)) {
        if (server->open(packet, opened) || unframeIncoming(framing, opened, unframed) ||
            !std::equal(unframed.begin(), unframed.end(), bytes.begin(), bytes.end())) {
            __builtin_trap();
        }
    }
    return 0;
}
