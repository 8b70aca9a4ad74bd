/*
 * Checks the connect set-up. connect only marks the status connecting and logs that the set-up
 * started; a later turn of the queue runs the set-up task. That task may activate the system
 * extension, stops an active tunnel only when switching, and writes, saves and reloads a
 * configuration when none is saved. It then starts the tunnel with the profile text, the
 * credentials and the reconnect flag. A failure at any step ends the set-up as an error with the
 * failure's own text, logged at error level, and a new connect is accepted afterwards. While a
 * set-up or a disconnect runs, another connect is refused and changes nothing. A disconnect
 * cancels a waiting set-up, and that set-up's later callbacks are ignored.
 */
#include "platform/tests/ControllerHarness.h"

namespace quorvi {
namespace {

using ConnectSetUp = ControllerTest;

// This text is shown as the message and logged once, when the extension needs the user's approval.
const std::string kApprovalText =
    "Waiting for approval of the VPN extension on this computer. You can cancel this connection below.";

TEST_F(ConnectSetUp, ConnectMarksTheStatusAndReturnsBeforeTheSetUpRuns) {
    auto& tunnel = savedTunnel(profileB.id, TunnelStatus::connected);
    // The refresh takes routeScope from this provider reply, so the status holds a value that
    // connect must keep.
    tunnel.providerAnswer.bytes = R"({"routeScope":"Default route requested","tunnelAddress":"10.8.0.2","bytesIn":5})";
    const nlohmann::json before = refresh();
    ASSERT_EQ(before["routeScope"], "Default route requested");
    const int lookUps = tunnels.loadAllCalls;

    // The third argument allows switching away from profileB's connected tunnel, but that stop
    // only happens when the set-up runs later.
    ASSERT_TRUE(connect(profileA, {}, true).ok());
    nlohmann::json expected = before;
    // update only overwrites the listed keys, so routeScope and timestamp keep their refreshed
    // values.
    expected.update({{"profileId", profileA.id}, {"phase", "connecting"}, {"message", "Preparing the VPN connection\u2026"},
                     {"bytesIn", 0}, {"bytesOut", 0}, {"connectedAt", nullptr}, {"tunnelAddress", ""}});
    EXPECT_EQ(vpn().lastStatus(), expected) << "routeScope and timestamp stay as they were";
    EXPECT_EQ(logLines().back(), "info: Connection setup started.");
    // connect does no look-up of its own: the set-up task does all work with the service.
    EXPECT_EQ(tunnels.loadAllCalls, lookUps);
    EXPECT_EQ(tunnel.stops, 0) << "the set-up task starts in a later turn";
    // The drain lets the scheduled set-up finish before the test ends.
    queue.drain();
}

TEST_F(ConnectSetUp, WithoutASavedConfigurationOneIsWrittenSavedReloadedCachedAndStarted) {
    ASSERT_TRUE(connect(profileA, {{"username", "ann"}, {"password", "pw"}}).ok());
    queue.drain();

    ASSERT_EQ(tunnels.saved.size(), 1u);
    auto& configuration = *tunnels.saved[0];
    TunnelProtocol expected;
    expected.providerBundleIdentifier = "com.quorvi.vpn.tunnel";
    expected.serverAddress = "a.example.com";
    expected.disconnectOnSleep = false;
    // The saved configuration carries only the profile id; the profile text travels in the start
    // options.
    expected.providerConfiguration = nlohmann::json{{"profileId", profileA.id}};
    EXPECT_EQ(configuration.protocolConfiguration, expected);
    EXPECT_EQ(configuration.localizedDescription, "Quorvi VPN");
    EXPECT_TRUE(configuration.enabled);
    EXPECT_FALSE(configuration.onDemandEnabled);
    // One save, then one reload, before the tunnel is started.
    EXPECT_EQ(configuration.saves, 1);
    EXPECT_EQ(configuration.loads, 1);

    auto& tunnel = configuration.connectionDouble();
    ASSERT_EQ(tunnel.starts.size(), 1u);
    EXPECT_EQ(tunnel.starts[0], (nlohmann::json{{"config", kProfileText},
                                                 {"credentials", {{"username", "ann"}, {"password", "pw"}}},
                                                 {"reconnect", true}}));

    EXPECT_EQ(vpn().lastStatus()["phase"], "connecting");
    EXPECT_EQ(vpn().lastStatus()["message"], "Contacting the VPN server\u2026");
    EXPECT_EQ(vpn().lastStatus()["profileId"], profileA.id);
    // Exactly two info lines: one from connect and one when the start is requested.
    EXPECT_EQ(logLines(), (std::vector<std::string>{"info: Connection setup started.", "info: Connection requested."}));

    const int lookUps = tunnels.loadAllCalls;
    refresh();
    // The refresh reuses the cached configuration and makes no new look-up.
    EXPECT_EQ(tunnels.loadAllCalls, lookUps) << "the saved configuration is cached";
    // An accepted connect shows the set-up released the guard when it ended.
    EXPECT_TRUE(connect(profileA).ok()) << "the set-up has ended";
}

TEST_F(ConnectSetUp, TheStartOptionsAreNeverLoggedNorShown) {
    ASSERT_TRUE(connect(profileA, {{"username", "ann"}, {"password", "s3cret"}}).ok());
    queue.drain();
    refresh();
    // Neither the status nor any log message may contain the password, and log messages may not
    // contain "remote" either.
    EXPECT_EQ(vpn().lastStatus().dump().find("s3cret"), std::string::npos);
    for (const auto& entry : vpn().logs()) {
        EXPECT_EQ(entry.message.find("s3cret"), std::string::npos);
        EXPECT_EQ(entry.message.find("remote"), std::string::npos);
    }
}

TEST_F(ConnectSetUp, AnActiveTunnelOfAnyProfileStopsOnlyWhenSwitching) {
    struct Case {
        const char* tunnelProfile;
        TunnelStatus status;
        bool switchConnection;
    };
    // A tunnel of either profile in connecting, connected, reasserting or disconnecting is stopped
    // only when the connect asks to switch; otherwise the set-up refuses.
    const Case cases[] = {
        {"same", TunnelStatus::connected, false},   {"same", TunnelStatus::connected, true},
        {"other", TunnelStatus::connecting, false}, {"other", TunnelStatus::reasserting, true},
        {"other", TunnelStatus::disconnecting, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.tunnelProfile) + " status " + std::to_string(int(c.status)) +
                     (c.switchConnection ? " switching" : " not switching"));
        // A fresh queue, service double and controller per case keep state from crossing cases.
        PlainMainQueue caseQueue;
        TunnelServiceDouble caseTunnels(caseQueue);
        VPNController controller(caseQueue, caseTunnels, extensions, bundle, vault);
        // "same" saves profileA's configuration, and "other" saves profileB's.
        auto configuration = caseTunnels.addSaved(ourProtocol(c.tunnelProfile == std::string("same") ? profileA.id : profileB.id));
        auto& tunnel = configuration->connectionDouble();
        tunnel.setStatus(c.status);
        // Once stopped, the tunnel reports disconnected on its second read, so the stop ends after
        // one wait.
        tunnel.statusesAfterStop = {TunnelStatus::disconnecting, TunnelStatus::disconnected};

        ASSERT_TRUE(controller.connect(profileA, kProfileText, {}, false, c.switchConnection).ok());
        caseQueue.drain();

        if (c.switchConnection) {
            EXPECT_EQ(tunnel.stops, 1);
            ASSERT_EQ(tunnel.starts.size(), 1u);
            EXPECT_EQ(controller.lastStatus()["message"], "Contacting the VPN server\u2026");
            // After the switch, the one saved configuration carries profileA's id even when it was
            // profileB's.
            EXPECT_EQ(configuration->protocolConfiguration->providerConfiguration, (nlohmann::json{{"profileId", profileA.id}}));
        } else {
            // Without switching, the tunnel is neither stopped nor started, and the refusal is
            // shown and logged as an error.
            EXPECT_EQ(tunnel.stops, 0);
            EXPECT_TRUE(tunnel.starts.empty());
            EXPECT_EQ(controller.lastStatus()["phase"], "error");
            EXPECT_EQ(controller.lastStatus()["message"], "Disconnect the current VPN before starting another connection.");
            EXPECT_EQ(controller.logs().back().level, "error");
            EXPECT_EQ(controller.logs().back().message, "Disconnect the current VPN before starting another connection.");
        }
    }
}

TEST_F(ConnectSetUp, AStopThatNeverEndsFailsTheSwitch) {
    auto& tunnel = savedTunnel(profileB.id, TunnelStatus::connected);
    // The stop never ends, so the switch fails with the disconnect's timeout text and no start
    // follows.
    tunnel.statusesAfterStop = {TunnelStatus::disconnecting};
    ASSERT_TRUE(connect(profileA, {}, true).ok());
    queue.drain();
    EXPECT_EQ(vpn().lastStatus()["phase"], "error");
    EXPECT_EQ(vpn().lastStatus()["message"], "The VPN did not finish disconnecting. Try again after it stops.");
    EXPECT_TRUE(tunnel.starts.empty());
}

TEST_F(ConnectSetUp, FailuresOfTheServiceEndTheSetUpAsAnErrorWithTheirOwnText) {
    // Each step names the one service call that fails in that pass.
    enum class Step { lookUp, save, reload, start };
    const Failure failure{kTunnelServiceErrorDomain, 5, "The service said no."};
    for (Step step : {Step::lookUp, Step::save, Step::reload, Step::start}) {
        SCOPED_TRACE(int(step));
        PlainMainQueue caseQueue;
        TunnelServiceDouble caseTunnels(caseQueue);
        VPNController controller(caseQueue, caseTunnels, extensions, bundle, vault);
        // A configuration is already saved, yet the save and reload steps still run and can fail.
        auto& tunnel = caseTunnels.addSaved(ourProtocol(profileA.id))->connectionDouble();
        if (step == Step::lookUp) caseTunnels.loadAllFailure = failure;
        if (step == Step::save) caseTunnels.saveFailure = failure;
        if (step == Step::reload) caseTunnels.loadFailure = failure;
        if (step == Step::start) tunnel.startFailure = failure;

        ASSERT_TRUE(controller.connect(profileA, kProfileText, {}, true, false).ok());
        caseQueue.drain();
        EXPECT_EQ(controller.lastStatus()["phase"], "error");
        EXPECT_EQ(controller.lastStatus()["message"], failure.description);
        EXPECT_EQ(controller.logs().back().message, failure.description);
        EXPECT_EQ(controller.logs().back().level, "error");
        // Even when the start itself fails, the double records no start.
        EXPECT_TRUE(tunnel.starts.empty());
        // A new connect is accepted, so the failed set-up released its guard.
        EXPECT_TRUE(controller.connect(profileA, kProfileText, {}, true, false).ok()) << "the failed set-up has ended";
        caseQueue.drain();
    }
}

TEST_F(ConnectSetUp, ConnectIsRefusedWhileAChangeRunsAndChangesNothing) {
    // A failed set-up leaves its text, then a disconnect that cannot finish keeps running.
    auto& tunnel = savedTunnel(profileA.id, TunnelStatus::disconnected);
    tunnel.startFailure = Failure{kTunnelServiceErrorDomain, 3, "The tunnel could not start."};
    ASSERT_TRUE(connect(profileA).ok());
    queue.drain();
    // The tunnel now reports connected, with a stop that never finishes, so the disconnect
    // launched below keeps waiting.
    tunnel.setStatus(TunnelStatus::connected);
    tunnel.statusesAfterStop = {TunnelStatus::disconnecting};
    auto disconnected = launch(vpn().disconnect());
    // After 500 ms the disconnect is still parked between its reads, holding the guard.
    queue.advance(std::chrono::milliseconds(500));

    const nlohmann::json status = vpn().lastStatus();
    const auto lines = logLines();
    auto refused = connect(profileB);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.failure().description, "A connection change is already in progress.");
    // A refused connect changes neither the status nor the logs.
    EXPECT_EQ(vpn().lastStatus(), status);
    EXPECT_EQ(logLines(), lines);

    queue.drain();
    // The drain runs the disconnect to its timeout, and it fails.
    ASSERT_FALSE((*disconnected)->ok());
    tunnel.setStatus(TunnelStatus::disconnected);
    nlohmann::json after = refresh();
    // The refused connect did not clear the earlier failure, so the refresh still shows it.
    EXPECT_EQ(after["phase"], "error") << "the refused connect did not clear the failure text";
    EXPECT_EQ(after["message"], "The tunnel could not start.");

    // And while another set-up runs (it waits for the extension's approval here).
    bundle.keys["QVUseSystemExtension"] = true;
    ASSERT_TRUE(connect(profileA).ok());
    queue.drain();
    const nlohmann::json during = vpn().lastStatus();
    const auto linesDuring = logLines();
    auto second = connect(profileB);
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.failure().description, "A connection change is already in progress.");
    EXPECT_EQ(vpn().lastStatus(), during);
    EXPECT_EQ(logLines(), linesDuring);
    // Finishing the activation lets the waiting set-up complete, so the drain ends.
    extensions.finish(0, kSystemExtensionCompleted);
    queue.drain();
}

TEST_F(ConnectSetUp, ApprovalIsShownAndLoggedThenTheSetUpContinues) {
    bundle.keys["QVUseSystemExtension"] = true;
    // Each tunnel service call now completes 10 ms after it is made, so the steps between calls
    // can be observed.
    tunnels.completionDelay = std::chrono::milliseconds(10);
    ASSERT_TRUE(connect(profileA).ok());
    queue.drain();
    ASSERT_EQ(extensions.submitted.size(), 1u);
    EXPECT_EQ(extensions.submitted[0]->extensionIdentifier(), "com.quorvi.vpn.tunnel");
    // While the extension request is open, the message says the extension is being prepared.
    EXPECT_EQ(vpn().lastStatus()["message"], "Preparing the VPN extension\u2026");

    extensions.askReplacement(0, "1.0", "0.9");
    extensions.needUserApproval(0);
    queue.runUntilIdle();
    // Asked whether to replace the version-0.9 extension with version 1.0, the controller answers
    // replace.
    EXPECT_EQ(extensions.replacementAnswers, std::vector<ReplacementAction>{ReplacementAction::replace});
    EXPECT_EQ(vpn().lastStatus()["message"], kApprovalText);
    EXPECT_EQ(vpn().lastStatus()["phase"], "connecting");
    EXPECT_EQ(logLines().back(), "info: " + kApprovalText);

    extensions.finish(0, kSystemExtensionCompleted);
    queue.advance(std::chrono::milliseconds(15));  // past the look-up, into the save
    EXPECT_EQ(vpn().lastStatus()["message"], "Saving the VPN configuration on this computer\u2026");
    queue.drain();
    EXPECT_EQ(vpn().lastStatus()["message"], "Contacting the VPN server\u2026");
    const auto lines = logLines();
    // Approval was requested once here, and its text was logged once.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "info: " + kApprovalText), 1);
}

TEST_F(ConnectSetUp, AnActivationThatCannotFinishFailsTheSetUp) {
    struct Case {
        std::function<void(SystemExtensionsDouble&)> answer;
        std::string message;
    };
    // An activation that only completes after a restart, and one that fails, both end the set-up;
    // a failure shows its own description.
    const Case cases[] = {
        {[](auto& e) { e.finish(0, kSystemExtensionWillCompleteAfterReboot); },
         "Restart this computer to finish activating the VPN extension."},
        {[](auto& e) { e.fail(0, Failure{"OSSystemExtensionErrorDomain", 8, "The extension is not signed."}); },
         "The extension is not signed."},
    };
    for (const auto& c : cases) {
        PlainMainQueue caseQueue;
        SystemExtensionsDouble caseExtensions(caseQueue);
        TunnelServiceDouble caseTunnels(caseQueue);
        // The key is set before the controller is built, so this controller's set-up takes the
        // extension path.
        bundle.keys["QVUseSystemExtension"] = true;
        VPNController controller(caseQueue, caseTunnels, caseExtensions, bundle, vault);
        ASSERT_TRUE(controller.connect(profileA, kProfileText, {}, true, false).ok());
        caseQueue.drain();
        c.answer(caseExtensions);
        caseQueue.drain();
        EXPECT_EQ(controller.lastStatus()["phase"], "error");
        EXPECT_EQ(controller.lastStatus()["message"], c.message);
        EXPECT_EQ(controller.logs().back().message, c.message);
        EXPECT_EQ(controller.logs().back().level, "error");
        // The set-up ended before any configuration was saved.
        EXPECT_TRUE(caseTunnels.saved.empty());
    }
}

TEST_F(ConnectSetUp, ADisconnectDuringApprovalEndsTheSetUpSilently) {
    bundle.keys["QVUseSystemExtension"] = true;
    ASSERT_TRUE(connect(profileA).ok());
    queue.drain();
    extensions.needUserApproval(0);
    queue.drain();

    // Disconnecting while approval is pending succeeds. It cancels the set-up without logging an
    // error, and the status ends disconnected with no message.
    auto disconnected = run(vpn().disconnect());
    EXPECT_TRUE(disconnected.ok());
    EXPECT_EQ(vpn().lastStatus()["phase"], "disconnected");
    EXPECT_EQ(vpn().lastStatus()["message"], "");
    for (const auto& entry : vpn().logs()) EXPECT_EQ(entry.level, "info") << entry.message;
    EXPECT_EQ(logLines().back(), "info: VPN disconnected.");

    const auto lines = logLines();
    // Callbacks that arrive for the abandoned request add no log lines and move no set-up forward.
    extensions.needUserApproval(0);
    extensions.finish(0, kSystemExtensionCompleted);
    queue.drain();
    EXPECT_EQ(logLines(), lines) << "callbacks of the abandoned request are ignored";
    EXPECT_TRUE(tunnels.saved.empty()) << "the cancelled set-up went no further";
    EXPECT_EQ(vpn().lastStatus()["phase"], "disconnected");
}

TEST_F(ConnectSetUp, ACancelledSetUpLeavesANewerSetUpAlone) {
    using std::chrono::milliseconds;
    // The first set-up waits for its save, which will fail, when a disconnect cancels it.
    tunnels.completionDelay = milliseconds(1000);
    // Every service call takes one second, and the first save is made to fail.
    tunnels.saveFailure = Failure{kTunnelServiceErrorDomain, 5, "The first save failed."};
    ASSERT_TRUE(connect(profileA).ok());
    // At 2500 ms the first set-up is still waiting for its save, so nothing is saved yet.
    queue.advance(milliseconds(2500));
    ASSERT_EQ(tunnels.saved.size(), 0u);
    // With no delay and no failure, the disconnect completes within runUntilIdle. The first save's
    // failure is still due later.
    tunnels.completionDelay = milliseconds(0);
    tunnels.saveFailure.reset();
    auto disconnected = launch(vpn().disconnect());
    queue.runUntilIdle();
    ASSERT_TRUE(disconnected->has_value() && (*disconnected)->ok());

    bundle.keys["QVUseSystemExtension"] = true;  // the newer set-up then waits for approval
    ASSERT_TRUE(connect(profileB).ok());
    // The failure of the cancelled set-up's save arrives while profileB's set-up waits for
    // approval.
    queue.advance(milliseconds(1000));  // the first set-up's save failure arrives
    // That old failure changes neither the newer set-up's status nor adds an error entry to the
    // log.
    EXPECT_EQ(vpn().lastStatus()["phase"], "connecting");
    EXPECT_EQ(vpn().lastStatus()["profileId"], profileB.id);
    EXPECT_EQ(vpn().lastStatus()["message"], "Preparing the VPN extension\u2026");
    for (const auto& entry : vpn().logs()) EXPECT_EQ(entry.level, "info") << entry.message;

    extensions.finish(0, kSystemExtensionCompleted);
    queue.drain();
    // After approval, the newer set-up goes on to contact the server.
    EXPECT_EQ(vpn().lastStatus()["message"], "Contacting the VPN server\u2026");
}

}  // namespace
}  // namespace quorvi
