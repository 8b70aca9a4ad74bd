/*
 * Wraps outgoing tunnel packets in the "not compressed" framing that a CompressionFraming value
 * selects, and strips that framing from incoming packets. Both functions clear `out` first and
 * write the whole result there. frameOutgoing never fails. unframeIncoming reports truncated,
 * compressed or unknown-marker input, and otherwise returns nothing and leaves the plain packet in
 * `out`. The compressV1 layout reverses itself: framing moves byte 0 to the end, and unframing
 * moves the last byte back to the front.
 */
#include "ovpn/data/CompressionFraming.h"

namespace ovpn::data {

namespace {

constexpr std::uint8_t kLzoNotCompressed = 0xFA;
constexpr std::uint8_t kLzoCompressed = 0x66;
constexpr std::uint8_t kSwapNotCompressed = 0xFB;
constexpr std::uint8_t kLz4Compressed = 0x69;
constexpr std::uint8_t kV2Indicator = 0x50;
constexpr std::uint8_t kV2NotCompressed = 0x00;
constexpr std::uint8_t kV2Lz4 = 0x01;

}  // namespace

// For compressV1, a packet {A, B, C} goes out as {marker, B, C, A}. An empty packet goes out as
// the marker byte alone.
void frameOutgoing(CompressionFraming framing, std::span<const std::uint8_t> packet, std::vector<std::uint8_t>& out) {
    out.clear();
    switch (framing) {
    case CompressionFraming::none:
        break;
    case CompressionFraming::compLzo:
        out.push_back(kLzoNotCompressed);
        break;
    case CompressionFraming::compressV1:
        // The marker takes the first byte's place so the rest of the packet keeps its alignment.
        out.push_back(kSwapNotCompressed);
        if (!packet.empty()) {
            out.insert(out.end(), packet.begin() + 1, packet.end());
            out.push_back(packet.front());
        }
        // Returns here so that the shared append at the end does not copy the packet a second
        // time.
        return;
    case CompressionFraming::compressV2:
        // IP packets never start with 0x50 (version 5), so nearly every packet goes as it is.
        if (!packet.empty() && packet.front() == kV2Indicator) {
            out.push_back(kV2Indicator);
            out.push_back(kV2NotCompressed);
        }
        break;
    }
    // For none and compLzo this is the whole packet after any marker. For compressV2 it follows
    // the two escape bytes when they were written.
    out.insert(out.end(), packet.begin(), packet.end());
}

std::optional<UnframeFailure> unframeIncoming(CompressionFraming framing, std::span<const std::uint8_t> framed,
                                              std::vector<std::uint8_t>& out) {
    out.clear();
    switch (framing) {
    case CompressionFraming::none:
        break;
    case CompressionFraming::compLzo:
        if (framed.empty()) {
            return UnframeFailure::truncated;
        }
        // A compressed marker is reported apart from an unknown byte, so the caller can tell that
        // the server compressed despite the setting.
        if (framed.front() == kLzoCompressed) {
            return UnframeFailure::compressed;
        }
        if (framed.front() != kLzoNotCompressed) {
            return UnframeFailure::unknownMarker;
        }
        framed = framed.subspan(1);
        break;
    case CompressionFraming::compressV1:
        if (framed.empty()) {
            return UnframeFailure::truncated;
        }
        if (framed.front() == kLz4Compressed || framed.front() == kLzoCompressed) {
            return UnframeFailure::compressed;
        }
        if (framed.front() != kSwapNotCompressed) {
            return UnframeFailure::unknownMarker;
        }
        // Undoes the swap: {marker, B, C, A} becomes {A, B, C}. A lone marker yields an empty
        // packet, the inverse of framing an empty one.
        if (framed.size() > 1) {
            out.push_back(framed.back());
            out.insert(out.end(), framed.begin() + 1, framed.end() - 1);
        }
        // Returns early so the shared append below does not add the swapped bytes again.
        return std::nullopt;
    case CompressionFraming::compressV2:
        // A packet that does not start with the indicator, or is empty, is a plain packet and
        // passes through whole.
        if (framed.empty() || framed.front() != kV2Indicator) {
            break;
        }
        // The indicator must be followed by a second byte that says how the rest is encoded.
        if (framed.size() < 2) {
            return UnframeFailure::truncated;
        }
        if (framed[1] == kV2Lz4) {
            return UnframeFailure::compressed;
        }
        if (framed[1] != kV2NotCompressed) {
            return UnframeFailure::unknownMarker;
        }
        // Drops the two escape bytes, which leaves the packet as it was before framing.
        framed = framed.subspan(2);
        break;
    }
    out.insert(out.end(), framed.begin(), framed.end());
    return std::nullopt;
}

}  // namespace ovpn::data
