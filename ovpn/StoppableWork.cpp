#include "ovpn/StoppableWork.h"

#include <cstddef>
#include <atomic>
#include <cstdlib>

#include <openssl/crypto.h>

#include "ovpn/StoppableWorkSeam.h"

namespace ovpn::stoppable {
namespace {

struct Tally {
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t running = 0;
    std::atomic<void (*)()> startHook{nullptr};
};

// Never destroyed: a step may end while the process's statics are being destroyed.
Tally& tally() {
    static auto* state = new Tally;
    return *state;
}

void waitForRunningSteps() {
    auto& t = tally();
    std::unique_lock lock(t.mutex);
    t.changed.wait(lock, [&] { return t.running == 0; });
}

}  // namespace

void stepBegins() {
    static const bool registered = [] {
        // OpenSSL registers its clean-up at its first initialisation; handlers run in reverse
        // order, so one registered after it runs before it, while every step can still finish.
        OPENSSL_init_crypto(0, nullptr);
        return std::atexit(waitForRunningSteps) == 0;
    }();
    (void)registered;
    auto& t = tally();
    std::lock_guard lock(t.mutex);
    ++t.running;
}

void stepEnded() {
    auto& t = tally();
    {
        std::lock_guard lock(t.mutex);
        --t.running;
    }
    t.changed.notify_all();
}

void atStepStart() {
    if (const auto hook = tally().startHook.load()) hook();
}

void setStepStartHook(void (*hook)()) { tally().startHook = hook; }

}  // namespace ovpn::stoppable
