// The connection controller: owns the handle of the application's VPN configuration, the running
// connection set-up and system-extension activation, the connection status record and the
// activity log. Connect, disconnect, status refresh and provider messages change them.
//
// Every field lives on the main thread and is touched only there; the operations that wait are
// coroutines resumed on the main queue, so other requests run while one waits. Connection changes
// exclude each other by the flags alone: `setupTask_` (a set-up runs), `disconnectRunning_`,
// `activation_` (an activation is pending) and `setupID_` (a stale set-up changes nothing).
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/connection/StatusRecord.h"
#include "platform/profiles/Vault.h"
#include "platform/records/ActivityEntry.h"
#include "platform/records/VPNProfile.h"
#include "system/BundleInformation.h"
#include "system/MainQueue.h"
#include "system/Result.h"
#include "system/SystemExtensions.h"
#include "system/TunnelService.h"
#include "system/async/Cancellation.h"
#include "system/async/OneShot.h"
#include "system/async/Task.h"

namespace quorvi {

inline constexpr const char* kDefaultProviderID = "com.quorvi.vpn.tunnel";
inline constexpr std::size_t kActivityLogLimit = 300;

class VPNController final : public SystemExtensionRequestDelegate {
public:
    // The VPN configuration, or none when the application has not saved one.
    using Manager = std::shared_ptr<TunnelConfiguration>;
    // The credentials the page sent, every key of which reaches the extension.
    using ConnectCredentials = nlohmann::json::object_t;

    VPNController(MainQueue& queue, TunnelService& tunnels, SystemExtensions& extensions,
                  const BundleInformation& bundle, Vault& vault);
    VPNController(const VPNController&) = delete;
    VPNController& operator=(const VPNController&) = delete;

    // State and activity log. Entries are repaired to valid UTF-8: failure texts may quote
    // outside bytes, and the log goes out as JSON.
    void log(std::string_view message, bool error);
    Task<Result<Manager>> loadManager();
    bool useSystemExtension() const;
    const std::deque<ActivityEntry>& logs() const { return logs_; }
    const nlohmann::json& lastStatus() const { return lastStatus_.json(); }
    const std::string& providerID() const { return providerID_; }

    // Connection set-up: refuses while a connection change runs, else starts the set-up task and
    // returns before it has done anything.
    Result<void> connect(const VPNProfile& profile, std::string profileText, ConnectCredentials credentials,
                         bool reconnect, bool switchConnection);
    void finishSetup(const std::string& setupID);

    // System-extension activation.
    Task<Result<void>> activate();
    ReplacementAction actionForReplacingExtension(SystemExtensionRequest& request, const std::string& existingVersion,
                                                  const std::string& newVersion) override;
    void requestNeedsUserApproval(SystemExtensionRequest& request) override;
    void requestDidFinish(SystemExtensionRequest& request, int result) override;
    void requestDidFail(SystemExtensionRequest& request, const Failure& error) override;

    // Disconnect and stop.
    Task<Result<void>> disconnect();
    Task<Result<void>> stopAndWait(Manager manager, std::shared_ptr<Cancellation> cancellation);
    void cancelSetup();

    // The status record brought up to date from the tunnel service; never fails.
    Task<nlohmann::json> status();

    // Provider messages: a reply object, or none after at most one second.
    Task<std::optional<nlohmann::json::object_t>> providerRequest(TunnelConnection& session, std::string data);
    Task<std::optional<nlohmann::json::object_t>> fetchStats(TunnelConnection& session);
    Task<Result<void>> setReconnect(bool reconnect);

private:
    struct SetupRequest {
        VPNProfile profile;
        std::string profileText;
        ConnectCredentials credentials;
        bool reconnect;
        bool switchConnection;
    };

    Task<void> runSetup(std::string setupID, std::shared_ptr<Cancellation> cancellation, SetupRequest request);
    Task<Result<void>> setupSteps(const SetupRequest& request, std::shared_ptr<Cancellation> cancellation);
    Result<ConnectCredentials> completeCredentials(const VPNProfile& profile, ConnectCredentials credentials);
    // False when a connect or a disconnect happened while it waited: its remaining writes dropped.
    Task<bool> refreshFrom(Manager manager);
    // A set-up failure or an unexpected end: its text, repaired to valid UTF-8, becomes
    // `failureMessage_` and an error entry.
    void recordFailure(std::string_view description);

    MainQueue& queue_;
    TunnelService& tunnels_;
    SystemExtensions& extensions_;
    const BundleInformation& bundle_;
    Vault& vault_;

    Manager manager_;
    std::optional<OneShot<Result<void>>> activation_;
    std::shared_ptr<SystemExtensionRequest> activationRequest_;
    std::optional<CancellableTask> setupTask_;
    std::optional<std::string> setupID_;
    // From the start to the end of a disconnect, whichever way it ends.
    bool disconnectRunning_ = false;
    // Counts accepted connects and the starts and ends of disconnects; a status refresh that sees
    // it move while it waited drops what it read.
    std::uint64_t connectionChanges_ = 0;
    std::string lastPhase_;
    bool intentionalStop_ = false;
    std::string failureMessage_;
    std::deque<ActivityEntry> logs_;
    StatusRecord lastStatus_;
    const std::string providerID_;
};

}  // namespace quorvi
