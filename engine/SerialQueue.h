// A serial queue on a thread of its own: work posted to it runs one item at a time, in order,
// now or after a delay, and its Asio context serves the descriptors whose readiness it waits
// for. The engine's packet path runs on one ("com.quorvi.vpn.packets").
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

namespace quorvi {

class SerialQueue {
public:
    // `label` names the thread (its first 15 characters, as the system allows).
    explicit SerialQueue(const std::string& label);
    // Work still queued is dropped. May run on the queue itself, when its last owner lets go
    // there; the thread then finishes by itself.
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    void post(std::function<void()> work);
    void postAfter(std::chrono::nanoseconds delay, std::function<void()> work);
    // Runs `work` on the queue and returns when it has run. Never from the queue itself.
    void runSync(const std::function<void()>& work);
    bool isCurrent() const;

    asio::io_context& context() { return *context_; }

private:
    // Shared with the thread, which may outlive the queue object (see the destructor).
    std::shared_ptr<asio::io_context> context_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    std::thread thread_;
};

}  // namespace quorvi
