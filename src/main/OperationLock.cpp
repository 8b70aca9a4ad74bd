#include "src/main/OperationLock.h"

namespace quorvi {

std::optional<OperationLock::Permit> OperationLock::try_take() {
    std::lock_guard lock(mutex_);
    if (held_) return std::nullopt;  // a waiter implies a holder: the permit passes hand to hand
    held_ = true;
    return Permit(this);
}

template <typename Handler>
void OperationLock::enqueue(Handler handler) {
    std::unique_lock lock(mutex_);
    if (!held_) {
        held_ = true;
        lock.unlock();
        storeHandler(std::move(handler))->complete({});
        return;
    }
    auto ticket = nextTicket_++;
    auto slot = asio::get_associated_cancellation_slot(handler);
    if (slot.is_connected()) {
        slot.assign([this, ticket](asio::cancellation_type) { cancel(ticket); });
    }
    waiters_.push_back(Waiter{ticket, storeHandler(std::move(handler))});
}

asio::awaitable<OperationLock::Permit> OperationLock::take() {
    co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::error_code)>(
        [this](auto handler) { enqueue(std::move(handler)); }, asio::use_awaitable);
    // Reaching here means the permit was handed to this task (a cancelled wait throws instead).
    co_return Permit(this);
}

void OperationLock::cancel(std::uint64_t ticket) {
    std::unique_ptr<StoredHandler> handler;
    {
        std::lock_guard lock(mutex_);
        for (auto it = waiters_.begin(); it != waiters_.end(); ++it) {
            if (it->ticket == ticket) {
                handler = std::move(it->handler);
                waiters_.erase(it);
                break;
            }
        }
    }
    if (handler) handler->complete(asio::error::operation_aborted, false);
}

void OperationLock::release() {
    std::unique_ptr<StoredHandler> next;
    {
        std::lock_guard lock(mutex_);
        if (waiters_.empty()) {
            held_ = false;
            return;
        }
        next = std::move(waiters_.front().handler);
        waiters_.pop_front();
    }
    next->complete({});  // the permit stays held and passes to the longest-waiting task
}

}  // namespace quorvi
