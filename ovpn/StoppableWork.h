// A costly step that OpenSSL cannot interrupt (opening a profile's credentials runs key
// derivations), run on a thread of its own so that a stop need not wait for it. The calling
// thread waits for the step while it watches `SessionControl`: a stop ends the wait at once, and
// the step then runs to its end on its own and its result is dropped there.
//
// Thread: `runUnlessStopped` on the caller's thread (a session's connect thread). The step runs on
// a thread that nobody waits for (it is joined later, see `launch`) and owns everything it touches (its own copies, its own `InitProcess::Init`,
// the shared state below): once abandoned, nothing of the caller exists for it. The process's
// exit joins steps still running (each is bounded by the key-derivation budget) before OpenSSL's
// own clean-up, so none of them uses a library that is gone.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

#include "ovpn/InitProcess.h"
#include "ovpn/SessionControl.h"

namespace ovpn {
namespace stoppable {

// Starts `body` on a thread of its own with an `InitProcess::Init` that is released only after
// the thread has exited: OpenSSL still touches the library context from a thread's exit
// handlers. Each started thread is joined before the process's exit goes on to OpenSSL's own
// clean-up. Throws std::system_error when no thread can be had.
void launch(std::function<void(const InitProcess::Init&)> body);
// Called on the step's thread as the step begins (the tests' seam); nothing in production.
void atStepStart();

}  // namespace stoppable

// The step's result; nothing when the connection was stopped first (`control.stopped()`) or the
// step threw.
template <typename Result>
std::optional<Result> runUnlessStopped(SessionControl& control, std::function<Result(const InitProcess::Init&)> step) {
    if (control.stopped()) return std::nullopt;
    struct Shared {
        std::mutex mutex;
        std::condition_variable changed;
        std::optional<Result> result;
        bool ended = false;  // also without a result: the step threw
        bool abandoned = false;
    };
    auto shared = std::make_shared<Shared>();
    const auto body = [shared, step](const InitProcess::Init& init) mutable {
        stoppable::atStepStart();
        std::optional<Result> result;
        try {
            result.emplace(step(init));
        } catch (...) {
            // Nothing thrown may leave the step's thread; the caller sees no result.
        }
        step = nullptr;  // its copies (secrets wiped by their owners) go on this thread
        {
            std::lock_guard lock(shared->mutex);
            if (!shared->abandoned) shared->result = std::move(result);
            shared->ended = true;
        }
        shared->changed.notify_all();
        // An abandoned result is dropped here, while `init` still holds the library context.
    };

    // The stop, pause and reconnect calls wake the wait; pause and reconnect stay queued for the
    // session. The wake-up holds the shared state: a stop may still be calling it after the reset.
    control.setWakeup([shared] {
        { std::lock_guard lock(shared->mutex); }
        shared->changed.notify_all();
    });
    try {
        // The step's captures are shared, so the copy in `body` copies no secret; the caller lets
        // go of its own at once.
        stoppable::launch(body);
        step = nullptr;
    } catch (const std::system_error&) {
        // No thread to be had: the step runs here, and only a stop meanwhile waits for it.
        control.setWakeup(nullptr);
        const InitProcess::Init init;
        auto inlineBody = body;
        inlineBody(init);
        return std::exchange(shared->result, std::nullopt);
    }
    std::unique_lock lock(shared->mutex);
    shared->changed.wait(lock, [&] { return shared->ended || control.stopped(); });
    control.setWakeup(nullptr);
    // A result that arrived with the stop is still taken, and dropped here on the caller's thread
    // as its result would have been: the step never holds it past its own Init.
    std::optional<Result> result = std::exchange(shared->result, std::nullopt);
    shared->abandoned = true;
    lock.unlock();
    if (control.stopped()) return std::nullopt;
    return result;
}

}  // namespace ovpn
