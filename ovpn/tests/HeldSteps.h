// Holds the library's stoppable steps (ovpn/StoppableWork.h) at their start, so that a test can
// stop a connection while a key derivation is known not to have finished, whatever the machine's
// speed. Thread: the test's; the held steps wait on their own threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>

#include "ovpn/StoppableWorkSeam.h"

namespace ovpn::testing {

// While it exists, holds every stoppable step at its start, and tells the test that one has
// begun: the derivations behind a held step cannot have finished, whatever the machine's speed.
class HeldSteps {
public:
    HeldSteps() {
        State& s = state();
        {
            std::lock_guard lock(s.mutex);
            s.begun = false;
            s.released = false;
        }
        stoppable::setStepStartHook(&HeldSteps::hold);
    }
    ~HeldSteps() {
        stoppable::setStepStartHook(nullptr);
        State& s = state();
        {
            std::lock_guard lock(s.mutex);
            s.released = true;
        }
        s.changed.notify_all();
    }

    bool waitBegun() {
        State& s = state();
        std::unique_lock lock(s.mutex);
        return s.changed.wait_for(lock, std::chrono::seconds(30), [&] { return s.begun; });
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool begun = false;
        bool released = false;
    };
    // Never destroyed: a released step may still be leaving `hold` after the test has ended.
    static State& state() {
        static auto* s = new State;
        return *s;
    }
    static void hold() {
        State& s = state();
        std::unique_lock lock(s.mutex);
        s.begun = true;
        s.changed.notify_all();
        s.changed.wait(lock, [&] { return s.released; });
    }
};

// The step stays held until the test has its verdict, so a call that waited for the step would
// never return by then; the patience only keeps such a failure from hanging the run.
template <typename Result>
bool returnedWhileHeld(std::future<Result>& call) {
    return call.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
}

}  // namespace ovpn::testing
