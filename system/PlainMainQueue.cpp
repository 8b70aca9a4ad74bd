/*
 * Runs posted work from a deque and timers from a map ordered by virtual due time, both behind one
 * mutex so any thread may post. Work always runs with the lock released, so it may post more.
 * advance and drain run ready work first, then take one due timer at a time, set the clock to its
 * due time and run it with the ready work it caused.
 */
#include "system/PlainMainQueue.h"

namespace quorvi {

void PlainMainQueue::post(std::function<void()> work) {
    std::lock_guard lock(mutex_);
    ready_.push_back(std::move(work));
}

void PlainMainQueue::postAfter(std::chrono::milliseconds delay, std::function<void()> work) {
    std::lock_guard lock(mutex_);
    // Due at the current virtual time plus delay; the counter keeps timers with equal due times in
    // posting order.
    timers_.emplace(std::make_pair(now_ + delay, timerCount_++), std::move(work));
}

void PlainMainQueue::runUntilIdle() {
    for (;;) {
        std::function<void()> work;
        {
            std::lock_guard lock(mutex_);
            if (ready_.empty()) return;
            work = std::move(ready_.front());
            ready_.pop_front();
        }
        work();
    }
}

bool PlainMainQueue::runOneTimerUntil(std::chrono::milliseconds limit) {
    std::function<void()> work;
    {
        std::lock_guard lock(mutex_);
        // Timers due after limit stay queued, and the clock is not moved for them.
        if (timers_.empty() || timers_.begin()->first.first > limit) return false;
        auto first = timers_.begin();
        // The clock jumps to the timer's due time first, so a postAfter inside it counts from that
        // time.
        now_ = first->first.first;
        work = std::move(first->second);
        timers_.erase(first);
    }
    work();
    runUntilIdle();
    return true;
}

void PlainMainQueue::advance(std::chrono::milliseconds duration) {
    runUntilIdle();
    const auto limit = elapsed() + duration;
    while (runOneTimerUntil(limit)) {
    }
    std::lock_guard lock(mutex_);
    // The clock ends at limit even when no timer was due.
    now_ = limit;
}

void PlainMainQueue::drain() {
    runUntilIdle();
    while (runOneTimerUntil(std::chrono::milliseconds::max())) {
    }
}

std::chrono::milliseconds PlainMainQueue::elapsed() const {
    std::lock_guard lock(mutex_);
    return now_;
}

}  // namespace quorvi
