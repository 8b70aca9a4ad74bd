#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <vector>

#include "ovpn/DatagramBatch.h"
#include "ovpn/DatagramQueue.h"

namespace ovpn {
namespace {

constexpr std::size_t kSlot = 16;

// A datagram of `size` bytes, each the datagram's number, so that a slot holding the bytes of
// another datagram shows.
std::vector<std::uint8_t> datagramOf(std::size_t size, int number) {
    return std::vector<std::uint8_t>(size, static_cast<std::uint8_t>(number));
}

class DatagramBatchTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(::socketpair(AF_UNIX, SOCK_DGRAM, 0, ends_), 0); }
    void TearDown() override {
        ::close(ends_[0]);
        ::close(ends_[1]);
    }
    void send(const std::vector<std::uint8_t>& bytes) {
        ASSERT_EQ(::send(ends_[0], bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    }
    int ends_[2] = {-1, -1};
};

TEST_F(DatagramBatchTest, MixedSizesComeWholeInOrderAndOneLongerThanItsSlotComesEmptyAndMarked) {
    struct Row {
        std::size_t size;
        bool cut;
    };
    const std::vector<Row> rows = {
        {0, false},          // empty
        {1, false},          // one byte
        {kSlot - 1, false},  // just under the slot
        {kSlot, false},      // exactly the slot
        {kSlot + 1, true},   // one byte over: never handed on short
        {200, true},         // far over
        {5, false},          // what follows a cut datagram is untouched
    };
    for (std::size_t i = 0; i < rows.size(); ++i) send(datagramOf(rows[i].size, static_cast<int>(i) + 1));

    DatagramBatch batch(8, kSlot);
    const auto received = batch.receive(ends_[1]);
    ASSERT_EQ(received.error, 0);
    ASSERT_EQ(received.count, rows.size()) << "one call takes every waiting datagram";
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(batch.cut(i), rows[i].cut) << i;
        const auto datagram = batch.datagram(i);
        const auto expected = rows[i].cut ? std::vector<std::uint8_t>{} : datagramOf(rows[i].size, static_cast<int>(i) + 1);
        EXPECT_EQ(std::vector<std::uint8_t>(datagram.begin(), datagram.end()), expected) << i;
    }
}

TEST_F(DatagramBatchTest, AReusedBatchCarriesNothingOverFromAnEarlierCall) {
    DatagramBatch batch(8, kSlot);
    // Calls of different sizes in turn: a slot that was cut, or longer, or never used before,
    // must read as what the call at hand put there.
    const std::vector<std::vector<std::size_t>> calls = {
        {3, kSlot + 1, kSlot},  // the second is cut
        {2, 2},                 // the second reuses the cut slot
        {1},
        {kSlot, 4, 4, 4, 4},    // slots the earlier calls left alone
        {0, kSlot + 5},
        {7, 6},
    };
    int number = 0;
    for (const auto& sizes : calls) {
        const int first = number + 1;
        for (const std::size_t size : sizes) send(datagramOf(size, ++number));
        const auto received = batch.receive(ends_[1]);
        ASSERT_EQ(received.error, 0);
        ASSERT_EQ(received.count, sizes.size());
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            const bool cut = sizes[i] > kSlot;
            EXPECT_EQ(batch.cut(i), cut) << "datagram " << first + static_cast<int>(i);
            const auto datagram = batch.datagram(i);
            const auto expected = cut ? std::vector<std::uint8_t>{} : datagramOf(sizes[i], first + static_cast<int>(i));
            EXPECT_EQ(std::vector<std::uint8_t>(datagram.begin(), datagram.end()), expected)
                << "datagram " << first + static_cast<int>(i);
        }
        EXPECT_EQ(batch.receive(ends_[1]).error, EAGAIN) << "and nothing is left behind";
    }
}

TEST_F(DatagramBatchTest, TakesAtMostItsCapacityAndLeavesTheRestInOrderForTheNextCall) {
    for (int i = 0; i < 6; ++i) send(datagramOf(3, i));
    DatagramBatch batch(4, kSlot);

    const std::vector<std::size_t> counts = {4, 2};
    int next = 0;
    for (const std::size_t count : counts) {
        const auto received = batch.receive(ends_[1]);
        ASSERT_EQ(received.error, 0);
        ASSERT_EQ(received.count, count);
        for (std::size_t i = 0; i < count; ++i, ++next) {
            const auto datagram = batch.datagram(i);
            EXPECT_EQ(std::vector<std::uint8_t>(datagram.begin(), datagram.end()), datagramOf(3, next)) << next;
        }
    }
    // A cut mark of an earlier call does not stay on its slot.
    send(datagramOf(kSlot + 4, 9));
    send(datagramOf(2, 10));
    ASSERT_EQ(batch.receive(ends_[1]).count, 2u);
    send(datagramOf(kSlot, 11));
    ASSERT_EQ(batch.receive(ends_[1]).count, 1u);
    EXPECT_FALSE(batch.cut(0));
    EXPECT_EQ(batch.datagram(0).size(), kSlot);
}

TEST_F(DatagramBatchTest, AnEmptySocketGivesEagainWithoutWaiting) {
    DatagramBatch batch(4, kSlot);
    const auto received = batch.receive(ends_[1]);
    EXPECT_EQ(received.count, 0u);
    EXPECT_EQ(received.error, EAGAIN);
}

// Queues `datagrams` (failing the test when one is refused) and sends them; the sizes the queue
// reports as sent.
std::vector<std::size_t> queueAndSend(DatagramQueue& queue, int descriptor, const std::vector<std::vector<std::uint8_t>>& datagrams) {
    for (const auto& datagram : datagrams) {
        std::uint8_t* slot = queue.append(datagram.size());
        EXPECT_NE(slot, nullptr) << datagram.size();
        if (slot != nullptr) std::copy(datagram.begin(), datagram.end(), slot);
    }
    std::vector<std::size_t> sent;
    queue.send(descriptor, [&](std::size_t bytes) { sent.push_back(bytes); });
    EXPECT_TRUE(queue.empty());
    return sent;
}

TEST_F(DatagramBatchTest, AQueueSendsItsDatagramsWholeAndInOrderAndTakesNoMoreThanItHasRoomFor) {
    DatagramQueue queue(4, 3 * kSlot, 0);
    const std::vector<std::vector<std::uint8_t>> datagrams = {datagramOf(kSlot, 1), datagramOf(1, 2),
                                                              datagramOf(2 * kSlot - 1, 3)};
    EXPECT_EQ(queueAndSend(queue, ends_[0], datagrams), (std::vector<std::size_t>{kSlot, 1, 2 * kSlot - 1}));
    DatagramBatch batch(8, 4 * kSlot);
    ASSERT_EQ(batch.receive(ends_[1]).count, datagrams.size());
    for (std::size_t i = 0; i < datagrams.size(); ++i) {
        EXPECT_EQ(std::vector<std::uint8_t>(batch.datagram(i).begin(), batch.datagram(i).end()), datagrams[i]) << i;
    }

    // Full by bytes, full by count, and larger than all its storage.
    ASSERT_NE(queue.append(3 * kSlot), nullptr);
    EXPECT_EQ(queue.append(1), nullptr);
    queue.clear();
    for (int i = 0; i < 4; ++i) ASSERT_NE(queue.append(1), nullptr);
    EXPECT_EQ(queue.append(1), nullptr);
    queue.clear();
    EXPECT_EQ(queue.append(3 * kSlot + 1), nullptr);
}

TEST_F(DatagramBatchTest, AFullSocketLosesTheRestOfTheQueueAndTakesTheNextOne) {
    const int small = 4096;
    ASSERT_EQ(::setsockopt(ends_[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    std::vector<std::vector<std::uint8_t>> datagrams;
    for (int i = 0; i < 64; ++i) datagrams.push_back(datagramOf(1000, i));
    DatagramQueue queue(64, 64 * 1000, 0);
    const std::size_t taken = queueAndSend(queue, ends_[0], datagrams).size();
    ASSERT_GT(taken, 0u);
    ASSERT_LT(taken, datagrams.size()) << "the socket was expected to fill up";

    DatagramBatch batch(64, 1000);
    ASSERT_EQ(batch.receive(ends_[1]).count, taken) << "what the socket took arrived, nothing else";
    for (std::size_t i = 0; i < taken; ++i) EXPECT_EQ(batch.datagram(i)[0], datagrams[i][0]) << i;
    EXPECT_EQ(queueAndSend(queue, ends_[0], {datagramOf(5, 99)}), std::vector<std::size_t>{5});
    ASSERT_EQ(batch.receive(ends_[1]).count, 1u);
    EXPECT_EQ(batch.datagram(0)[0], 99);
}

}  // namespace
}  // namespace ovpn
