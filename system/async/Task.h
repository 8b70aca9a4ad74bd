// Task<T>: a coroutine of the main thread. It starts when awaited and hands its result to the
// coroutine that awaits it; spawn() starts one on its own. Tasks never change threads themselves:
// every wait they reach (OneShot, delay) resumes them through the MainQueue, which is what keeps
// all platform state on the main thread without locks.
#pragma once

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include "system/MainQueue.h"

namespace quorvi {

template <typename T>
class Task;

namespace detail {

template <typename Promise>
struct ContinueAwaiting {
    bool await_ready() noexcept { return false; }
    std::coroutine_handle<> await_suspend(std::coroutine_handle<Promise> done) noexcept {
        auto next = done.promise().continuation;
        return next ? next : std::noop_coroutine();
    }
    void await_resume() noexcept {}
};

struct PromiseBase {
    std::coroutine_handle<> continuation;
    std::suspend_always initial_suspend() noexcept { return {}; }
    // Failures are values here; an exception escaping a task is a programming fault.
    void unhandled_exception() noexcept { std::terminate(); }
};

}  // namespace detail

template <typename T>
class [[nodiscard]] Task {
public:
    struct promise_type : detail::PromiseBase {
        std::optional<T> value;
        Task get_return_object() { return Task(std::coroutine_handle<promise_type>::from_promise(*this)); }
        detail::ContinueAwaiting<promise_type> final_suspend() noexcept { return {}; }
        void return_value(T result) { value.emplace(std::move(result)); }
    };

    Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
    Task& operator=(Task&&) = delete;
    ~Task() {
        if (handle_) handle_.destroy();
    }

    bool await_ready() const noexcept { return false; }
    std::coroutine_handle<> await_suspend(std::coroutine_handle<> awaiting) noexcept {
        handle_.promise().continuation = awaiting;
        return handle_;
    }
    T await_resume() { return std::move(*handle_.promise().value); }

private:
    explicit Task(std::coroutine_handle<promise_type> handle) : handle_(handle) {}
    std::coroutine_handle<promise_type> handle_;
};

template <>
class [[nodiscard]] Task<void> {
public:
    struct promise_type : detail::PromiseBase {
        Task get_return_object() { return Task(std::coroutine_handle<promise_type>::from_promise(*this)); }
        detail::ContinueAwaiting<promise_type> final_suspend() noexcept { return {}; }
        void return_void() {}
    };

    Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
    Task& operator=(Task&&) = delete;
    ~Task() {
        if (handle_) handle_.destroy();
    }

    bool await_ready() const noexcept { return false; }
    std::coroutine_handle<> await_suspend(std::coroutine_handle<> awaiting) noexcept {
        handle_.promise().continuation = awaiting;
        return handle_;
    }
    void await_resume() {}

private:
    explicit Task(std::coroutine_handle<promise_type> handle) : handle_(handle) {}
    std::coroutine_handle<promise_type> handle_;
};

namespace detail {

// The frame of a spawned task's driver frees itself when the task has ended.
struct Detached {
    struct promise_type {
        Detached get_return_object() { return {}; }
        std::suspend_never initial_suspend() noexcept { return {}; }
        std::suspend_never final_suspend() noexcept { return {}; }
        void return_void() {}
        void unhandled_exception() noexcept { std::terminate(); }
    };
};

inline Detached drive(Task<void> task) {
    co_await std::move(task);
}

}  // namespace detail

// Starts `task` on the main queue as a task of its own (its first step runs in a later turn of
// the queue, never inside the caller) and lets it run to its end.
inline void spawn(MainQueue& queue, Task<void> task) {
    auto held = std::make_shared<Task<void>>(std::move(task));
    queue.post([held] { detail::drive(std::move(*held)); });
}

}  // namespace quorvi
