#include "engine/ReadSource.h"

#include <unistd.h>

#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>

namespace quorvi {

// Pending waits hold the state, so a wait that completes after the source was released finds
// it cancelled instead of freed.
struct ReadSource::State : std::enable_shared_from_this<State> {
    State(SerialQueue& queue, int descriptor, std::function<Next()> onReadable)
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
        const Next next = onReadable();
        if (cancelled) return;
        switch (next) {
            case Next::readAgain:
                asio::post(descriptor.get_executor(), [self = shared_from_this()] { self->fire(); });
                break;
            case Next::waitForData:
                wait();
                break;
            case Next::hold:
                break;
        }
    }

    asio::posix::stream_descriptor descriptor;
    std::shared_ptr<SerialQueue::Turn> turn;
    std::function<Next()> onReadable;
    bool cancelled = false;
};

ReadSource::ReadSource(SerialQueue& queue, int descriptor, std::function<Next()> onReadable)
    : state_(std::make_shared<State>(queue, descriptor, std::move(onReadable))) {}

ReadSource::~ReadSource() { cancel(); }

void ReadSource::resume() {
    if (!state_->cancelled) state_->wait();
}

void ReadSource::cancel() {
    if (state_->cancelled) return;
    state_->cancelled = true;
    // Taken out of the loop's watch first, then closed: the watch ends now even when another
    // descriptor still refers to the same file. Taking it out also completes the pending wait
    // as aborted, which releases its hold on the state.
    const int descriptor = state_->descriptor.release();
    if (descriptor >= 0) ::close(descriptor);
}

}  // namespace quorvi
