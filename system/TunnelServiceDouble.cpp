/*
 * Implements the test doubles for the tunnel service, its configurations and their connections.
 * Status reads consume a scripted deque, starts and stops swap in new scripts, and counters and
 * vectors record what the application called. Completions of loadAll, save and load go through the
 * service's deliver, which posts them to the main queue after completionDelay when that is
 * positive. The connection posts provider replies and disconnect errors itself. Each configuration
 * keeps a reference to its service, so the service must outlive the configurations it makes.
 */
#include "system/TunnelServiceDouble.h"

#include <algorithm>

namespace quorvi {

TunnelStatus TunnelConnectionDouble::status() const {
    ++statusReads;
    // The front value is dropped only while more values follow. With the script {connecting,
    // connected}, reads give connecting, then connected on every later read.
    TunnelStatus current = statuses_.front();
    if (statuses_.size() > 1) statuses_.pop_front();
    return current;
}

Result<void> TunnelConnectionDouble::startTunnel(const nlohmann::json& options) {
    // A scripted failure returns before anything is recorded, so starts holds only accepted starts
    // and the status script is unchanged.
    if (startFailure) return *startFailure;
    starts.push_back(options);
    setStatuses(statusesAfterStart);
    return {};
}

void TunnelConnectionDouble::stopTunnel() {
    ++stops;
    setStatuses(statusesAfterStop);
}

Result<void> TunnelConnectionDouble::sendProviderMessage(const std::string& message, ResponseHandler onResponse) {
    // The message is recorded before the answer is chosen, so even an unsendable message appears
    // in messages.
    messages.push_back(message);
    switch (providerAnswer.kind) {
        case ProviderAnswer::Kind::unsendable:
            return providerAnswer.sendFailure;
        case ProviderAnswer::Kind::silence:
            return {};
        case ProviderAnswer::Kind::reply:
            // The reply bytes are copied into the posted task now, so a later change to
            // providerAnswer does not alter a reply already queued.
            queue_.postAfter(providerAnswer.delay, [onResponse, bytes = providerAnswer.bytes] { onResponse(bytes); });
            return {};
    }
    return {};
}

void TunnelConnectionDouble::fetchLastDisconnectError(std::function<void(std::optional<Failure>)> onDone) {
    ++disconnectErrorFetches;
    // The error is captured when the call is made, and this post ignores the service's
    // completionDelay.
    queue_.post([onDone, error = lastDisconnectError] { onDone(error); });
}

void TunnelConfigurationDouble::saveToPreferences(std::function<void(Result<void>)> onDone) {
    ++saves;
    Result<void> outcome = service_.saveFailure ? Result<void>(*service_.saveFailure) : Result<void>();
    if (outcome.ok()) {
        // Only a successful save adds the configuration, and only once, because a repeated save
        // finds the object by address. shared_from_this requires shared_ptr ownership, which
        // makeConfiguration and addSaved both give.
        auto found = std::find_if(service_.saved.begin(), service_.saved.end(), [this](const auto& c) { return c.get() == this; });
        if (found == service_.saved.end())
            service_.saved.push_back(shared_from_this());
    }
    service_.deliver([onDone, outcome] { onDone(outcome); });
}

void TunnelConfigurationDouble::loadFromPreferences(std::function<void(Result<void>)> onDone) {
    ++loads;
    Result<void> outcome = service_.loadFailure ? Result<void>(*service_.loadFailure) : Result<void>();
    service_.deliver([onDone, outcome] { onDone(outcome); });
}

std::shared_ptr<TunnelConfigurationDouble> TunnelServiceDouble::addSaved(std::optional<TunnelProtocol> protocol) {
    auto configuration = std::make_shared<TunnelConfigurationDouble>(*this, queue_);
    configuration->protocolConfiguration = std::move(protocol);
    configuration->enabled = true;
    saved.push_back(configuration);
    return configuration;
}

void TunnelServiceDouble::loadAllFromPreferences(std::function<void(Result<TunnelConfigurations>)> onDone) {
    ++loadAllCalls;
    Result<TunnelConfigurations> outcome =
        loadAllFailure ? Result<TunnelConfigurations>(*loadAllFailure) : TunnelConfigurations(saved.begin(), saved.end());
    deliver([onDone, outcome] { onDone(outcome); });
}

std::shared_ptr<TunnelConfiguration> TunnelServiceDouble::makeConfiguration() {
    return std::make_shared<TunnelConfigurationDouble>(*this, queue_);
}

void TunnelServiceDouble::deliver(std::function<void()> work) {
    if (completionDelay.count() > 0) queue_.postAfter(completionDelay, std::move(work));
    else queue_.post(std::move(work));
}

}  // namespace quorvi
