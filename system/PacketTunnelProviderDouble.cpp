/*
 * Plays the provider and its packet flow for tests, with all state behind one mutex. Test-side
 * calls such as answerSettings, feed, failReads and refuseWrites change how the engine's calls are
 * answered, and the engine's calls record what they were asked. Completions are taken out under
 * the lock and called after it is released, so a completion may call back into the double. Most
 * changes call changed(), which wakes waitUntil.
 */
#include "system/PacketTunnelProviderDouble.h"

#include <sys/eventfd.h>
#include <unistd.h>

namespace quorvi {

// Affects only later requests; requests already held stay held until releaseSettings.
void PacketTunnelProviderDouble::answerSettings(SettingsAnswer answer, Failure refusal) {
    std::lock_guard lock(mutex_);
    answer_ = answer;
    refusal_ = std::move(refusal);
}

void PacketTunnelProviderDouble::releaseSettings() {
    std::vector<SettingsCompletion> held;
    {
        std::lock_guard lock(mutex_);
        // Swapped out under the lock and called outside it, because a completion that calls
        // setTunnelNetworkSettings would otherwise block on the non-recursive mutex.
        held.swap(held_);
    }
    // Held requests always succeed, whatever answer is set by now.
    for (auto& completion : held) completion(std::nullopt);
}

std::vector<PacketTunnelNetworkSettings> PacketTunnelProviderDouble::settingsRequests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void PacketTunnelProviderDouble::setTunnelNetworkSettings(PacketTunnelNetworkSettings settings,
                                                          SettingsCompletion completion) {
    std::optional<Failure> error;
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(std::move(settings));
        if (answer_ == SettingsAnswer::hold) {
            // The completion is kept, not called; changed() still wakes waiters, so a test can
            // wait for the request to arrive.
            held_.push_back(std::move(completion));
            changed();
            return;
        }
        if (answer_ == SettingsAnswer::refuse) error = refusal_;
        changed();
    }
    // A refusal passes a copy of refusal_, so the same failure can answer many requests.
    completion(error);
}

void PacketTunnelProviderDouble::feed(std::vector<Packet> packets, std::vector<std::uint32_t> protocols) {
    ReadCompletion read;
    {
        std::lock_guard lock(mutex_);
        // No read waiting: the batch is queued, and a descriptor reader is woken to take it with
        // readReadyPackets.
        if (reads_.empty()) {
            fed_.push_back(Batch{std::move(packets), std::move(protocols)});
            if (readable_.get() >= 0) makeReadable();
            return;
        }
        // Waiting reads are answered oldest first, one batch per read.
        read = std::move(reads_.front());
        reads_.pop_front();
        changed();
    }
    read(std::move(packets), std::move(protocols), std::nullopt);
}

void PacketTunnelProviderDouble::failReads(Failure failure) {
    std::deque<ReadCompletion> pending;
    {
        std::lock_guard lock(mutex_);
        // The failure stays set, so every later readPackets and readReadyPackets fails at once.
        readFailure_ = failure;
        pending.swap(reads_);
        // Wakes a descriptor reader so it calls readReadyPackets and meets the failure.
        if (readable_.get() >= 0) makeReadable();
        changed();
    }
    // Each pending read gets no packets and the failure.
    for (ReadCompletion& read : pending) read({}, {}, failure);
}

void PacketTunnelProviderDouble::offerReadableDescriptor() {
    std::lock_guard lock(mutex_);
    // A nonblocking eventfd whose counter starts at 0, so it is readable only after makeReadable.
    readable_ = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
}

int PacketTunnelProviderDouble::readableDescriptor() const {
    std::lock_guard lock(mutex_);
    return readable_.get();
}

Result<bool> PacketTunnelProviderDouble::readReadyPackets(std::vector<Packet>& packets,
                                                          std::vector<std::uint32_t>& protocols,
                                                          std::vector<Packet>& spare) {
    (void)spare;
    std::lock_guard lock(mutex_);
    ++readsRequested_;
    changed();
    // A failure outranks fed packets: batches fed before failReads are never handed over.
    if (readFailure_) return *readFailure_;
    // Every waiting batch goes into this one read, in feed order; batches of 2 and 3 packets give
    // 5 packets and 5 protocols.
    for (Batch& batch : fed_) {
        packets.insert(packets.end(), batch.packets.begin(), batch.packets.end());
        protocols.insert(protocols.end(), batch.protocols.begin(), batch.protocols.end());
    }
    fed_.clear();
    std::uint64_t count = 0;
    // Reading the eventfd resets its counter to 0, so the descriptor stays quiet until the next
    // feed; with nothing to take, the nonblocking read fails and is ignored.
    [[maybe_unused]] const ssize_t taken = ::read(readable_.get(), &count, sizeof count);
    // Always true: this flow never reports a close by its owner.
    return true;
}

void PacketTunnelProviderDouble::readPackets(ReadCompletion completion) {
    Batch batch;
    std::optional<Failure> failure;
    {
        std::lock_guard lock(mutex_);
        ++readsRequested_;
        changed();
        if (readFailure_) {
            // A failed read gets an empty batch along with the failure.
            failure = readFailure_;
        } else if (fed_.empty()) {
            // Returns without calling the completion; feed or failReads answers it later.
            reads_.push_back(std::move(completion));
            return;
        } else {
            batch = std::move(fed_.front());
            fed_.pop_front();
        }
    }
    // Called outside the lock, so the completion may ask for the next read at once.
    completion(std::move(batch.packets), std::move(batch.protocols), std::move(failure));
}

int PacketTunnelProviderDouble::pendingReads() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(reads_.size());
}

// Counts calls of both readPackets and readReadyPackets, failed ones included.
int PacketTunnelProviderDouble::readsRequested() const {
    std::lock_guard lock(mutex_);
    return readsRequested_;
}

void PacketTunnelProviderDouble::refuseProtection(bool refuse) {
    std::lock_guard lock(mutex_);
    refuseProtection_ = refuse;
}

std::vector<int> PacketTunnelProviderDouble::protectedSockets() const {
    std::lock_guard lock(mutex_);
    return protected_;
}

bool PacketTunnelProviderDouble::protectSocket(int socket) {
    std::lock_guard lock(mutex_);
    // A refused socket is neither recorded nor signalled.
    if (refuseProtection_) return false;
    protected_.push_back(socket);
    changed();
    return true;
}

void PacketTunnelProviderDouble::refuseWrites(bool refuse) {
    std::lock_guard lock(mutex_);
    refuseWrites_ = refuse;
}

bool PacketTunnelProviderDouble::writePackets(const std::vector<Packet>& packets,
                                              const std::vector<std::uint32_t>& protocols) {
    std::lock_guard lock(mutex_);
    // Refused writes leave no record and wake no waiter.
    if (refuseWrites_) return false;
    written_.push_back(Batch{packets, protocols});
    changed();
    return true;
}

std::vector<PacketTunnelProviderDouble::Batch> PacketTunnelProviderDouble::writtenBatches() const {
    std::lock_guard lock(mutex_);
    return written_;
}

// Flattens the batches in order; batches of 1 and 2 packets give 3 packets with 3 protocols.
PacketTunnelProviderDouble::Batch PacketTunnelProviderDouble::written() const {
    std::lock_guard lock(mutex_);
    Batch all;
    for (const Batch& batch : written_) {
        all.packets.insert(all.packets.end(), batch.packets.begin(), batch.packets.end());
        all.protocols.insert(all.protocols.end(), batch.protocols.begin(), batch.protocols.end());
    }
    return all;
}

bool PacketTunnelProviderDouble::waitUntil(const std::function<bool(const PacketTunnelProviderDouble&)>& condition,
                                           std::chrono::milliseconds patience) const {
    // The condition reads through the public accessors, which take the lock themselves, so it
    // is checked with the lock released, after each change or every few milliseconds.
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
        if (condition(*this)) return true;
        std::unique_lock lock(mutex_);
        // Waits at most 5 ms, so a change signalled between the check and taking the lock is still
        // seen by the next check; a timeout at or past the deadline ends with one last check.
        if (changed_.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(5))) ==
                std::cv_status::timeout &&
            std::chrono::steady_clock::now() >= deadline) {
            lock.unlock();
            return condition(*this);
        }
    }
}

// Adds 1 to the eventfd counter; several feeds add up, and one read clears them all.
void PacketTunnelProviderDouble::makeReadable() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(readable_.get(), &one, sizeof one);
}

// Every caller holds mutex_; this wakes every waitUntil.
void PacketTunnelProviderDouble::changed() { changed_.notify_all(); }

}  // namespace quorvi
