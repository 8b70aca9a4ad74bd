// The platform layer's single object: it owns the profile library, the connection controller,
// the prompts and the update coordinator, and its dispatcher turns each request's method and
// params into calls on them.
//
// Main thread only. Methods wait at their asynchronous steps (alerts, panels, status refresh,
// disconnect, login items) while other requests run; there are no locks here, the guards against
// overlapping connection changes are the connection controller's flags.
#pragma once

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/bridge/PlatformServices.h"
#include "platform/connection/VPNController.h"
#include "platform/profiles/ProfileStore.h"
#include "platform/prompts/Prompts.h"
#include "platform/updates/UpdateController.h"
#include "system/Result.h"
#include "system/async/Task.h"

namespace quorvi {

inline constexpr const char* kFallbackVersion = "0.1.3";

class PlatformBridge final : public std::enable_shared_from_this<PlatformBridge> {
public:
    // Creates the connection controller, then the profile store (which reads the settings file
    // and may fail: then nothing is kept), then installs the application icon. The update
    // coordinator waits for the first method that consults it.
    static Result<std::shared_ptr<PlatformBridge>> create(const PlatformServices& services);

    // Runs the method named exactly `method`; "Unsupported native command." for any other name.
    Task<Result<nlohmann::json>> handle(std::string method, nlohmann::json params);

    // The `Snapshot`: profiles, preferences, status, logs, platform, version, engineReady, updates.
    Task<Result<nlohmann::json>> snapshot();

    VPNController& vpn() { return *vpn_; }

    PlatformBridge(const PlatformServices& services, std::unique_ptr<Vault> vault,
                   std::unique_ptr<VPNController> vpn, ProfileStore store);

private:
    using Method = Task<Result<nlohmann::json>> (PlatformBridge::*)(const nlohmann::json& params);
    struct MethodEntry {
        const char* name;
        Method run;
    };
    static const MethodEntry kMethods[];

    // Created on first use, with the prepare action that disconnects before an update relaunches.
    UpdateController& updates();

    Task<Result<nlohmann::json>> prepareQuit(const nlohmann::json& params);
    Task<Result<nlohmann::json>> snapshotMethod(const nlohmann::json& params);
    Task<Result<nlohmann::json>> checkForUpdates(const nlohmann::json& params);
    Task<Result<nlohmann::json>> setUpdatePreferences(const nlohmann::json& params);
    Task<Result<nlohmann::json>> chooseProfile(const nlohmann::json& params);
    Task<Result<nlohmann::json>> commitImport(const nlohmann::json& params);
    Task<Result<nlohmann::json>> cancelImport(const nlohmann::json& params);
    Task<Result<nlohmann::json>> renameProfile(const nlohmann::json& params);
    Task<Result<nlohmann::json>> removeProfile(const nlohmann::json& params);
    Task<Result<nlohmann::json>> connect(const nlohmann::json& params);
    Task<Result<nlohmann::json>> disconnect(const nlohmann::json& params);
    Task<Result<nlohmann::json>> setPreferences(const nlohmann::json& params);
    Task<Result<nlohmann::json>> exportDiagnostics(const nlohmann::json& params);
    Task<Result<nlohmann::json>> showLicenses(const nlohmann::json& params);
    Task<Result<nlohmann::json>> savedSignIn(const nlohmann::json& params);
    Result<void> takeSavedPassword(const std::string& profileId, nlohmann::json::object_t& credentials);

    Task<Result<void>> setLaunchAtLogin(bool launchAtLogin);

    PlatformServices services_;
    std::unique_ptr<Vault> vault_;
    std::unique_ptr<VPNController> vpn_;
    ProfileStore store_;
    Prompts prompts_;
    std::shared_ptr<UpdateController> updates_;
};

}  // namespace quorvi
