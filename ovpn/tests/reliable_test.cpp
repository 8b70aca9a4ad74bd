/*
 * Checks the sender and receiver halves of a reliable layer. The sender numbers messages from zero
 * and keeps each one until it is acknowledged. It hands messages out through takeDue, first at
 * once and then again on a doubling timeout, and only within a window counted from the oldest
 * unacknowledged id. The receiver takes ids inside its window, holds back anything after a gap so
 * that takeNext delivers in id order, and queues acks for takeAcks. It also keeps the acks it has
 * already handed out for repeatRecentAcks. Each call takes the time explicitly, so these tests
 * drive a fake clock from kStart.
 */
#include "ovpn/wire/Reliable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace ovpn::wire {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using TimePoint = ReliableSender::TimePoint;

// A value-initialised time point; only offsets from it matter, because every call gets its time
// passed in.
const TimePoint kStart{};

std::vector<std::uint32_t> idsOf(const std::vector<ReliableMessage>& messages) {
    std::vector<std::uint32_t> ids;
    for (const auto& message : messages) ids.push_back(message.packetId);
    return ids;
}

// The one-byte payload is the id cut to 8 bits, so a delivered message can be checked against its
// own id.
ReliableMessage message(std::uint32_t id) { return {id, Opcode::controlV1, Bytes{static_cast<std::uint8_t>(id)}}; }

// send returns the new id. A new message is due at once, so takeDue at the same instant returns
// both, and a second call returns nothing because each next deadline now lies in the future.
TEST(ReliableSender, NumbersFromZeroAndKeepsTheFirstMessageItsOpcode) {
    ReliableSender sender;
    EXPECT_EQ(sender.send(Opcode::controlHardResetClientV2, {}, kStart), 0U);
    EXPECT_EQ(sender.send(Opcode::controlV1, {1, 2}, kStart), 1U);
    const auto due = sender.takeDue(kStart);
    ASSERT_EQ(due.size(), 2U);
    EXPECT_EQ(due[0].opcode, Opcode::controlHardResetClientV2);
    EXPECT_EQ(due[1].payload, (Bytes{1, 2}));
    EXPECT_TRUE(sender.takeDue(kStart).empty());
}

// Each unacknowledged message comes back after 2, 4, 8, 16, 16 ... seconds.
TEST(ReliableSender, BacksOffExponentiallyUpToTheCap) {
    ReliableSender sender;
    sender.send(Opcode::controlV1, {}, kStart);
    ASSERT_EQ(sender.takeDue(kStart).size(), 1U);
    TimePoint last = kStart;
    // Deadlines fall at 2, 6, 14, 30, 46 and 62 s; one millisecond before each one nothing is due.
    // After the ack nothing is left to schedule.
    for (const auto wait : {2s, 4s, 8s, 16s, 16s, 16s}) {
        EXPECT_EQ(sender.nextDeadline(), last + wait);
        EXPECT_TRUE(sender.takeDue(last + wait - 1ms).empty());
        EXPECT_EQ(sender.takeDue(last + wait).size(), 1U);
        last += wait;
    }
    sender.acknowledge(0);
    EXPECT_EQ(sender.nextDeadline(), std::nullopt);
    EXPECT_TRUE(sender.allAcknowledged());
}

TEST(ReliableSender, UsesTheConfiguredTimeouts) {
    // The first retry comes after 100 ms and the wait then doubles up to the 300 ms cap: deadlines
    // at 100, 100+200=300 and 300+300=600 ms.
    ReliableSender sender(RetransmitTimeouts{100ms, 300ms});
    sender.send(Opcode::controlV1, {}, kStart);
    sender.takeDue(kStart);
    EXPECT_EQ(sender.nextDeadline(), kStart + 100ms);
    sender.takeDue(kStart + 100ms);
    EXPECT_EQ(sender.nextDeadline(), kStart + 300ms);
    sender.takeDue(kStart + 300ms);
    EXPECT_EQ(sender.nextDeadline(), kStart + 600ms);
}

// Messages keep their own schedules: an ack for one leaves the others due as before.
TEST(ReliableSender, AckedMessagesAreNotRepeated) {
    ReliableSender sender;
    // Sent at 0, 1 and 2 s, taken together at 2 s. Each is next due at 2+2=4 s, so a schedule
    // counts from when takeDue hands the message out, not from when it was sent. Acking 1 twice
    // and acking the unknown 77 change nothing.
    for (int i = 0; i < 3; ++i) sender.send(Opcode::controlV1, {}, kStart + i * 1s);
    EXPECT_EQ(idsOf(sender.takeDue(kStart + 2s)), (std::vector<std::uint32_t>{0, 1, 2}));
    sender.acknowledge(1);
    sender.acknowledge(1);
    sender.acknowledge(77);
    EXPECT_EQ(idsOf(sender.takeDue(kStart + 4s)), (std::vector<std::uint32_t>{0, 2}));
    EXPECT_EQ(sender.nextDeadline(), kStart + 8s);
}

// The window counts from the oldest unacknowledged id: acking later messages does not let the
// sender run further ahead of one the peer has not received.
TEST(ReliableSender, WindowIsFullEightIdsAfterTheOldestUnacked) {
    ReliableSender sender;
    // Ids 0 to 7 fill the window; a ninth send is refused with nullopt rather than given an id.
    for (std::uint32_t i = 0; i < kReliableWindow; ++i) EXPECT_EQ(sender.send(Opcode::controlV1, {}, kStart), i);
    EXPECT_FALSE(sender.canSend());
    EXPECT_EQ(sender.send(Opcode::controlV1, {}, kStart), std::nullopt);
    for (std::uint32_t i = 1; i < kReliableWindow; ++i) sender.acknowledge(i);
    EXPECT_FALSE(sender.canSend());
    sender.acknowledge(0);
    EXPECT_TRUE(sender.canSend());
    EXPECT_EQ(sender.send(Opcode::controlV1, {}, kStart), kReliableWindow);
}

TEST(ReliableReceiver, DeliversInOrderWhateverOrderTheyArriveIn) {
    ReliableReceiver receiver;
    // Every id is accepted whatever its order. takeNext returns them sorted, while takeAcks
    // returns them in arrival order.
    for (const std::uint32_t id : {2U, 0U, 3U, 1U}) EXPECT_EQ(receiver.receive(message(id)), ReliableReceiver::Verdict::accepted);
    std::vector<std::uint32_t> delivered;
    while (auto next = receiver.takeNext()) {
        EXPECT_EQ(next->payload, Bytes{static_cast<std::uint8_t>(next->packetId)});
        delivered.push_back(next->packetId);
    }
    EXPECT_EQ(delivered, (std::vector<std::uint32_t>{0, 1, 2, 3}));
    EXPECT_EQ(receiver.takeAcks(8), (std::vector<std::uint32_t>{2, 0, 3, 1}));
}

TEST(ReliableReceiver, HoldsBackMessagesAfterAGap) {
    ReliableReceiver receiver;
    // Id 1 waits until 0 arrives, then both come out in order.
    receiver.receive(message(1));
    EXPECT_EQ(receiver.takeNext(), std::nullopt);
    receiver.receive(message(0));
    EXPECT_EQ(receiver.takeNext()->packetId, 0U);
    EXPECT_EQ(receiver.takeNext()->packetId, 1U);
    EXPECT_EQ(receiver.takeNext(), std::nullopt);
}

// A repeat (already delivered, or still waiting) is dropped but acked again, since the repeat
// means our ack was lost; an id past the window is dropped without an ack.
TEST(ReliableReceiver, DropsDuplicatesButAcksThem) {
    ReliableReceiver receiver;
    receiver.receive(message(0));
    receiver.receive(message(2));
    ASSERT_TRUE(receiver.takeNext());
    EXPECT_EQ(receiver.takeAcks(8).size(), 2U);
    EXPECT_FALSE(receiver.hasPendingAcks());

    // Both a delivered id (0) and a waiting one (2) count as duplicates and are acked again. Id 2
    // appears only once in the acks below, though it was repeated twice.
    EXPECT_EQ(receiver.receive(message(0)), ReliableReceiver::Verdict::duplicate);
    EXPECT_EQ(receiver.receive(message(2)), ReliableReceiver::Verdict::duplicate);
    EXPECT_EQ(receiver.receive(message(2)), ReliableReceiver::Verdict::duplicate);
    // Id 1 is still expected, so the window is 1 to kReliableWindow: one past it is dropped
    // without an ack, while kReliableWindow itself is accepted but not delivered.
    EXPECT_EQ(receiver.receive(message(1 + kReliableWindow)), ReliableReceiver::Verdict::outsideWindow);
    EXPECT_EQ(receiver.receive(message(kReliableWindow)), ReliableReceiver::Verdict::accepted);
    EXPECT_EQ(receiver.takeAcks(8), (std::vector<std::uint32_t>{0, 2, kReliableWindow}));
    EXPECT_EQ(receiver.takeNext(), std::nullopt);
}

TEST(ReliableReceiver, TakesAcksInBatchesOfTheAskedSize) {
    ReliableReceiver receiver;
    for (std::uint32_t id = 0; id < 6; ++id) receiver.receive(message(id));
    // Acks come out oldest first, at most the asked count per call, until none are left.
    EXPECT_EQ(receiver.takeAcks(4), (std::vector<std::uint32_t>{0, 1, 2, 3}));
    EXPECT_EQ(receiver.takeAcks(4), (std::vector<std::uint32_t>{4, 5}));
    EXPECT_TRUE(receiver.takeAcks(4).empty());
}

// Acks already sent fill a packet's free slots again, newest first, never twice in one packet and
// no more than asked for.
TEST(ReliableReceiver, RepeatsTheAcksTakenMostRecently) {
    ReliableReceiver receiver;
    std::vector<std::uint32_t> acks;
    // Worked trace: before anything is taken there is nothing to repeat. After {0,1} are taken the
    // repeat is {1,0}. Then {2} gets 1 and 0 appended up to the limit of 3. Finally {0} gets 2 and
    // 1, with 0 skipped because it is already there.
    receiver.repeatRecentAcks(acks, 4);
    EXPECT_TRUE(acks.empty());
    for (std::uint32_t id = 0; id < 3; ++id) receiver.receive(message(id));
    EXPECT_EQ(receiver.takeAcks(2), (std::vector<std::uint32_t>{0, 1}));
    receiver.repeatRecentAcks(acks, 4);
    EXPECT_EQ(acks, (std::vector<std::uint32_t>{1, 0}));
    acks = receiver.takeAcks(4);
    receiver.repeatRecentAcks(acks, 3);
    EXPECT_EQ(acks, (std::vector<std::uint32_t>{2, 1, 0}));
    receiver.receive(message(0));  // a repeat, acked again, becomes the newest
    acks = receiver.takeAcks(4);
    receiver.repeatRecentAcks(acks, 8);
    EXPECT_EQ(acks, (std::vector<std::uint32_t>{0, 2, 1}));
    // Fills the history with a full packet of new acks; asking for twice that returns only
    // kMaxAcksPerPacket.
    for (std::uint32_t id = 3; id < 3 + kMaxAcksPerPacket; ++id) receiver.receive(message(id));
    receiver.takeAcks(kMaxAcksPerPacket);
    acks.clear();
    receiver.repeatRecentAcks(acks, 2 * kMaxAcksPerPacket);
    EXPECT_EQ(acks.size(), kMaxAcksPerPacket) << "it keeps a packet's worth";
}

// A sender and a receiver over a link that loses, repeats and reorders datagrams in both
// directions (acks included), driven by a fake clock: every message arrives once, in order.
TEST(Reliable, DeliversEverythingOverALossyLink) {
    // A fixed seed makes the losses, repeats and shuffles the same on every run.
    std::mt19937 random(7);
    ReliableSender sender(RetransmitTimeouts{100ms, 800ms});
    ReliableReceiver receiver;
    constexpr std::uint32_t kMessages = 200;
    std::uint32_t queued = 0;
    std::vector<std::uint32_t> delivered;
    std::vector<ReliableMessage> inTransit;
    TimePoint now = kStart;

    // Each 10 ms step fills the sender's window, drops a third of the due datagrams and doubles
    // about a tenth of them. It then shuffles and delivers the lot, and loses a third of the acks.
    // Lost data comes back on retransmit, and a lost ack is recovered because the receiver acks
    // the resent duplicate again. The 20000-step limit ends a run that never finishes.
    for (int step = 0; step < 20000 && delivered.size() < kMessages; ++step) {
        now += 10ms;
        while (queued < kMessages && sender.canSend()) sender.send(Opcode::controlV1, Bytes{1}, now), ++queued;
        for (auto& sent : sender.takeDue(now)) {
            if (random() % 3 != 0) inTransit.push_back(sent);  // a third is lost
            if (random() % 10 == 0) inTransit.push_back(sent);  // some arrive twice
        }
        std::shuffle(inTransit.begin(), inTransit.end(), random);
        for (auto& arriving : inTransit) receiver.receive(std::move(arriving));
        inTransit.clear();
        while (auto next = receiver.takeNext()) delivered.push_back(next->packetId);
        for (const std::uint32_t ack : receiver.takeAcks(kMaxAcksPerPacket)) {
            if (random() % 3 != 0) sender.acknowledge(ack);
        }
    }
    // Every message arrived exactly once and in send order, despite loss, repeats and reordering.
    ASSERT_EQ(delivered.size(), kMessages);
    for (std::uint32_t i = 0; i < kMessages; ++i) EXPECT_EQ(delivered[i], i);
}

}  // namespace
}  // namespace ovpn::wire
