/*
 * Checks the data-channel framing and keepalive helpers against fixed byte cases. frameOutgoing
 * adds what each CompressionFraming mode puts around an uncompressed packet, and unframeIncoming
 * must take it off again, returning std::nullopt on success or an UnframeFailure when it refuses.
 * The keepalive tests check that isPing matches only the whole ping message, and that isOccExit
 * accepts the exit message even with bytes after it, but not a shortened one or one with another
 * opcode.
 */
#include <gtest/gtest.h>

#include <vector>

#include "ovpn/data/CompressionFraming.h"
#include "ovpn/data/Keepalive.h"

namespace ovpn::data {
namespace {

using Bytes = std::vector<std::uint8_t>;

// One table row: the mode, the packet as the tunnel sees it, and the exact bytes expected on the
// wire.
struct FramingCase {
    CompressionFraming framing;
    Bytes packet;
    Bytes framed;
};

TEST(CompressionFraming, OutgoingPacketsAreFramedAndIncomingOnesRestored) {
    // compLzo puts one marker byte in front, even of an empty packet. compressV1 writes its marker
    // and moves the packet's first byte to the end, so {0x45,1,2} becomes {0xFB,1,2,0x45}.
    // compressV2 leaves the packet alone unless it starts with 0x50, which gets 0x50,0x00 in
    // front.
    const FramingCase cases[] = {
        {CompressionFraming::none, {0x45, 1, 2}, {0x45, 1, 2}},
        {CompressionFraming::compLzo, {0x45, 1, 2}, {0xFA, 0x45, 1, 2}},
        {CompressionFraming::compLzo, {}, {0xFA}},
        {CompressionFraming::compressV1, {0x45, 1, 2}, {0xFB, 1, 2, 0x45}},
        {CompressionFraming::compressV1, {0x60}, {0xFB, 0x60}},
        {CompressionFraming::compressV1, {}, {0xFB}},
        {CompressionFraming::compressV2, {0x45, 1, 2}, {0x45, 1, 2}},
        {CompressionFraming::compressV2, {0x50, 1, 2}, {0x50, 0x00, 0x50, 1, 2}},
        {CompressionFraming::compressV2, {}, {}},
    };
    for (const FramingCase& c : cases) {
        Bytes framed;
        frameOutgoing(c.framing, c.packet, framed);
        EXPECT_EQ(framed, c.framed) << static_cast<int>(c.framing);
        // Starts with a stray byte, so the check below also shows the output is replaced rather
        // than appended to.
        Bytes restored{0xEE};
        EXPECT_EQ(unframeIncoming(c.framing, c.framed, restored), std::nullopt) << static_cast<int>(c.framing);
        EXPECT_EQ(restored, c.packet) << static_cast<int>(c.framing);
    }
}

TEST(CompressionFraming, CompressedOrUnknownFramingIsRefused) {
    // An empty input, or a lone 0x50 under compressV2, is truncated. A marker of real compression
    // is compressed. Any other first byte, including the other mode's marker, is unknownMarker.
    const std::tuple<CompressionFraming, Bytes, UnframeFailure> cases[] = {
        {CompressionFraming::compLzo, {}, UnframeFailure::truncated},
        {CompressionFraming::compLzo, {0x66, 1, 2}, UnframeFailure::compressed},
        {CompressionFraming::compLzo, {0x45, 1, 2}, UnframeFailure::unknownMarker},
        {CompressionFraming::compLzo, {0xFB, 1, 2}, UnframeFailure::unknownMarker},
        {CompressionFraming::compressV1, {}, UnframeFailure::truncated},
        {CompressionFraming::compressV1, {0x69, 1, 2}, UnframeFailure::compressed},
        {CompressionFraming::compressV1, {0x45, 1, 2}, UnframeFailure::unknownMarker},
        {CompressionFraming::compressV2, {0x50}, UnframeFailure::truncated},
        {CompressionFraming::compressV2, {0x50, 0x01, 9}, UnframeFailure::compressed},
        {CompressionFraming::compressV2, {0x50, 0x07, 9}, UnframeFailure::unknownMarker},
    };
    for (const auto& [framing, framed, failure] : cases) {
        // Starts non-empty, so emptiness afterwards shows a refusal leaves no partial output.
        Bytes out{0xEE};
        EXPECT_EQ(unframeIncoming(framing, framed, out), failure) << static_cast<int>(framing);
        EXPECT_TRUE(out.empty());
    }
}

TEST(Keepalive, PingIsRecognisedOnlyWhole) {
    const Bytes ping(kPingMessage.begin(), kPingMessage.end());
    EXPECT_TRUE(isPing(ping));
    // One byte short, one byte long and one flipped bit all fail, so the match is exact over the
    // whole message.
    EXPECT_FALSE(isPing(std::span(ping).first(15)));
    Bytes longer = ping;
    longer.push_back(0);
    EXPECT_FALSE(isPing(longer));
    Bytes changed = ping;
    changed[15] ^= 1;
    EXPECT_FALSE(isPing(changed));
}

TEST(Keepalive, OccExitIsMagicThenExitOpcode) {
    const auto exit = occExitMessage();
    // The opcode is the last of 17 bytes. Bytes after it are tolerated, unlike with isPing, but
    // the 16-byte prefix or the ping message itself is not an exit.
    EXPECT_EQ(exit.size(), 17u);
    EXPECT_EQ(exit.back(), 6);
    EXPECT_TRUE(isOccExit(exit));
    Bytes withTrailer(exit.begin(), exit.end());
    withTrailer.push_back(0);
    EXPECT_TRUE(isOccExit(withTrailer));
    Bytes otherOpcode(exit.begin(), exit.end());
    otherOpcode.back() = 0;  // an OCC request
    EXPECT_FALSE(isOccExit(otherOpcode));
    EXPECT_FALSE(isOccExit(std::span(exit).first(16)));
    EXPECT_FALSE(isOccExit(Bytes(kPingMessage.begin(), kPingMessage.end())));
}

}  // namespace
}  // namespace ovpn::data
