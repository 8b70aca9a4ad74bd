// The main thread as the platform layer and the engine's main-queue work see it: a queue that
// runs work one item at a time, now or after a delay. The application backs it with the GLib
// main context (GLibMainQueue); tests and command-line tools use a plain loop with a virtual
// clock (PlainMainQueue), so the same code runs without GTK and its waits cost no real time.
#pragma once

#include <chrono>
#include <functional>

namespace quorvi {

class MainQueue {
public:
    virtual ~MainQueue() = default;

    // Runs `work` on the main thread after the work posted before it. Callable from any thread,
    // which is how completions of system services get back onto the main thread.
    virtual void post(std::function<void()> work) = 0;
    // Runs `work` on the main thread once `delay` has passed. Callable from any thread.
    virtual void postAfter(std::chrono::milliseconds delay, std::function<void()> work) = 0;
};

}  // namespace quorvi
