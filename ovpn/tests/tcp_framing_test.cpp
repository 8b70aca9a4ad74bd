/*
 * Checks the TCP framing. Frames appended with appendTcpFrame come back whole from TcpFrameReader
 * however the stream is cut. A bad length breaks the reader for good, and a packet too large for a
 * frame is refused.
 */
#include "ovpn/transport/TcpFraming.h"

#include <gtest/gtest.h>

namespace ovpn::transport {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(TcpFraming, PacketsSurviveAnyCutOfTheStream) {
    const std::vector<Bytes> packets = {{1}, Bytes(300, 0xAB), {7, 8, 9}, Bytes(2048, 0x11)};
    Bytes stream;
    for (const Bytes& packet : packets) ASSERT_TRUE(appendTcpFrame(packet, stream));
    // Pieces of 1, 2 and 3 bytes split the length prefixes across feeds. Pieces of 1000 bytes and
    // the whole stream put several frames into one feed.
    for (std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{1000}, stream.size()}) {
        TcpFrameReader reader;
        std::vector<Bytes> read;
        for (std::size_t offset = 0; offset < stream.size(); offset += piece) {
            reader.feed(std::span(stream).subspan(offset, std::min(piece, stream.size() - offset)));
            while (auto packet = reader.next()) read.push_back(std::move(*packet));
        }
        EXPECT_EQ(read, packets) << "pieces of " << piece;
        EXPECT_FALSE(reader.broken());
    }
}

TEST(TcpFraming, EmptyOrOversizedLengthBreaksTheStream) {
    // The leading bytes read as a zero length, and as 0xFFFF, which is above the reader's 2048
    // limit.
    for (const Bytes& stream : {Bytes{0, 0, 1, 2}, Bytes{0xFF, 0xFF, 1, 2, 3}}) {
        TcpFrameReader reader(2048);
        reader.feed(stream);
        EXPECT_FALSE(reader.next());
        EXPECT_TRUE(reader.broken());
        // On a healthy reader {0, 1, 5} would be a one-byte frame.
        reader.feed(Bytes{0, 1, 5});
        EXPECT_FALSE(reader.next()) << "nothing is read after a broken length";
    }
}

TEST(TcpFraming, PacketsOverSixtyFourKilobytesCannotBeFramed) {
    Bytes out;
    // A 65536-byte packet is just past what the length can hold, and the refused append leaves out
    // untouched.
    EXPECT_FALSE(appendTcpFrame(Bytes(65536, 0), out));
    EXPECT_TRUE(out.empty());
}

}  // namespace
}  // namespace ovpn::transport
