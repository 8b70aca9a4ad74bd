// Messages to the running packet-tunnel extension: the statistics request of every status refresh
// and the changed reconnect preference. An extension that does not answer holds nobody up for
// more than one second.
#include "platform/connection/VPNController.h"

#include "platform/records/AppFailure.h"
#include "platform/records/JSONCoding.h"

namespace quorvi {

namespace {

constexpr const char* kReconnectUnreachableText =
    "The reconnect setting could not reach the VPN. Try again after the connection is ready.";
constexpr std::chrono::milliseconds kReplyTimeout{1000};

using Reply = std::optional<nlohmann::json::object_t>;

Reply replyObject(const std::optional<std::string>& bytes) {
    if (!bytes) return std::nullopt;
    auto parsed = parseJSON(*bytes);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    return parsed->get<nlohmann::json::object_t>();
}

}  // namespace

Task<Reply> VPNController::providerRequest(TunnelConnection& session, std::string data) {
    // The reply, a send failure and the time-out race to complete it; the first one wins.
    OneShot<Reply> outcome(queue_);
    MainQueue& queue = queue_;
    auto sent = session.sendProviderMessage(data, [&queue, outcome](std::optional<std::string> bytes) {
        queue.post([outcome, bytes = std::move(bytes)] { outcome.complete(replyObject(bytes)); });
    });
    if (!sent) outcome.complete(std::nullopt);
    queue_.postAfter(kReplyTimeout, [outcome] { outcome.complete(std::nullopt); });
    co_return co_await outcome;
}

Task<Reply> VPNController::fetchStats(TunnelConnection& session) {
    return providerRequest(session, "stats");
}

Task<Result<void>> VPNController::setReconnect(bool reconnect) {
    auto found = co_await loadManager();
    if (!found) co_return found.failure();
    // Without a running tunnel the preference reaches the extension with the next start options.
    if (!*found) co_return Result<void>{};
    TunnelConnection& session = (*found)->connection();
    const TunnelStatus status = session.status();
    if (status != TunnelStatus::connecting && status != TunnelStatus::connected && status != TunnelStatus::reasserting)
        co_return Result<void>{};

    auto message = encodeJSON({{"reconnect", reconnect}});
    if (!message) co_return message.failure();
    Reply reply = co_await providerRequest(session, *message);
    if (reply) {
        auto echoed = reply->find("reconnect");
        if (echoed != reply->end() && echoed->second.is_boolean() && echoed->second.get<bool>() == reconnect)
            co_return Result<void>{};
    }
    co_return AppFailure(kReconnectUnreachableText);
}

}  // namespace quorvi
