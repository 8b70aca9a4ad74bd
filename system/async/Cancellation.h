// Cancellation of one task: the owner cancels, the task notices at its next check, and the one
// wait it may be in at that moment (registered with onCancel) ends at once with
// cancellationFailure(). A CancellableTask is the owner's handle: the task it runs checks the
// same shared state.
#pragma once

#include <functional>
#include <memory>
#include <utility>

#include "system/Failure.h"
#include "system/MainQueue.h"
#include "system/async/Task.h"

namespace quorvi {

class Cancellation {
public:
    bool cancelled() const { return cancelled_; }

    void cancel() {
        cancelled_ = true;
        if (auto end = std::exchange(endWait_, nullptr)) end();
    }

    // A task waits for one thing at a time; `endWait` ends that wait early on cancellation.
    void onCancel(std::function<void()> endWait) { endWait_ = std::move(endWait); }
    void waitEnded() { endWait_ = nullptr; }

private:
    bool cancelled_ = false;
    std::function<void()> endWait_;
};

class CancellableTask {
public:
    CancellableTask() : cancellation_(std::make_shared<Cancellation>()) {}

    // What the task body checks and hands to its cancellable waits.
    const std::shared_ptr<Cancellation>& cancellation() const { return cancellation_; }

    // Spawns `body` on the queue; the body was made with cancellation().
    void start(MainQueue& queue, Task<void> body) const { spawn(queue, std::move(body)); }

    void cancel() const { cancellation_->cancel(); }

private:
    std::shared_ptr<Cancellation> cancellation_;
};

}  // namespace quorvi
