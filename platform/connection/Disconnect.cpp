// Stopping what a connect started: the user's disconnect, the stop that waits for the tunnel to
// end (also used by a switching set-up), and abandoning a running set-up.
#include "platform/connection/VPNController.h"

#include "platform/connection/ConnectionStatus.h"
#include "platform/records/AppFailure.h"
#include "system/async/Delay.h"

namespace quorvi {

namespace {

constexpr const char* kChangeInProgressText = "A connection change is already in progress.";
constexpr const char* kStopTimedOutText = "The VPN did not finish disconnecting. Try again after it stops.";
constexpr std::chrono::milliseconds kStopPollInterval{100};
constexpr int kStopPollLimit = 100;

// Holds a flag set for as long as it lives. Kept in a coroutine's frame it clears the flag on
// every way out: each return, and the frame's destruction while it waits.
class FlagHeld {
public:
    explicit FlagHeld(bool& flag) : flag_(flag) { flag_ = true; }
    FlagHeld(const FlagHeld&) = delete;
    FlagHeld& operator=(const FlagHeld&) = delete;
    ~FlagHeld() { flag_ = false; }

private:
    bool& flag_;
};

}  // namespace

Task<Result<void>> VPNController::stopAndWait(Manager manager, std::shared_ptr<Cancellation> cancellation) {
    intentionalStop_ = true;
    TunnelConnection& connection = manager->connection();
    connection.stopTunnel();
    for (int waits = 0;;) {
        const TunnelStatus status = connection.status();
        if (status == TunnelStatus::disconnected || status == TunnelStatus::invalid) co_return Result<void>{};
        auto waited = co_await delay(queue_, kStopPollInterval, cancellation);
        if (!waited) co_return waited.failure();
        if (++waits == kStopPollLimit) co_return AppFailure(kStopTimedOutText);
    }
}

void VPNController::cancelSetup() {
    setupID_.reset();
    if (auto task = std::exchange(setupTask_, std::nullopt)) task->cancel();
    if (auto request = std::exchange(activationRequest_, nullptr)) request->setDelegate(nullptr);
    if (auto waiting = std::exchange(activation_, std::nullopt)) waiting->complete(cancellationFailure());
}

Task<Result<void>> VPNController::disconnect() {
    if (disconnectRunning_) co_return AppFailure(kChangeInProgressText);
    const FlagHeld running(disconnectRunning_);
    ++connectionChanges_;
    cancelSetup();
    intentionalStop_ = true;
    lastStatus_.setPhase(phase::disconnecting);

    auto found = co_await loadManager();
    if (!found) co_return found.failure();
    if (*found) {
        auto stopped = co_await stopAndWait(*found, nullptr);
        if (!stopped) co_return stopped.failure();
    }

    ++connectionChanges_;
    lastStatus_.setPhase(phase::disconnected);
    lastStatus_.setMessage("");
    failureMessage_.clear();
    lastPhase_ = phase::disconnected;
    log("VPN disconnected.", false);
    co_return Result<void>{};
}

}  // namespace quorvi
