/*
 * Writes and reads the two-byte length framing. The reader keeps one buffer with a read offset and
 * compacts it only on feed.
 */
#include "ovpn/transport/TcpFraming.h"

namespace ovpn::transport {

bool appendTcpFrame(std::span<const std::uint8_t> packet, std::vector<std::uint8_t>& out) {
    // 0xFFFF is the most a two-byte prefix holds; a 1300-byte packet gets the prefix 0x05 0x14.
    if (packet.size() > 0xFFFF) return false;
    out.push_back(static_cast<std::uint8_t>(packet.size() >> 8));
    out.push_back(static_cast<std::uint8_t>(packet.size() & 0xFF));
    out.insert(out.end(), packet.begin(), packet.end());
    return true;
}

void TcpFrameReader::feed(std::span<const std::uint8_t> bytes) {
    if (broken_) return;
    // Consumed bytes are dropped only when new ones arrive, so reading packet after packet out of
    // one large piece moves no memory.
    if (start_ > 0) {
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
        start_ = 0;
    }
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

std::optional<std::span<const std::uint8_t>> TcpFrameReader::next() {
    if (broken_ || buffer_.size() - start_ < 2) return std::nullopt;
    const std::size_t length = (std::size_t{buffer_[start_]} << 8) | buffer_[start_ + 1];
    // A zero or over-limit length marks the stream broken and drops the buffer, so every later
    // call returns nothing.
    if (length == 0 || length > maxPacket_) {
        broken_ = true;
        buffer_.clear();
        start_ = 0;
        return std::nullopt;
    }
    // With only part of the body here, start_ stays put, so the same prefix is read again after
    // the next feed.
    if (buffer_.size() - start_ - 2 < length) return std::nullopt;
    const std::span<const std::uint8_t> packet(buffer_.data() + start_ + 2, length);
    start_ += 2 + length;
    return packet;
}

}  // namespace ovpn::transport
