// "connect" and "disconnect".
#include <algorithm>

#include "platform/bridge/ParameterReaders.h"
#include "platform/bridge/PlatformBridge.h"
#include "platform/records/AppFailure.h"

namespace quorvi {
namespace {

// Returned by connect while the update coordinator reports an installation, before any parameter
// is read.
constexpr const char* kRestartingForUpdate = "The app is restarting to install an update.";
constexpr const char* kProfileNotFound = "Profile not found.";

}  // namespace

// The steps run in a fixed order: refuse during an update install, read params, find the profile
// by id, copy it, await privacy consent, load its text, optionally take the saved password, then
// start the controller. The answer true means only that the set-up task started; its outcome
// reaches the user through the status and log.
Task<Result<nlohmann::json>> PlatformBridge::connect(const nlohmann::json& params) {
    if (updates().isInstalling()) co_return AppFailure(kRestartingForUpdate);
    auto read = readConnectParams(params);
    if (!read) co_return read.failure();
    const auto& profiles = store_.profiles();
    auto found = std::find_if(profiles.begin(), profiles.end(),
                              [&](const VPNProfile& profile) { return profile.id == read->profileId; });
    if (found == profiles.end()) co_return AppFailure(kProfileNotFound);
    // A copy: the list may change while the consent alert is open.
    const VPNProfile profile = *found;
    // Consent is awaited before the profile text is read, so a refusal leaves the store untouched.
    if (auto consent = co_await prompts_.ensurePrivacyConsent(); !consent) co_return consent.failure();
    auto text = store_.loadContent(profile.id);
    if (!text) co_return text.failure();
    if (read->forgetSavedPassword) {
        // This must run before vpn_->connect so that the saved password is already placed in
        // read->credentials. A failed keyring save refuses the connect.
        if (auto taken = takeSavedPassword(profile.id, read->credentials); !taken) co_return taken.failure();
    }
    // The controller refuses with "A connection change is already in progress." while a disconnect
    // or another set-up is running.
    auto started = vpn_->connect(profile, std::move(*text), std::move(read->credentials),
                                 store_.preferences().reconnect, read->switchConnection);
    if (!started) co_return started.failure();
    co_return nlohmann::json(true);
}

Task<Result<nlohmann::json>> PlatformBridge::disconnect(const nlohmann::json&) {
    // Awaits the controller's disconnect and ignores params.
    if (auto stopped = co_await vpn_->disconnect(); !stopped) co_return stopped.failure();
    co_return nlohmann::json(true);
}

}  // namespace quorvi
