#include "ovpn/transport/Resolver.h"
#include "ovpn/transport/TcpFraming.h"

#include <gtest/gtest.h>

#include <thread>

namespace ovpn::transport {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(TcpFraming, PacketsSurviveAnyCutOfTheStream) {
    const std::vector<Bytes> packets = {{1}, Bytes(300, 0xAB), {7, 8, 9}, Bytes(2048, 0x11)};
    Bytes stream;
    for (const Bytes& packet : packets) ASSERT_TRUE(appendTcpFrame(packet, stream));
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
    for (const Bytes& stream : {Bytes{0, 0, 1, 2}, Bytes{0xFF, 0xFF, 1, 2, 3}}) {
        TcpFrameReader reader(2048);
        reader.feed(stream);
        EXPECT_FALSE(reader.next());
        EXPECT_TRUE(reader.broken());
        reader.feed(Bytes{0, 1, 5});
        EXPECT_FALSE(reader.next()) << "nothing is read after a broken length";
    }
}

TEST(TcpFraming, PacketsOverSixtyFourKilobytesCannotBeFramed) {
    Bytes out;
    EXPECT_FALSE(appendTcpFrame(Bytes(65536, 0), out));
    EXPECT_TRUE(out.empty());
}

std::vector<asio::ip::address> resolve(const std::string& host) {
    auto io = std::make_shared<asio::io_context>();
    std::vector<asio::ip::address> answer;
    resolveHost(io, host, [&](std::vector<asio::ip::address> found) { answer = std::move(found); });
    io->run_for(std::chrono::seconds(10));
    return answer;
}

TEST(Resolver, LiteralsAndNamesFromTheHostsFile) {
    EXPECT_EQ(resolve("10.8.0.1"), std::vector{asio::ip::make_address("10.8.0.1")});
    EXPECT_EQ(resolve("fd00:8::1"), std::vector{asio::ip::make_address("fd00:8::1")});
    const auto local = resolve("localhost");
    EXPECT_NE(std::find(local.begin(), local.end(), asio::ip::make_address("127.0.0.1")), local.end());
}

TEST(Resolver, AnAnswerAfterTheLoopIsGoneIsNeverDelivered) {
    bool delivered = false;
    {
        auto io = std::make_shared<asio::io_context>();
        resolveHost(io, "localhost", [&](std::vector<asio::ip::address>) { delivered = true; });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(delivered);
}

}  // namespace
}  // namespace ovpn::transport
