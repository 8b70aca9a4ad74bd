// "setPreferences": each known key applied in turn, then the settings file written once.
#include "platform/bridge/ParameterReaders.h"
#include "platform/bridge/PlatformBridge.h"
#include "system/async/OneShot.h"

namespace quorvi {

Task<Result<void>> PlatformBridge::setLaunchAtLogin(bool launchAtLogin) {
    // Asked whatever the login item's current state: the stored preference is what the user sees.
    if (launchAtLogin) co_return services_.loginItems.registerMainApp();
    co_return co_await completionOf<Result<void>>(
        services_.queue, [&](auto done) { services_.loginItems.unregisterMainApp(std::move(done)); });
}

Task<Result<nlohmann::json>> PlatformBridge::setPreferences(const nlohmann::json& params) {
    const auto read = readSetPreferencesParams(params);
    if (read.appearance) store_.preferences().appearance = *read.appearance;
    if (read.connectionAnimation) store_.preferences().connectionAnimation = read.connectionAnimation;
    // Values set before a failure stay in memory and reach the file with the next save.
    if (read.reconnect) {
        if (auto told = co_await vpn_->setReconnect(*read.reconnect); !told) co_return told.failure();
        store_.preferences().reconnect = *read.reconnect;
    }
    if (read.launchAtLogin) {
        if (auto changed = co_await setLaunchAtLogin(*read.launchAtLogin); !changed) co_return changed.failure();
        store_.preferences().launchAtLogin = *read.launchAtLogin;
    }
    if (auto saved = store_.save(); !saved) co_return saved.failure();
    co_return nlohmann::json(true);
}

}  // namespace quorvi
