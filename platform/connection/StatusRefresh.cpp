// Bringing the status record up to date from the tunnel service. Nothing pushes the tunnel's
// state: the record follows the system only when a snapshot asks for it.
#include "platform/connection/VPNController.h"

#include "engine/EngineError.h"
#include "platform/connection/ConnectionStatus.h"
#include "platform/records/Clock.h"

namespace quorvi {

namespace {

constexpr const char* kConfigurationUnavailableText = "VPN configuration is unavailable. Connect to authorize it.";
constexpr const char* kUnexpectedEndText =
    "The VPN connection ended unexpectedly. Check the server, profile, and your internet connection.";

nlohmann::json profileIdOf(const TunnelConfiguration& configuration) {
    const auto& protocol = configuration.protocolConfiguration;
    if (!protocol || protocol->kind != TunnelProtocolKind::tunnelProvider || !protocol->providerConfiguration)
        return nullptr;
    const nlohmann::json& settings = *protocol->providerConfiguration;
    auto found = settings.is_object() ? settings.find("profileId") : settings.end();
    return found != settings.end() ? *found : nlohmann::json(nullptr);
}

}  // namespace

Task<nlohmann::json> VPNController::status() {
    // While a set-up runs its own progress is the truth; the system would only show the stop of
    // a switched tunnel or a stale state.
    if (setupID_) {
        lastStatus_.setTimestamp(now());
        co_return lastStatus_.json();
    }
    const std::uint64_t changes = connectionChanges_;
    auto found = co_await loadManager();
    // What this refresh read before a connect or a disconnect is stale: the record is theirs now.
    if (connectionChanges_ != changes) co_return lastStatus_.json();
    if (!found) lastStatus_.setMessage(kConfigurationUnavailableText);
    else if (*found && !co_await refreshFrom(*found)) co_return lastStatus_.json();

    // While connected only a statistics reply moves the timestamp: the page derives its rates
    // from the counters' change over the timestamp's change.
    if (!lastStatus_.showsConnected()) lastStatus_.setTimestamp(now());
    co_return lastStatus_.json();
}

Task<bool> VPNController::refreshFrom(Manager manager) {
    const std::uint64_t changes = connectionChanges_;
    TunnelConnection& connection = manager->connection();
    const std::string current = phaseOf(connection.status());
    lastStatus_.setPhase(current);
    if (current == phase::connected) lastStatus_.setMessage("");
    lastStatus_.setProfileId(profileIdOf(*manager));
    if (auto connectedDate = connection.connectedDate()) lastStatus_.setConnectedAt(epochMilliseconds(*connectedDate));

    // The phase change is claimed before anything waits, so that a refresh overlapping this one
    // finds it handled: an end the application did not ask for is explained once, and each change
    // is logged once. Only the explanation of an end comes before its own entry.
    const bool changed = current != lastPhase_;
    const bool unexpectedEnd = changed && current == phase::disconnected && !intentionalStop_;
    lastPhase_ = current;
    const std::string changeEntry = "VPN state: " + current + ".";
    if (changed && !unexpectedEnd) log(changeEntry, false);

    if (current == phase::connected || current == phase::reconnecting) {
        auto stats = co_await fetchStats(connection);
        if (connectionChanges_ != changes) co_return false;
        if (stats) lastStatus_.mergeStatistics(std::move(*stats));
    }

    if (unexpectedEnd) {
        auto error = co_await completionOf<std::optional<Failure>>(
            queue_, [&](auto done) { connection.fetchLastDisconnectError(std::move(done)); });
        if (connectionChanges_ != changes) co_return false;
        if (error) recordFailure(error->domain == kEngineErrorDomain ? error->description : kUnexpectedEndText);
        log(changeEntry, false);
    }
    if (current == phase::disconnected && !failureMessage_.empty()) lastStatus_.showFailure(failureMessage_);
    co_return true;
}

}  // namespace quorvi
