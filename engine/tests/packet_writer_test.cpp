/*
 * Tests a writer that sends batches of framed packets over a non-blocking datagram socket from its
 * own serial queue, reading each datagram back from the other end of the pair. Each batch is
 * handed to writePackets on the queue along with one family per packet and a completion. The
 * completion gets no failure once every packet has been taken, or a POSIX failure when the batch
 * is refused or a send fails. The tests cover a full socket that takes a batch in parts, a second
 * batch offered while one is pending, cancel, and takeWritten handing a finished batch back once.
 */
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <future>

#include "engine/QVPacketWriter.h"
#include "ovpn/PacketFraming.h"

namespace quorvi {
namespace {

// A writer on its own queue over one end of a socket pair; the test reads the other end.
class PacketWriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_DGRAM, 0, ends_), 0);
        // Only the writer's end is non-blocking, so a full buffer makes its send fail at once
        // rather than stall the queue, while the reading end still blocks.
        ASSERT_EQ(::fcntl(ends_[0], F_SETFL, O_NONBLOCK), 0);
        writer_ = std::make_shared<QVPacketWriter>(ends_[0], queue_);
    }
    void TearDown() override {
        // The writer is released from inside its queue, so any work already waiting there runs
        // before the last reference goes.
        queue_->runSync([&] { writer_.reset(); });
        ::close(ends_[0]);
        // Some tests close the reading end early and mark it -1, so it is not closed twice.
        if (ends_[1] >= 0) ::close(ends_[1]);
    }

    using Outcome = std::shared_ptr<std::promise<std::optional<Failure>>>;

    // Runs writePackets on the queue and returns the promise that its completion fulfils. The
    // completion holds the promise by shared pointer because it may run long after this call
    // returns, once a full socket has drained.
    Outcome write(std::vector<Packet> packets, std::vector<std::uint32_t> protocols) {
        auto outcome = std::make_shared<std::promise<std::optional<Failure>>>();
        queue_->runSync([&] {
            writer_->writePackets(std::move(packets), std::move(protocols),
                                  [outcome](std::optional<Failure> error) { outcome->set_value(std::move(error)); });
        });
        return outcome;
    }

    // The next datagram on the reading end, or nothing after a while without one.
    std::optional<std::vector<std::uint8_t>> readDatagram(int patienceMs = 5000) {
        pollfd entry{ends_[1], POLLIN, 0};
        if (::poll(&entry, 1, patienceMs) != 1) return std::nullopt;
        // The largest datagram here is a 3000-byte packet plus its header, so 70000 bytes always
        // holds one whole.
        std::vector<std::uint8_t> buffer(70000);
        const ssize_t length = ::recv(ends_[1], buffer.data(), buffer.size(), 0);
        if (length < 0) return std::nullopt;
        buffer.resize(static_cast<std::size_t>(length));
        return buffer;
    }

    // Reads the batch back: every packet arrives, framed, in order, and nothing more.
    void expectEachOnceInOrder(const std::vector<Packet>& packets, const std::vector<std::uint32_t>& families) {
        for (std::size_t i = 0; i < packets.size(); ++i) {
            const auto received = readDatagram();
            ASSERT_TRUE(received) << i;
            ASSERT_EQ(*received, datagram(families[i], packets[i])) << i;
        }
        // The short final wait catches a packet that was sent again after a partial write was
        // retried.
        EXPECT_FALSE(readDatagram(50)) << "nothing repeated";
    }

    static std::vector<std::uint8_t> datagram(std::uint32_t family, const Packet& packet) {
        // The header carries the family in four big-endian bytes: family 30 gives 0, 0, 0, 30, as
        // the next test checks.
        const auto header = ovpn::packetHeader(family);
        std::vector<std::uint8_t> bytes(header.begin(), header.end());
        bytes.insert(bytes.end(), packet.begin(), packet.end());
        return bytes;
    }

    std::shared_ptr<SerialQueue> queue_ = std::make_shared<SerialQueue>("writer-test");
    int ends_[2] = {-1, -1};
    std::shared_ptr<QVPacketWriter> writer_;
};

TEST_F(PacketWriterTest, WritesEachPacketAsOneDatagramWithItsFamilyHeader) {
    const std::vector<Packet> packets = {{0x45, 1, 2}, {0x60, 9}, {}};
    const auto outcome = write(packets, {2, 30, 2});
    EXPECT_EQ(outcome->get_future().get(), std::nullopt);
    EXPECT_EQ(readDatagram(), datagram(2, packets[0]));
    EXPECT_EQ(readDatagram(), (std::vector<std::uint8_t>{0, 0, 0, 30, 0x60, 9}));
    // An empty packet still arrives as a datagram that holds only its header.
    EXPECT_EQ(readDatagram(), datagram(2, packets[2]));
}

TEST_F(PacketWriterTest, RefusesUnequalListsAndASecondBatchWithEinval) {
    const auto unequal = write({{1}, {2}}, {2});
    EXPECT_EQ(unequal->get_future().get(), posixFailure(EINVAL));
    // posixFailure keeps the errno value as its code, and EINVAL is 22 here.
    EXPECT_EQ(posixFailure(EINVAL).code, 22);

    // Fill the socket so that a batch stays pending, then offer another.
    std::vector<Packet> many(400, Packet(1000, 0xAB));
    std::vector<std::uint32_t> families(many.size(), 2);
    const auto pending = write(many, families);
    const auto second = write({{1}}, {2});
    // The refusal comes while the reader has taken nothing, so the first batch is still pending
    // when the second one is offered.
    EXPECT_EQ(second->get_future().get(), posixFailure(EINVAL));
    // The pending batch is untouched: every packet still arrives, and only then it completes.
    auto pendingDone = pending->get_future();
    for (std::size_t i = 0; i < many.size(); ++i) ASSERT_TRUE(readDatagram()) << i;
    EXPECT_EQ(pendingDone.get(), std::nullopt);
}

TEST_F(PacketWriterTest, AFullSocketIsRetriedUntilEveryPacketIsTakenOnceInOrder) {
    const int small = 4096;
    // A small send buffer makes sends fail partway through the batch, so the writer has to retry.
    ASSERT_EQ(::setsockopt(ends_[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    std::vector<Packet> packets;
    std::vector<std::uint32_t> families;
    for (int i = 0; i < 300; ++i) {
        packets.push_back(Packet(1400, static_cast<std::uint8_t>(i)));
        // The fill byte is the low byte of i and the first byte is its high byte, so packets 1 and
        // 257 still differ: their first bytes are 0 and 1.
        packets.back()[0] = static_cast<std::uint8_t>(i >> 8);
        families.push_back(i % 2 ? 30 : 2);
    }
    auto done = write(packets, families)->get_future();
    // Nothing has been read yet, so the batch cannot have completed.
    EXPECT_EQ(done.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
        << "a 4 KiB socket cannot take the batch at once";
    expectEachOnceInOrder(packets, families);
    EXPECT_EQ(done.get(), std::nullopt);
}

TEST_F(PacketWriterTest, ABatchOfMixedSizesTakenInPartsByAFullSocketArrivesWholeOnceInOrder) {
    // Sizes around what a 4 KiB socket takes per call, so that calls stop mid-batch at varied
    // points, after a large packet and after a small one.
    const std::vector<std::size_t> sizes = {0, 1, 1500, 3000, 20, 1400, 64, 2900, 1, 1499, 0, 2048};
    const int small = 4096;
    ASSERT_EQ(::setsockopt(ends_[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    std::vector<Packet> packets;
    std::vector<std::uint32_t> families;
    for (int round = 0; round < 8; ++round) {
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            // 8 rounds of 12 packets gives 96 packets, so each number fits in a byte and is
            // unique.
            const auto number = static_cast<std::uint8_t>(packets.size());
            packets.push_back(Packet(sizes[i], number));
            // Every third packet, at i 0, 3, 6 and 9, uses family 30. The rest use 2.
            families.push_back(i % 3 ? 2 : 30);
        }
    }
    auto done = write(packets, families)->get_future();
    expectEachOnceInOrder(packets, families);
    EXPECT_EQ(done.get(), std::nullopt);
}

TEST_F(PacketWriterTest, CancellingDropsThePendingBatchAndIgnoresLaterOnes) {
    auto calls = std::make_shared<std::atomic<int>>(0);
    const auto count = [calls](std::optional<Failure>) { ++*calls; };
    std::vector<Packet> many(400, Packet(1000, 1));
    queue_->runSync([&] {
        writer_->writePackets(many, std::vector<std::uint32_t>(many.size(), 2), count);
        // The cancel runs in the same queue work as the batch, before any retry the writer may
        // have scheduled gets a turn.
        writer_->cancel();
        writer_->writePackets({{1}}, {2}, count);
    });
    // Reading makes room, so a retry scheduled before the cancel would send again if it could.
    int received = 0;
    while (readDatagram(100)) ++received;
    // Cancelling cuts the batch short, so some of its 400 packets never arrive.
    EXPECT_LT(received, 400);
    // An empty runSync lets any queued work finish, so a late completion would be counted before
    // the check.
    queue_->runSync([] {});
    EXPECT_EQ(*calls, 0);
}

TEST_F(PacketWriterTest, ABatchWrittenInFullIsHandedBackOnceAndAFailedOneNever) {
    const std::vector<Packet> packets = {{0x45, 1}, Packet(1400, 7), {0x60}};
    EXPECT_EQ(write(packets, {2, 2, 30})->get_future().get(), std::nullopt);
    std::vector<Packet> first;
    std::vector<Packet> second;
    queue_->runSync([&] {
        first = writer_->takeWritten();
        // The first call takes the batch, so the second has nothing left to return.
        second = writer_->takeWritten();
    });
    EXPECT_EQ(first, packets);
    EXPECT_TRUE(second.empty());

    ::close(ends_[1]);
    ends_[1] = -1;
    // With the reading end closed, a send on the Unix datagram socket fails with ECONNREFUSED.
    EXPECT_EQ(write({{1, 2, 3}}, {2})->get_future().get(), posixFailure(ECONNREFUSED));
    queue_->runSync([&] { first = writer_->takeWritten(); });
    // The failed batch is not handed back, and the earlier batch was already taken.
    EXPECT_TRUE(first.empty());
}

TEST_F(PacketWriterTest, ASendErrorCompletesTheBatchWithItsPosixError) {
    ::close(ends_[1]);
    ends_[1] = -1;
    const auto outcome = write({{1, 2, 3}}, {2});
    EXPECT_EQ(outcome->get_future().get(), posixFailure(ECONNREFUSED));
}

}  // namespace
}  // namespace quorvi
