// OneShot<T>: a completion that one coroutine awaits and that is completed exactly once. Copies
// share one state, so a reply handler, a time-out and a cancellation can each hold one: the first
// complete() wins, the others find it done and are dropped. The waiter always resumes through the
// main queue, never inside the code that completed it.
#pragma once

#include <coroutine>
#include <memory>
#include <optional>
#include <utility>

#include "system/MainQueue.h"

namespace quorvi {

template <typename T>
class OneShot {
public:
    explicit OneShot(MainQueue& queue) : state_(std::make_shared<State>(queue)) {}

    // Completes with `value` unless already completed; tells whether this call completed it.
    // Main thread only.
    bool complete(T value) const {
        if (state_->value) return false;
        state_->value.emplace(std::move(value));
        if (auto waiter = std::exchange(state_->waiter, {})) {
            state_->queue.post([waiter] { waiter.resume(); });
        }
        return true;
    }

    bool completed() const { return state_->value.has_value(); }

    // Awaited by one coroutine, once.
    auto operator co_await() const {
        struct Awaiter {
            std::shared_ptr<State> state;
            bool await_ready() const noexcept { return state->value.has_value(); }
            void await_suspend(std::coroutine_handle<> waiter) noexcept { state->waiter = waiter; }
            T await_resume() { return std::move(*state->value); }
        };
        return Awaiter{state_};
    }

private:
    struct State {
        explicit State(MainQueue& q) : queue(q) {}
        MainQueue& queue;
        std::optional<T> value;
        std::coroutine_handle<> waiter;
    };
    std::shared_ptr<State> state_;
};

// Awaits a system call that reports through a completion handler, which may be called on any
// thread: the handler's value is carried to the main queue before it completes the wait. A
// second call of the handler is dropped.
template <typename T, typename Start>
auto completionOf(MainQueue& queue, Start start) {
    OneShot<T> done(queue);
    start([&queue, done](T value) {
        queue.post([done, value = std::move(value)]() mutable { done.complete(std::move(value)); });
    });
    return done;
}

}  // namespace quorvi
