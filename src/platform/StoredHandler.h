// A completion handler of any type, kept by a waiting asynchronous operation until it completes.
// Asio 1.22 has no type-erased completion handler of its own; the channel and the operation
// lock both park their waiters here.
#pragma once

#include <memory>
#include <system_error>
#include <utility>

#include <asio.hpp>

namespace quorvi {

class StoredHandler {
public:
    virtual ~StoredHandler() = default;
    // Posts the handler to its own executor with the outcome. clearSlot is false only when called
    // from the handler's own cancellation slot, which must not be cleared from inside itself.
    virtual void complete(std::error_code error, bool clearSlot = true) = 0;
};

template <typename Handler>
std::unique_ptr<StoredHandler> storeHandler(Handler handler) {
    struct Stored : StoredHandler {
        explicit Stored(Handler h) : handler(std::move(h)) {}
        void complete(std::error_code error, bool clearSlot) override {
            if (clearSlot) asio::get_associated_cancellation_slot(handler).clear();
            auto executor = asio::get_associated_executor(handler);
            asio::post(executor, [h = std::move(handler), error]() mutable { std::move(h)(error); });
        }
        Handler handler;
    };
    return std::make_unique<Stored>(std::move(handler));
}

}  // namespace quorvi
