#include "ovpn/StoppableWork.h"

#include <atomic>
#include <cstdlib>
#include <list>
#include <thread>
#include <vector>

#include <openssl/crypto.h>

#include "ovpn/StoppableWorkSeam.h"

namespace ovpn::stoppable {
namespace {

struct Step {
    std::thread thread;
    std::unique_ptr<InitProcess::Init> init;
    bool ended = false;
};

struct Tally {
    std::mutex mutex;
    std::list<Step> steps;  // started and not yet joined
    std::atomic<void (*)()> startHook{nullptr};
};

// Never destroyed: a step may end while the process's statics are being destroyed.
Tally& tally() {
    static auto* state = new Tally;
    return *state;
}

// Joins the steps taken out of the tally, then lets their Inits go.
void joinAll(std::list<Step>& steps) {
    for (Step& step : steps) {
        if (step.thread.joinable()) step.thread.join();
    }
    steps.clear();
}

std::list<Step> takeSteps(bool endedOnly) {
    auto& t = tally();
    std::lock_guard lock(t.mutex);
    std::list<Step> taken;
    for (auto it = t.steps.begin(); it != t.steps.end();) {
        const auto next = std::next(it);
        if (!endedOnly || it->ended) taken.splice(taken.end(), t.steps, it);
        it = next;
    }
    return taken;
}

void joinRunningSteps() {
    auto steps = takeSteps(false);
    joinAll(steps);
}

}  // namespace

void launch(std::function<void(const InitProcess::Init&)> body) {
    static const bool registered = [] {
        // OpenSSL registers its clean-up at its first initialisation; handlers run in reverse
        // order, so one registered after it runs before it, while every step can still finish.
        OPENSSL_init_crypto(0, nullptr);
        return std::atexit(joinRunningSteps) == 0;
    }();
    (void)registered;
    // Steps that have ended are only exiting: joining them costs nothing worth waiting for.
    auto ended = takeSteps(true);
    joinAll(ended);

    auto& t = tally();
    std::lock_guard lock(t.mutex);
    Step& step = t.steps.emplace_back();
    step.init = std::make_unique<InitProcess::Init>();
    try {
        step.thread = std::thread([&t, &step, init = step.init.get(), body = std::move(body)] {
            body(*init);
            std::lock_guard ending(t.mutex);
            step.ended = true;
        });
    } catch (...) {
        t.steps.pop_back();
        throw;
    }
}

void atStepStart() {
    if (const auto hook = tally().startHook.load()) hook();
}

void setStepStartHook(void (*hook)()) { tally().startHook = hook; }

}  // namespace ovpn::stoppable
