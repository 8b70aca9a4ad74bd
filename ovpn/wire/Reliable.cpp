/*
 * Implements the two halves of reliable delivery. The sender keeps unacknowledged messages in id
 * order, each with a due time and a back-off timeout. The receiver buffers messages in an ordered
 * map until the next id to deliver arrives, queues ids to ack, and remembers the acks handed out
 * most recently so they can be repeated.
 */
#include "ovpn/wire/Reliable.h"

#include <algorithm>

namespace ovpn::wire {

ReliableSender::ReliableSender(RetransmitTimeouts timeouts) : timeouts_(timeouts) {}

bool ReliableSender::canSend() const {
    // The front is the oldest unacked message; example: with it at 3 and nextId_ at 11, 11 - 3 = 8
    // fills the window and sending stops.
    return inFlight_.empty() || nextId_ - inFlight_.front().message.packetId < kReliableWindow;
}

std::optional<std::uint32_t> ReliableSender::send(Opcode opcode, std::vector<std::uint8_t> payload, TimePoint now) {
    if (!canSend()) return std::nullopt;
    const std::uint32_t id = nextId_++;
    // A new message is due at once, so the next takeDue sends it for the first time.
    inFlight_.push_back(InFlight{ReliableMessage{id, opcode, std::move(payload)}, now, timeouts_.initial});
    return id;
}

std::vector<ReliableMessage> ReliableSender::takeDue(TimePoint now) {
    std::vector<ReliableMessage> due;
    for (InFlight& entry : inFlight_) {
        if (entry.due > now) continue;
        due.push_back(entry.message);
        // Example with default timeouts, first sent at t: repeats fall at t+2s, t+6s, t+14s, then
        // every 16s.
        entry.due = now + entry.timeout;
        entry.timeout = std::min(entry.timeout * 2, timeouts_.maximum);
    }
    return due;
}

void ReliableSender::acknowledge(std::uint32_t packetId) {
    const auto found = std::find_if(inFlight_.begin(), inFlight_.end(),
                                    [packetId](const InFlight& entry) { return entry.message.packetId == packetId; });
    // Acks may arrive in any order, so the message is searched for rather than popped from the
    // front.
    if (found != inFlight_.end()) inFlight_.erase(found);
}

std::optional<ReliableSender::TimePoint> ReliableSender::nextDeadline() const {
    if (inFlight_.empty()) return std::nullopt;
    return std::min_element(inFlight_.begin(), inFlight_.end(),
                            [](const InFlight& a, const InFlight& b) { return a.due < b.due; })
        ->due;
}

ReliableReceiver::Verdict ReliableReceiver::receive(ReliableMessage message) {
    const std::uint32_t id = message.packetId;
    // Ids below the delivery point were already delivered and ids in arrived_ await delivery; both
    // are acked again.
    if (id < nextToDeliver_ || arrived_.contains(id)) {
        recordAck(id);
        return Verdict::duplicate;
    }
    // Unsigned distance from the delivery point: with nextToDeliver_ at 4, ids 4 to 11 fit and 12
    // is refused.
    if (id - nextToDeliver_ >= kReliableWindow) return Verdict::outsideWindow;
    arrived_.emplace(id, std::move(message));
    recordAck(id);
    return Verdict::accepted;
}

std::optional<ReliableMessage> ReliableReceiver::takeNext() {
    const auto next = arrived_.find(nextToDeliver_);
    if (next == arrived_.end()) return std::nullopt;
    ReliableMessage message = std::move(next->second);
    arrived_.erase(next);
    ++nextToDeliver_;
    return message;
}

std::vector<std::uint32_t> ReliableReceiver::takeAcks(std::size_t max) {
    const std::size_t count = std::min(max, acks_.size());
    std::vector<std::uint32_t> taken(acks_.begin(), acks_.begin() + static_cast<std::ptrdiff_t>(count));
    acks_.erase(acks_.begin(), acks_.begin() + static_cast<std::ptrdiff_t>(count));
    for (const std::uint32_t id : taken) {
        // Moving a repeated id to the front keeps recentAcks_ free of duplicates and newest first.
        std::erase(recentAcks_, id);
        recentAcks_.push_front(id);
    }
    if (recentAcks_.size() > kMaxAcksPerPacket) recentAcks_.resize(kMaxAcksPerPacket);
    return taken;
}

void ReliableReceiver::repeatRecentAcks(std::vector<std::uint32_t>& acks, std::size_t max) const {
    for (const std::uint32_t id : recentAcks_) {
        if (acks.size() >= max) return;
        if (std::find(acks.begin(), acks.end(), id) == acks.end()) acks.push_back(id);
    }
}

void ReliableReceiver::recordAck(std::uint32_t packetId) {
    if (std::find(acks_.begin(), acks_.end(), packetId) == acks_.end()) acks_.push_back(packetId);
}

}  // namespace ovpn::wire
