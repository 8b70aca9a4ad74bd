// Scriptable tunnel service for tests: saved configurations, status sequences, completion
// delays, failures of save, load and start, provider replies and disconnect errors. Every
// completion and reply arrives through the main queue, after the scripted delay.
#pragma once

#include <deque>
#include <memory>
#include <vector>

#include "system/MainQueue.h"
#include "system/TunnelService.h"

namespace quorvi {

class TunnelConnectionDouble final : public TunnelConnection {
public:
    explicit TunnelConnectionDouble(MainQueue& queue) : queue_(queue) {}

    // How the extension answers each provider message.
    struct ProviderAnswer {
        enum class Kind { reply, silence, unsendable };
        Kind kind = Kind::reply;
        std::optional<std::string> bytes;  // for a reply: none is a reply without data
        std::chrono::milliseconds delay{0};
        Failure sendFailure{kTunnelServiceErrorDomain, kTunnelErrorConnectionFailed, "The message could not be sent."};
    };

    // Each status read takes the next scripted value; the last one stays.
    void setStatuses(std::vector<TunnelStatus> statuses) { statuses_.assign(statuses.begin(), statuses.end()); }
    void setStatus(TunnelStatus status) { setStatuses({status}); }

    // Scripts that replace the statuses when the tunnel is started or asked to stop.
    std::vector<TunnelStatus> statusesAfterStart{TunnelStatus::connecting};
    std::vector<TunnelStatus> statusesAfterStop{TunnelStatus::disconnected};
    std::optional<std::chrono::system_clock::time_point> connectedAt;
    std::optional<Failure> startFailure;
    ProviderAnswer providerAnswer;
    std::optional<Failure> lastDisconnectError;

    // What the application did.
    std::vector<nlohmann::json> starts;
    int stops = 0;
    mutable int statusReads = 0;
    std::vector<std::string> messages;
    int disconnectErrorFetches = 0;

    TunnelStatus status() const override;
    std::optional<std::chrono::system_clock::time_point> connectedDate() const override { return connectedAt; }
    Result<void> startTunnel(const nlohmann::json& options) override;
    void stopTunnel() override;
    Result<void> sendProviderMessage(const std::string& message, ResponseHandler onResponse) override;
    void fetchLastDisconnectError(std::function<void(std::optional<Failure>)> onDone) override;

private:
    MainQueue& queue_;
    mutable std::deque<TunnelStatus> statuses_{TunnelStatus::disconnected};
};

class TunnelServiceDouble;

class TunnelConfigurationDouble final : public TunnelConfiguration,
                                        public std::enable_shared_from_this<TunnelConfigurationDouble> {
public:
    TunnelConfigurationDouble(TunnelServiceDouble& service, MainQueue& queue) : service_(service), connection_(queue) {}

    int saves = 0;
    int loads = 0;

    void saveToPreferences(std::function<void(Result<void>)> onDone) override;
    void loadFromPreferences(std::function<void(Result<void>)> onDone) override;
    TunnelConnection& connection() override { return connection_; }
    TunnelConnectionDouble& connectionDouble() { return connection_; }

private:
    TunnelServiceDouble& service_;
    TunnelConnectionDouble connection_;
};

class TunnelServiceDouble final : public TunnelService {
public:
    explicit TunnelServiceDouble(MainQueue& queue) : queue_(queue) {}

    // The saved configurations, in the service's order; saving a new one appends it.
    std::vector<std::shared_ptr<TunnelConfigurationDouble>> saved;
    // Adds a saved configuration of a packet-tunnel extension.
    std::shared_ptr<TunnelConfigurationDouble> addSaved(std::optional<TunnelProtocol> protocol);

    std::optional<Failure> loadAllFailure;
    std::optional<Failure> saveFailure;
    std::optional<Failure> loadFailure;
    std::chrono::milliseconds completionDelay{0};
    int loadAllCalls = 0;

    void loadAllFromPreferences(std::function<void(Result<TunnelConfigurations>)> onDone) override;
    std::shared_ptr<TunnelConfiguration> makeConfiguration() override;

    // Delivers `work` on the main queue after the scripted delay.
    void deliver(std::function<void()> work);

private:
    MainQueue& queue_;
};

}  // namespace quorvi
