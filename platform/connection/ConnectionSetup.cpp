// Connect and the set-up task it starts: deal with a tunnel that is already active, activate the
// extension, write, save and reload the VPN configuration, complete the credentials and start the
// tunnel. Progress and outcome reach the user only through the status record and the log.
#include "platform/connection/VPNController.h"

#include "platform/connection/ConnectionStatus.h"
#include "platform/records/AppFailure.h"
#include "platform/wording/SystemWording.h"
#include "system/Uuid.h"

namespace quorvi {

namespace {

constexpr const char* kChangeInProgressText = "A connection change is already in progress.";
constexpr const char* kDisconnectFirstText = "Disconnect the current VPN before starting another connection.";
constexpr const char* kPreparingConnectionText = "Preparing the VPN connection\u2026";
constexpr const char* kPreparingExtensionText = "Preparing the VPN extension\u2026";
constexpr const char* kContactingServerText = "Contacting the VPN server\u2026";
constexpr const char* kConfigurationName = "Quorvi VPN";

}  // namespace

Result<void> VPNController::connect(const VPNProfile& profile, std::string profileText, ConnectCredentials credentials,
                                    bool reconnect, bool switchConnection) {
    if (disconnectRunning_ || setupTask_) return AppFailure(kChangeInProgressText);
    auto setupID = randomUUID();
    if (!setupID) return setupID.failure();

    setupID_ = *setupID;
    ++connectionChanges_;
    intentionalStop_ = false;
    failureMessage_.clear();
    lastStatus_.beginConnecting(profile.id, kPreparingConnectionText);
    lastStatus_.forgetTunnelAddress();
    log("Connection setup started.", false);

    CancellableTask task;
    setupTask_ = task;
    task.start(queue_, runSetup(*setupID, task.cancellation(),
                                SetupRequest{profile, std::move(profileText), std::move(credentials), reconnect,
                                             switchConnection}));
    return {};
}

Task<void> VPNController::runSetup(std::string setupID, std::shared_ptr<Cancellation> cancellation,
                                   SetupRequest request) {
    Result<void> outcome = co_await setupSteps(request, cancellation);
    // A cancelled or superseded set-up reports nothing: the status now belongs to whoever
    // cancelled it, or to the newer set-up.
    if (!outcome && setupID_ == setupID && !cancellation->cancelled()) {
        recordFailure(outcome.failure().description);
        lastStatus_.showFailure(failureMessage_);
    }
    finishSetup(setupID);
}

Task<Result<void>> VPNController::setupSteps(const SetupRequest& request, std::shared_ptr<Cancellation> cancellation) {
    if (cancellation->cancelled()) co_return cancellationFailure();

    auto current = co_await loadManager();
    if (!current) co_return current.failure();
    if (*current && isActive((*current)->connection().status())) {
        // Whichever profile it carries: the same profile is restarted, never silently kept.
        if (!request.switchConnection) co_return AppFailure(kDisconnectFirstText);
        auto stopped = co_await stopAndWait(*current, cancellation);
        if (!stopped) co_return stopped.failure();
    }
    if (cancellation->cancelled()) co_return cancellationFailure();

    intentionalStop_ = false;
    lastStatus_.setMessage(kPreparingExtensionText);
    auto activated = co_await activate();
    if (!activated) co_return activated.failure();
    if (cancellation->cancelled()) co_return cancellationFailure();

    auto found = co_await loadManager();
    if (!found) co_return found.failure();
    Manager configuration = *found ? *found : tunnels_.makeConfiguration();
    if (cancellation->cancelled()) co_return cancellationFailure();

    TunnelProtocol protocol;
    protocol.providerBundleIdentifier = providerID_;
    protocol.serverAddress = request.profile.host;
    protocol.disconnectOnSleep = false;
    protocol.providerConfiguration = nlohmann::json{{"profileId", request.profile.id}};
    configuration->protocolConfiguration = std::move(protocol);
    configuration->localizedDescription = kConfigurationName;
    configuration->enabled = true;
    configuration->onDemandEnabled = false;
    lastStatus_.setMessage(systemWording().authorizingConfigurationText);

    auto saved = co_await completionOf<Result<void>>(
        queue_, [&](auto done) { configuration->saveToPreferences(std::move(done)); });
    if (!saved) co_return saved.failure();
    if (cancellation->cancelled()) co_return cancellationFailure();
    auto loaded = co_await completionOf<Result<void>>(
        queue_, [&](auto done) { configuration->loadFromPreferences(std::move(done)); });
    if (!loaded) co_return loaded.failure();
    if (cancellation->cancelled()) co_return cancellationFailure();
    manager_ = configuration;

    auto credentials = completeCredentials(request.profile, request.credentials);
    if (!credentials) co_return credentials.failure();
    // The start options carry the profile text and the credentials: they go to the extension
    // and nowhere else (never into the log or the status).
    const nlohmann::json options = {
        {"config", request.profileText}, {"credentials", *credentials}, {"reconnect", request.reconnect}};
    if (cancellation->cancelled()) co_return cancellationFailure();
    auto started = configuration->connection().startTunnel(options);
    if (!started) co_return started.failure();

    lastStatus_.beginConnecting(request.profile.id, kContactingServerText);
    lastPhase_ = phase::connecting;
    log("Connection requested.", false);
    co_return Result<void>{};
}

}  // namespace quorvi
