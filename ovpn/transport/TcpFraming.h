// Stream framing of the TCP transport: every packet travels as a 16-bit length in network byte
// order followed by that many bytes. The reader reassembles whole packets from whatever pieces
// the stream delivers. Owned by the connection's event loop; no I/O here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace ovpn::transport {

// Appends the framed packet to `out`. Packets longer than 65535 bytes cannot be framed: false.
bool appendTcpFrame(std::span<const std::uint8_t> packet, std::vector<std::uint8_t>& out);

class TcpFrameReader {
public:
    // The longest packet accepted; a longer length prefix breaks the stream.
    explicit TcpFrameReader(std::size_t maxPacket = 2048 + 256) : maxPacket_(maxPacket) {}

    void feed(std::span<const std::uint8_t> bytes);
    // The next whole packet, or nothing until more bytes arrive. The packet's bytes stay in the
    // reader's buffer, valid until the next `feed`.
    std::optional<std::span<const std::uint8_t>> next();
    // The stream announced an empty or oversized packet: nothing after it can be trusted.
    bool broken() const { return broken_; }

private:
    std::size_t maxPacket_;
    std::vector<std::uint8_t> buffer_;
    std::size_t start_ = 0;
    bool broken_ = false;
};

}  // namespace ovpn::transport
