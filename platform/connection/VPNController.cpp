/*
 * Builds the controller and holds its shared helpers: the bounded activity log, the recorded
 * failure text, bundle flags, the look-up of the application's tunnel configuration and the end of
 * a set-up by its identifier.
 */
#include "platform/connection/VPNController.h"

#include "platform/connection/ConnectionStatus.h"
#include "platform/records/Clock.h"
#include "system/Utf8.h"

namespace quorvi {

namespace {

std::string providerIDFrom(const BundleInformation& bundle) {
    auto value = bundle.value("QVProviderBundleIdentifier");
    // A missing or non-string bundle value falls back to kDefaultProviderID.
    return value && value->is_string() ? value->get<std::string>() : kDefaultProviderID;
}

}  // namespace

VPNController::VPNController(MainQueue& queue, TunnelService& tunnels, SystemExtensions& extensions,
                             const BundleInformation& bundle, Vault& vault)
    : queue_(queue),
      tunnels_(tunnels),
      extensions_(extensions),
      bundle_(bundle),
      vault_(vault),
      lastPhase_(phase::disconnected),
      lastStatus_(now()),
      providerID_(providerIDFrom(bundle)) {}

void VPNController::log(std::string_view message, bool error) {
    logs_.push_back(ActivityEntry{now(), error ? "error" : "info", repairedUTF8(message)});
    while (logs_.size() > kActivityLogLimit) logs_.pop_front();
}

void VPNController::recordFailure(std::string_view description) {
    failureMessage_ = repairedUTF8(description);
    log(failureMessage_, true);
}

bool VPNController::useSystemExtension() const {
    auto value = bundle_.value("QVUseSystemExtension");
    // Only a boolean true turns it on; a missing key or the string "true" leaves it off.
    return value && value->is_boolean() && value->get<bool>();
}

Task<Result<VPNController::Manager>> VPNController::loadManager() {
    // A cached configuration is returned without asking the tunnel service again.
    if (manager_) co_return manager_;
    auto all = co_await completionOf<Result<TunnelConfigurations>>(
        queue_, [this](auto done) { tunnels_.loadAllFromPreferences(std::move(done)); });
    if (!all) co_return all.failure();
    for (const auto& configuration : *all) {
        if (!configuration || !configuration->protocolConfiguration) continue;
        const TunnelProtocol& protocol = *configuration->protocolConfiguration;
        // Entries without a protocol, of another kind or without a provider identifier are
        // skipped; the first whose identifier equals providerID_ is cached and returned.
        if (protocol.kind != TunnelProtocolKind::tunnelProvider || !protocol.providerBundleIdentifier) continue;
        if (*protocol.providerBundleIdentifier == providerID_) {
            manager_ = configuration;
            co_return configuration;
        }
    }
    // Nothing matched: nothing is cached, so the next look-up asks the service again.
    co_return Manager{};
}

void VPNController::finishSetup(const std::string& setupID) {
    // A finish from an older set-up whose identifier no longer matches leaves the current set-up's
    // state alone.
    if (setupID_ != setupID) return;
    setupID_.reset();
    setupTask_.reset();
}

}  // namespace quorvi
