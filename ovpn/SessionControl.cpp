/*
 * Collects what other threads ask of a running connection under one mutex. A stop sets a lasting
 * flag, while pause and reconnect append to a first-in, first-out queue. Each of these then calls
 * `changed`, which wakes every waiter and the registered wake-up. The connection takes requests
 * with takeRequest or blocks in waitForRequest or waitForStop. The byte counters are atomics kept
 * outside the lock.
 */
#include "ovpn/SessionControl.h"

namespace ovpn {

void SessionControl::stop() {
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
    }
    // Called after the lock is released, so woken waiters and the wake-up can take the mutex at
    // once.
    changed();
}

void SessionControl::pause(std::string reason) {
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(Request{Request::Kind::pause, std::move(reason), 0});
    }
    changed();
}

void SessionControl::reconnect(int seconds) {
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(Request{Request::Kind::reconnect, {}, seconds});
    }
    changed();
}

void SessionControl::changed() {
    changed_.notify_all();
    std::function<void()> wakeup;
    {
        std::lock_guard lock(mutex_);
        // The copy keeps the function alive during the call even if setWakeup replaces it
        // meanwhile, and calling outside the lock lets the wake-up take its own locks.
        wakeup = wakeup_;
    }
    if (wakeup) wakeup();
}

void SessionControl::setWakeup(std::function<void()> wakeup) {
    std::lock_guard lock(mutex_);
    wakeup_ = std::move(wakeup);
}

std::optional<SessionControl::Request> SessionControl::takeRequest() {
    std::lock_guard lock(mutex_);
    if (requests_.empty()) return std::nullopt;
    Request request = std::move(requests_.front());
    requests_.pop_front();
    return request;
}

bool SessionControl::stopped() const {
    std::lock_guard lock(mutex_);
    return stopped_;
}

std::optional<SessionControl::Request> SessionControl::waitForRequest() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return stopped_ || !requests_.empty(); });
    // A stop wins even when requests are queued.
    if (stopped_) return std::nullopt;
    Request request = std::move(requests_.front());
    requests_.pop_front();
    return request;
}

void SessionControl::waitForStop() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return stopped_; });
}

std::size_t SessionControl::queuedRequests() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
}

// The counters are atomic, so the transport can add to them while other threads read them.
void SessionControl::countIn(std::uint64_t bytes) { bytesIn_ += bytes; }
void SessionControl::countOut(std::uint64_t bytes) { bytesOut_ += bytes; }
std::uint64_t SessionControl::bytesIn() const { return bytesIn_; }
std::uint64_t SessionControl::bytesOut() const { return bytesOut_; }

}  // namespace ovpn
