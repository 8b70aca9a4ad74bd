// "snapshot": everything the page and the shell show, gathered in one object.
#include "platform/bridge/PlatformBridge.h"
#include "platform/records/JSONCoding.h"

namespace quorvi {
namespace {

constexpr const char* kVersionKey = "CFBundleShortVersionString";
// The page follows the platform it runs on: on Linux it keeps the title strip of a window that
// draws its own title bar, and names the keyring, the tray and Ctrl shortcuts.
constexpr const char* kPlatform = "linux";

}  // namespace

Task<Result<nlohmann::json>> PlatformBridge::snapshot() {
    auto profiles = toJSONObject(store_.profiles());
    if (!profiles) co_return profiles.failure();
    auto preferences = toJSONObject(store_.preferences());
    if (!preferences) co_return preferences.failure();
    nlohmann::json status = co_await vpn_->status();
    // Read after the refresh, so that the entries it logged are included.
    auto logs = toJSONObject(vpn_->logs());
    if (!logs) co_return logs.failure();
    nlohmann::json version = kFallbackVersion;
    if (auto stored = services_.bundle.value(kVersionKey); stored && stored->is_string()) version = std::move(*stored);
    nlohmann::json updateState = updates().snapshot();
    co_return nlohmann::json{
        {"profiles", std::move(*profiles)},
        {"preferences", std::move(*preferences)},
        {"status", std::move(status)},
        {"logs", std::move(*logs)},
        {"platform", kPlatform},
        {"version", std::move(version)},
        {"engineReady", true},
        {"updates", std::move(updateState)},
    };
}

Task<Result<nlohmann::json>> PlatformBridge::snapshotMethod(const nlohmann::json&) {
    co_return co_await snapshot();
}

}  // namespace quorvi
