/*
 * Drives the update coordinator through the bridge harness, using a tunnel double whose stop never
 * completes unless a test changes its scripted statuses. This lets the install gate's disconnect
 * fail or wait on demand. Each test postpones a relaunch through the updater double, runs the
 * queue, then checks the relaunch and check counts, the alerts shown and the update part of the
 * snapshot.
 */
#include "platform/tests/BridgeHarness.h"

namespace quorvi {
namespace {

constexpr const char* kStopTimedOut = "The VPN did not finish disconnecting. Try again after it stops.";

class UpdateCoordinator : public BridgeTest {
protected:
    // A connected tunnel that does not stop until `letItStop`.
    TunnelConnectionDouble& stubbornTunnel() {
        auto& tunnel = runningTunnel("AAAAAAAA-0000-4000-8000-00000000000A", TunnelStatus::connected);
        // After a stop request the double only reports disconnecting, so the gate's disconnect
        // ends in the stop-timeout failure that the first test expects to see in its alert.
        tunnel.statusesAfterStop = {TunnelStatus::disconnecting};
        return tunnel;
    }
    nlohmann::json updateState() { return call("snapshot")["result"]["updates"]; }
};

TEST_F(UpdateCoordinator, AFailedDisconnectHoldsTheRelaunchForARetry) {
    auto& tunnel = stubbornTunnel();
    call("snapshot");
    ASSERT_EQ(updates.postponeRelaunch(), true);
    queue.drain();
    EXPECT_EQ(updates.relaunches, 0);
    ASSERT_EQ(alerts.shown.size(), 1u);
    EXPECT_EQ(alerts.shown[0].messageText, "The update is waiting for your VPN to stop.");
    EXPECT_EQ(alerts.shown[0].informativeText,
              std::string(kStopTimedOut) +
                  " Your current app is still running. Use Retry installation in Settings when you are ready.");
    auto state = updateState();
    EXPECT_EQ(state["retryInstallation"], true);
    EXPECT_EQ(state["canCheck"], true);
    EXPECT_EQ(state["installing"], false);

    // The retry runs the gate instead of a check.
    tunnel.statusesAfterStop = {TunnelStatus::disconnected};
    // A callback is held and nothing is preparing, so checkForUpdates reruns the gate instead of
    // asking the framework: checks stays 0 and the disconnect, which now succeeds, relaunches
    // once.
    EXPECT_EQ(call("checkForUpdates"), (nlohmann::json{{"result", true}}));
    EXPECT_EQ(updates.checks, 0);
    EXPECT_EQ(updates.relaunches, 1);
    state = updateState();
    EXPECT_EQ(state["installing"], true);
    EXPECT_EQ(state["canCheck"], false);
}

TEST_F(UpdateCoordinator, WhilePreparingChecksAreRefusedAndAnAbortCancelsTheRelaunch) {
    auto& tunnel = stubbornTunnel();
    tunnel.statusesAfterStop = {TunnelStatus::disconnecting, TunnelStatus::disconnecting, TunnelStatus::disconnected};
    call("snapshot");
    ASSERT_EQ(updates.postponeRelaunch(), true);
    // The gate now waits for the tunnel to stop; the clock does not move until the abort.
    queue.runUntilIdle();
    std::vector<std::string> replies;
    entry.request(R"({"method":"checkForUpdates"})", &replies, [](void* context, const char* response) {
        static_cast<std::vector<std::string>*>(context)->push_back(response);
    });
    queue.runUntilIdle();
    // The gate is still preparing, so isInstalling is true and the request gets the installing
    // error instead of a check.
    EXPECT_EQ(replies, std::vector<std::string>{R"({"error":"An update is being installed."})"});
    EXPECT_TRUE(updates.abort(Failure{"framework", 1, "aborted"}));
    // Draining lets the tunnel reach disconnected; the prepare step then succeeds but finds the
    // callback dropped by the abort, so nothing relaunches and no alert is shown.
    queue.drain();
    EXPECT_EQ(updates.relaunches, 0);
    const auto state = updateState();
    EXPECT_EQ(state["installing"], false);
    EXPECT_EQ(state["retryInstallation"], false);
    EXPECT_TRUE(alerts.shown.empty());
}

TEST_F(UpdateCoordinator, ANewerPostponementReplacesTheHeldOne) {
    auto& tunnel = stubbornTunnel();
    call("snapshot");
    updates.postponeRelaunch();
    queue.drain();
    tunnel.statusesAfterStop = {TunnelStatus::disconnected};
    // The first run failed and kept its callback; this postponement replaces it, so the gate's run
    // calls only the newer callback.
    updates.postponeRelaunch();
    queue.drain();
    EXPECT_EQ(updates.relaunches, 1) << "the held callback was replaced, not called as well";
    EXPECT_TRUE(updates.willRelaunch());
    EXPECT_EQ(updateState()["installing"], true);
}

}  // namespace
}  // namespace quorvi
