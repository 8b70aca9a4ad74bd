// The framing a server's compression setting puts around tunnel packets, for a client that
// never compresses: outgoing packets carry the "not compressed" marker the server expects, and
// incoming ones lose theirs. A packet the server did compress is refused, since this client
// never offers a compression algorithm and so never agreed to receive one.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace ovpn::data {

enum class CompressionFraming {
    none,        // no compression setting: packets as they are
    compLzo,     // comp-lzo: a marker byte in front of every packet
    compressV1,  // compress stub / lz4: the marker replaces the first byte, which moves to the end
    compressV2,  // compress stub-v2 / lz4-v2: only a packet starting with the marker byte is escaped
};

enum class UnframeFailure {
    truncated,      // too short to hold the framing
    compressed,     // the server compressed the packet
    unknownMarker,  // a marker byte this framing does not define
};

void frameOutgoing(CompressionFraming, std::span<const std::uint8_t> packet, std::vector<std::uint8_t>& out);
std::optional<UnframeFailure> unframeIncoming(CompressionFraming, std::span<const std::uint8_t> framed,
                                              std::vector<std::uint8_t>& out);

}  // namespace ovpn::data
