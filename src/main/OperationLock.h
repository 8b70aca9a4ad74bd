// The operation lock: a one-permit asynchronous mutex that guards no data, only the rule that
// state-changing platform operations run one at a time. Waiters are served strictly first come,
// first served; a try-take succeeds only when nobody holds or waits, so it never overtakes a
// waiter; a waiter whose wait is cancelled leaves the queue. Any thread may use it.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <asio.hpp>

#include "src/platform/StoredHandler.h"

namespace quorvi {

class OperationLock {
public:
    // Ownership of the one permit; released when it goes out of scope, whatever the outcome.
    class Permit {
    public:
        Permit(Permit&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}
        Permit& operator=(Permit&& other) noexcept {
            if (this != &other) {
                if (lock_) lock_->release();
                lock_ = std::exchange(other.lock_, nullptr);
            }
            return *this;
        }
        ~Permit() {
            if (lock_) lock_->release();
        }

    private:
        friend class OperationLock;
        explicit Permit(OperationLock* lock) : lock_(lock) {}
        OperationLock* lock_;
    };

    OperationLock() = default;
    OperationLock(const OperationLock&) = delete;
    OperationLock& operator=(const OperationLock&) = delete;

    std::optional<Permit> try_take();

    // Suspends the task until the permit is its own; cancelling the wait leaves the queue and
    // ends the task with operation_aborted.
    asio::awaitable<Permit> take();

private:
    struct Waiter {
        std::uint64_t ticket;
        std::unique_ptr<StoredHandler> handler;
    };

    template <typename Handler>
    void enqueue(Handler handler);
    void cancel(std::uint64_t ticket);
    void release();

    std::mutex mutex_;
    bool held_ = false;
    std::uint64_t nextTicket_ = 0;
    std::list<Waiter> waiters_;
};

}  // namespace quorvi
