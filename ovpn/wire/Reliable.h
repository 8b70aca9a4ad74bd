// Reliable, in-order delivery of control messages over a transport that loses, reorders and
// repeats datagrams. Per key state, each direction numbers its messages from 0 (the hard or
// soft reset itself is 0); the receiver acks every message it accepts (and can ack the latest
// again), and the sender repeats what is not acked, waiting longer each time. No sockets or
// clocks: the session driver's
// event loop thread owns these objects and passes the time in.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <vector>

#include "ovpn/wire/ControlPacket.h"

namespace ovpn::wire {

// Messages in flight per direction: the sender never runs further ahead of the oldest
// unacknowledged message than this, so the receiver can take everything it is sent.
inline constexpr std::uint32_t kReliableWindow = 8;

struct ReliableMessage {
    std::uint32_t packetId = 0;
    Opcode opcode = Opcode::controlV1;
    std::vector<std::uint8_t> payload;
};

struct RetransmitTimeouts {
    std::chrono::milliseconds initial{2000};
    std::chrono::milliseconds maximum{16000};
};

class ReliableSender {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    explicit ReliableSender(RetransmitTimeouts timeouts = {});

    // False while the oldest unacknowledged message is a full window behind the next id.
    bool canSend() const;
    // Gives the message the next packet id and makes it due at `now`. Nullopt when !canSend().
    std::optional<std::uint32_t> send(Opcode opcode, std::vector<std::uint8_t> payload, TimePoint now);
    // The messages due for (re)transmission at `now`, oldest first; each is due again after its
    // timeout, which doubles every time up to the maximum.
    std::vector<ReliableMessage> takeDue(TimePoint now);
    // Forgets an acknowledged message; ids not in flight (already acked, never sent) are ignored.
    void acknowledge(std::uint32_t packetId);
    // When the next message falls due; nullopt when everything sent is acknowledged.
    std::optional<TimePoint> nextDeadline() const;
    bool allAcknowledged() const { return inFlight_.empty(); }

private:
    struct InFlight {
        ReliableMessage message;
        TimePoint due;
        std::chrono::milliseconds timeout;
    };

    RetransmitTimeouts timeouts_;
    std::uint32_t nextId_ = 0;
    std::deque<InFlight> inFlight_;  // by packet id
};

class ReliableReceiver {
public:
    enum class Verdict { accepted, duplicate, outsideWindow };

    // Accepts a message whose id lies in the window from the next one to deliver, and records
    // its id to ack. A message seen before is dropped but acked again (our earlier ack may have
    // been lost); one beyond the window is dropped unacked, so that its sender repeats it later.
    Verdict receive(ReliableMessage message);
    // The next message in packet-id order, once it has arrived.
    std::optional<ReliableMessage> takeNext();
    // Up to `max` ids to ack, oldest first, each once; the ones returned are no longer pending.
    std::vector<std::uint32_t> takeAcks(std::size_t max);
    bool hasPendingAcks() const { return !acks_.empty(); }
    // Adds to `acks` the ids taken most recently, newest first, up to `max` ids in all and none
    // twice: an ack that was lost with the packet carrying it reaches the sender all the same.
    void repeatRecentAcks(std::vector<std::uint32_t>& acks, std::size_t max) const;

private:
    void recordAck(std::uint32_t packetId);

    std::uint32_t nextToDeliver_ = 0;
    std::map<std::uint32_t, ReliableMessage> arrived_;
    std::deque<std::uint32_t> acks_;
    std::deque<std::uint32_t> recentAcks_;  // newest first, at most a packet's worth
};

}  // namespace ovpn::wire
