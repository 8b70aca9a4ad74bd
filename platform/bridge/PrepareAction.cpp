// The update coordinator, created on first use, and the prepare action it runs before an update
// relaunches the application: disconnecting the VPN.
#include "platform/bridge/PlatformBridge.h"
#include "platform/records/AppFailure.h"

namespace quorvi {
namespace {

constexpr const char* kShuttingDown = "The app is shutting down.";

// Refers to the bridge weakly: the coordinator must not keep the platform layer alive.
Task<Result<void>> disconnectBeforeRelaunch(std::weak_ptr<PlatformBridge> weak) {
    auto bridge = weak.lock();
    if (!bridge) co_return AppFailure(kShuttingDown);
    co_return co_await bridge->vpn().disconnect();
}

}  // namespace

UpdateController& PlatformBridge::updates() {
    if (!updates_) {
        updates_ = UpdateController::create(services_.queue, services_.updates, services_.alerts, services_.application,
                                            [weak = weak_from_this()] { return disconnectBeforeRelaunch(weak); });
    }
    return *updates_;
}

}  // namespace quorvi
