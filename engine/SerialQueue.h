// A serial queue: work posted to it runs one item at a time, in order, now or after a delay, and
// its Asio context serves the descriptors whose readiness it waits for. A queue either has a
// thread of its own, which runs its context, or lives on an event loop that another thread runs
// (its work then runs between that loop's own). Work dispatched from another thread while the
// queue is idle (no work running, none waiting) runs at once on the dispatching thread instead,
// so a hand-over between threads costs no wake-up when nothing is in its way. Wherever work runs,
// it holds the queue's turn, and `isCurrent` is true inside it; queues that share a turn never
// run work at the same time. A queue on another's loop keeps that loop's order, which may put
// work posted from the loop's own thread behind work that other threads post meanwhile. The
// engine's packet path runs on one ("com.quorvi.vpn.packets").
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

namespace quorvi {

class SerialQueue {
public:
    // The queue's turn: whoever holds it runs the queue's work. Shared with the work in flight,
    // which may outlive the queue object (see the destructor).
    struct Turn {
        std::mutex running;
    };

    // Holds the turn for a piece of work handed to the context directly (a descriptor's event),
    // and marks the queue current meanwhile.
    class Held {
    public:
        explicit Held(const std::shared_ptr<Turn>& turn);
        // Takes over a lock already taken on the turn.
        Held(std::shared_ptr<Turn> turn, std::unique_lock<std::mutex> lock);
        ~Held();
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;

    private:
        std::shared_ptr<Turn> turn_;
        std::unique_lock<std::mutex> lock_;
        const Turn* outer_;
    };

    // `label` names the thread (its first 15 characters, as the system allows).
    explicit SerialQueue(const std::string& label);
    // A queue on `loop`, which the caller's thread runs, holding `turn` while its work runs.
    SerialQueue(std::shared_ptr<asio::io_context> loop, std::shared_ptr<Turn> turn);
    // Work still queued is dropped. May run on the queue itself, when its last owner lets go
    // there; the thread then finishes by itself.
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    // Runs `work` later, on the queue's thread.
    void post(std::function<void()> work);
    // Runs `work` now on this thread when the queue is idle and this is not already the queue's
    // work; posts it otherwise. For work that neither waits nor takes a lock its caller holds.
    void dispatch(std::function<void()> work);
    void postAfter(std::chrono::nanoseconds delay, std::function<void()> work);
    // Runs `work` on the queue and returns when it has run. Never from the queue itself; on a
    // queue that lives on another's loop, only while that loop runs.
    void runSync(const std::function<void()>& work);
    bool isCurrent() const;

    asio::io_context& context() { return *context_; }
    const std::shared_ptr<Turn>& turn() const { return turn_; }

private:
    // Shared with the thread and the work in flight, which may outlive the queue object (see the
    // destructor).
    std::shared_ptr<asio::io_context> context_;
    std::shared_ptr<Turn> turn_;
    std::shared_ptr<std::atomic<std::size_t>> waiting_;  // posted work not yet begun
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
    std::thread thread_;
};

}  // namespace quorvi
