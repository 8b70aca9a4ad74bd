// A one-shot channel for one platform answer. The sending side travels through the platform
// layer as the request's context; the receiving side is awaited by the request's task on the
// shell's Asio runtime. Exactly one of three things happens to a sent value: the waiter takes
// it, or the receiving side is already gone and the sender drops it; a sender released without
// a value wakes the waiter with "stopped".
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

#include <asio.hpp>

#include "src/platform/StoredHandler.h"

namespace quorvi {

// The waiter's outcome when the sending side was released without a value.
inline const std::error_code kChannelStopped = std::make_error_code(std::errc::broken_pipe);

template <typename T>
class ReplyChannel {
    struct State {
        std::mutex mutex;
        std::optional<T> value;
        bool senderGone = false;
        bool receiverGone = false;
        std::unique_ptr<StoredHandler> waiter;

        // Called with the mutex held; the waiter is completed after the caller unlocks.
        std::unique_ptr<StoredHandler> takeWaiter() { return std::move(waiter); }
    };

public:
    class Sender {
    public:
        explicit Sender(std::shared_ptr<State> state) : state_(std::move(state)) {}
        Sender(Sender&&) = default;
        Sender& operator=(Sender&&) = delete;
        ~Sender() {
            if (!state_) return;
            std::unique_ptr<StoredHandler> waiter;
            {
                std::lock_guard lock(state_->mutex);
                state_->senderGone = true;
                if (!state_->value) waiter = state_->takeWaiter();
            }
            if (waiter) waiter->complete(kChannelStopped);
        }

        // Returns false when the receiving side was gone and the value was dropped.
        bool send(T value) {
            std::unique_ptr<StoredHandler> waiter;
            {
                std::lock_guard lock(state_->mutex);
                if (state_->receiverGone) return false;
                state_->value = std::move(value);
                waiter = state_->takeWaiter();
            }
            if (waiter) waiter->complete({});
            return true;
        }

    private:
        std::shared_ptr<State> state_;
    };

    class Receiver {
    public:
        explicit Receiver(std::shared_ptr<State> state) : state_(std::move(state)) {}
        Receiver(Receiver&&) = default;
        Receiver& operator=(Receiver&&) = delete;
        ~Receiver() {
            if (!state_) return;
            std::lock_guard lock(state_->mutex);
            state_->receiverGone = true;
            state_->value.reset();
        }

        // Waits without a time limit. Completes with the value, with kChannelStopped when the
        // sender went away empty-handed, or with operation_aborted when the wait is cancelled.
        template <typename Token>
        auto wait(Token&& token) {
            return asio::async_initiate<Token, void(std::error_code, std::optional<T>)>(
                [this](auto handler) { start(std::move(handler)); }, token);
        }

    private:
        template <typename Handler>
        void start(Handler handler) {
            // The value is handed over in the completion itself, so the waiter adapts the
            // two-argument handler to the channel's one-argument waiter.
            auto state = state_;
            auto executor = asio::get_associated_executor(handler);
            auto handlerSlot = asio::get_associated_cancellation_slot(handler);
            auto adapted = asio::bind_executor(
                executor,
                asio::bind_cancellation_slot(
                    handlerSlot,
                    [state, h = std::move(handler)](std::error_code error) mutable {
                        std::optional<T> value;
                        if (!error) {
                            std::lock_guard lock(state->mutex);
                            value = std::move(state->value);
                            state->value.reset();
                        }
                        std::move(h)(error, std::move(value));
                    }));
            auto slot = asio::get_associated_cancellation_slot(adapted);
            std::unique_lock lock(state_->mutex);
            if (state_->value || state_->senderGone) {
                auto error = state_->value ? std::error_code{} : kChannelStopped;
                lock.unlock();
                storeHandler(std::move(adapted))->complete(error);
                return;
            }
            if (slot.is_connected()) {
                slot.assign([weak = std::weak_ptr<State>(state_)](asio::cancellation_type) {
                    auto state = weak.lock();
                    if (!state) return;
                    std::unique_ptr<StoredHandler> waiter;
                    {
                        std::lock_guard lock(state->mutex);
                        waiter = state->takeWaiter();
                    }
                    // Runs inside the slot's own handler, which must not be cleared from here.
                    if (waiter) waiter->complete(asio::error::operation_aborted, false);
                });
            }
            state_->waiter = storeHandler(std::move(adapted));
        }

        std::shared_ptr<State> state_;
    };

    static std::pair<Sender, Receiver> make() {
        auto state = std::make_shared<State>();
        return {Sender(state), Receiver(state)};
    }
};

}  // namespace quorvi
