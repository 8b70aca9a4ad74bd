/*
 * Builds the bridge and dispatches each request by name through a fixed table of member-function
 * pointers. create makes the vault before the connection controller, which is handed a reference
 * to it, then builds the profile store, and only installs the application icon once the bridge is
 * owned by a shared_ptr. handle walks the table and awaits the first entry whose name equals the
 * method.
 */
#include "platform/bridge/PlatformBridge.h"

#include "platform/records/AppFailure.h"

namespace quorvi {
namespace {

// The failure handle returns when no table entry's name matches.
constexpr const char* kUnsupportedCommand = "Unsupported native command.";

}  // namespace

// In the order in which names are compared.
const PlatformBridge::MethodEntry PlatformBridge::kMethods[] = {
    {"prepareQuit", &PlatformBridge::prepareQuit},
    {"snapshot", &PlatformBridge::snapshotMethod},
    {"checkForUpdates", &PlatformBridge::checkForUpdates},
    {"setUpdatePreferences", &PlatformBridge::setUpdatePreferences},
    {"chooseProfile", &PlatformBridge::chooseProfile},
    {"commitImport", &PlatformBridge::commitImport},
    {"cancelImport", &PlatformBridge::cancelImport},
    {"renameProfile", &PlatformBridge::renameProfile},
    {"removeProfile", &PlatformBridge::removeProfile},
    {"connect", &PlatformBridge::connect},
    {"disconnect", &PlatformBridge::disconnect},
    {"setPreferences", &PlatformBridge::setPreferences},
    {"exportDiagnostics", &PlatformBridge::exportDiagnostics},
    {"showLicenses", &PlatformBridge::showLicenses},
    {"savedSignIn", &PlatformBridge::savedSignIn},
};

// Members are initialised in declaration order, with prompts_ built from the services parameter.
// updates_ stays empty until updates() is first called.
PlatformBridge::PlatformBridge(const PlatformServices& services, std::unique_ptr<Vault> vault,
                               std::unique_ptr<VPNController> vpn, ProfileStore store)
    : services_(services),
      vault_(std::move(vault)),
      vpn_(std::move(vpn)),
      store_(std::move(store)),
      prompts_(services.queue, services.alerts, services.panels, services.defaults, services.resources,
               services.workspace, services.application) {}

// The bridge must be owned by a shared_ptr because updates() captures weak_from_this() for its
// prepare action. If the store fails, the vault and controller made here are destroyed on return.
Result<std::shared_ptr<PlatformBridge>> PlatformBridge::create(const PlatformServices& services) {
    auto vault = std::make_unique<Vault>(services.keychain);
    auto vpn = std::make_unique<VPNController>(services.queue, services.tunnels, services.extensions, services.bundle,
                                               *vault);
    // A notice about an unreadable defaults store goes to the controller's log before the store is
    // created, so it appears in the first snapshot's logs.
    if (auto notice = services.defaults.unreadableNotice()) vpn->log(*notice, true);
    auto store = ProfileStore::create(services.keychain);
    if (!store) return store.failure();
    auto bridge = std::make_shared<PlatformBridge>(services, std::move(vault), std::move(vpn), std::move(*store));
    bridge->prompts_.installApplicationIcon();
    return bridge;
}

Task<Result<nlohmann::json>> PlatformBridge::handle(std::string method, nlohmann::json params) {
    for (const auto& entry : kMethods) {
        // method and params are taken by value so they live in the coroutine frame. The reference
        // passed to the method therefore stays valid across its suspensions, and the comparison is
        // exact and case-sensitive.
        if (method == entry.name) co_return co_await (this->*entry.run)(params);
    }
    co_return AppFailure(kUnsupportedCommand);
}

}  // namespace quorvi
