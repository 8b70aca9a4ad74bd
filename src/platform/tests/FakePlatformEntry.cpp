/*
 * Stands in for the platform entry in tests. platform_request queues each request with its context
 * and completion under one mutex and wakes any waiter; take, arrives, count and reset let a test
 * read and drain that queue.
 */
#include "src/platform/tests/FakePlatformEntry.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>

namespace quorvi::fake_platform {

namespace {

std::mutex mutex;
std::condition_variable arrived;
std::deque<Request> queue;
std::size_t total = 0;

// Waits under the caller's lock until the queue is non-empty or the bound passes; the predicate
// form also covers spurious wakeups and a request queued before the wait began.
bool waitForOne(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds bound) {
    return arrived.wait_for(lock, bound, [] { return !queue.empty(); });
}

}  // namespace

Request take() {
    std::unique_lock lock(mutex);
    if (!waitForOne(lock, std::chrono::seconds(20))) throw std::runtime_error("no platform request arrived");
    Request request = std::move(queue.front());
    queue.pop_front();
    return request;
}

// Only looks: a request that arrives stays queued for take.
bool arrives() {
    std::unique_lock lock(mutex);
    return waitForOne(lock, std::chrono::milliseconds(200));
}

std::size_t count() {
    std::lock_guard lock(mutex);
    return total;
}

void reset() {
    std::deque<Request> left;
    {
        std::lock_guard lock(mutex);
        left.swap(queue);
        total = 0;
    }
    // Runs after the lock is released, so no completion runs while the mutex is held; each
    // left-over waiter gets a failure whose description is reset.
    for (auto& request : left) request.answer(R"({"error":"reset"})");
}

}  // namespace quorvi::fake_platform

extern "C" void platform_request(const char* request, void* context, PlatformCompletion completion) {
    using namespace quorvi::fake_platform;
    {
        std::lock_guard lock(mutex);
        // The std::string member copies the request text, so it outlives the caller's buffer.
        queue.push_back(Request{request, context, completion});
        ++total;
    }
    arrived.notify_all();
}
