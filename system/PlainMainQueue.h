// MainQueue as a plain loop with a virtual clock, for tests and command-line tools: nothing runs
// until the owner runs the loop, and time moves only when the owner moves it, so a 100 ms poll
// or a one-second time-out costs no real time.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <utility>

#include "system/MainQueue.h"

namespace quorvi {

class PlainMainQueue final : public MainQueue {
public:
    void post(std::function<void()> work) override;
    void postAfter(std::chrono::milliseconds delay, std::function<void()> work) override;

    // Runs ready work, and the work it posts, until none is left; the clock stands still.
    void runUntilIdle();
    // Moves the clock forward by `duration`, running every timer at its due time, in order.
    void advance(std::chrono::milliseconds duration);
    // Runs until neither work nor timers are left, moving the clock to each timer in turn.
    void drain();

    // Virtual time since the queue was made.
    std::chrono::milliseconds elapsed() const;

private:
    bool runOneTimerUntil(std::chrono::milliseconds limit);

    mutable std::mutex mutex_;
    std::deque<std::function<void()>> ready_;
    // Keyed by due time, then by posting order, so timers with the same due time keep their order.
    std::map<std::pair<std::chrono::milliseconds, std::uint64_t>, std::function<void()>> timers_;
    std::uint64_t timerCount_ = 0;
    std::chrono::milliseconds now_{0};
};

}  // namespace quorvi
