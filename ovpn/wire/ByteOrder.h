// Network-byte-order reading and writing over byte spans, bounds-checked: a read past the end
// gives nullopt instead of touching memory it does not own.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace ovpn::wire {

// Big-endian: 0x1234 appends 0x12 then 0x34.
inline void appendU16(std::vector<std::uint8_t>& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

inline void appendU32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    // Shifts of 24, 16, 8 and 0 emit the most significant byte first: 0x01020304 appends 01 02 03
    // 04.
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// Takes exactly four bytes by type, so callers slice first, as u32 does with first<4>.
inline std::uint32_t loadU32(std::span<const std::uint8_t, 4> bytes) {
    return std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 | std::uint32_t{bytes[2]} << 8 | bytes[3];
}

class ByteReader {
public:
    explicit ByteReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    // All or nothing: a count beyond what remains consumes nothing and leaves the reader
    // unchanged.
    std::optional<std::span<const std::uint8_t>> take(std::size_t count) {
        if (count > bytes_.size()) return std::nullopt;
        const auto taken = bytes_.first(count);
        bytes_ = bytes_.subspan(count);
        return taken;
    }
    std::optional<std::uint8_t> u8() {
        const auto taken = take(1);
        if (!taken) return std::nullopt;
        return (*taken)[0];
    }
    std::optional<std::uint32_t> u32() {
        const auto taken = take(4);
        if (!taken) return std::nullopt;
        return loadU32(taken->first<4>());
    }
    template <std::size_t N>
    bool copyTo(std::array<std::uint8_t, N>& out) {
        const auto taken = take(N);
        if (!taken) return false;
        std::copy(taken->begin(), taken->end(), out.begin());
        return true;
    }
    // Only what is left after the reads so far, not the whole input.
    std::span<const std::uint8_t> rest() const { return bytes_; }

private:
    std::span<const std::uint8_t> bytes_;
};

}  // namespace ovpn::wire
