#include "engine/ReadSource.h"

#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>

namespace quorvi {

// Pending waits hold the state, so a wait that completes after the source was released finds
// it cancelled instead of freed.
struct ReadSource::State : std::enable_shared_from_this<State> {
    State(SerialQueue& queue, int descriptor, std::function<bool()> onReadable)
        : descriptor(queue.context(), descriptor), turn(queue.turn()), onReadable(std::move(onReadable)) {}

    void wait() {
        descriptor.async_wait(asio::posix::stream_descriptor::wait_read,
                              [self = shared_from_this()](const std::error_code& error) {
                                  if (!error) self->fire();
                              });
    }

    void fire() {
        const SerialQueue::Held held(turn);
        if (cancelled) return;
        const bool more = onReadable();
        if (cancelled) return;
        if (more) {
            asio::post(descriptor.get_executor(), [self = shared_from_this()] { self->fire(); });
        } else {
            wait();
        }
    }

    asio::posix::stream_descriptor descriptor;
    std::shared_ptr<SerialQueue::Turn> turn;
    std::function<bool()> onReadable;
    bool cancelled = false;
};

ReadSource::ReadSource(SerialQueue& queue, int descriptor, std::function<bool()> onReadable)
    : state_(std::make_shared<State>(queue, descriptor, std::move(onReadable))) {}

ReadSource::~ReadSource() { cancel(); }

void ReadSource::resume() { state_->wait(); }

void ReadSource::cancel() {
    if (state_->cancelled) return;
    state_->cancelled = true;
    // Closing also completes the pending wait as aborted, which releases its hold on the state.
    std::error_code ignored;
    state_->descriptor.close(ignored);
}

}  // namespace quorvi
