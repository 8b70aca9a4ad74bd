#include "platform/tests/ControllerHarness.h"

namespace quorvi {
namespace {

using std::chrono::milliseconds;
using Disconnect = ControllerTest;

TEST_F(Disconnect, WithNoSavedConfigurationItSucceedsAtOnce) {
    auto outcome = run(vpn().disconnect());
    ASSERT_TRUE(outcome.ok());
    EXPECT_EQ(vpn().lastStatus()["phase"], "disconnected");
    EXPECT_EQ(logLines(), std::vector<std::string>{"info: VPN disconnected."});
    EXPECT_EQ(queue.elapsed(), milliseconds(0));
}

TEST_F(Disconnect, AStoppedTunnelIsAskedToStopOnceAndReadOnce) {
    auto& tunnel = savedTunnel(profileA.id, TunnelStatus::disconnected);
    ASSERT_TRUE(run(vpn().disconnect()).ok());
    EXPECT_EQ(tunnel.stops, 1);
    EXPECT_EQ(tunnel.statusReads, 1);
}

TEST_F(Disconnect, PollsUntilTheTunnelReportsStopped) {
    auto& tunnel = savedTunnel(profileA.id, TunnelStatus::connected);
    tunnel.statusesAfterStop = {TunnelStatus::disconnecting, TunnelStatus::disconnecting, TunnelStatus::invalid};
    auto outcome = launch(vpn().disconnect());
    queue.runUntilIdle();
    EXPECT_EQ(vpn().lastStatus()["phase"], "disconnecting");
    queue.drain();
    ASSERT_TRUE(outcome->has_value() && (*outcome)->ok());
    EXPECT_EQ(queue.elapsed(), milliseconds(200));
    EXPECT_EQ(vpn().lastStatus()["phase"], "disconnected");
    EXPECT_EQ(vpn().lastStatus()["message"], "");
}

TEST_F(Disconnect, ATunnelThatNeverStopsFailsAfterAHundredWaits) {
    auto& tunnel = savedTunnel(profileA.id, TunnelStatus::connected);
    tunnel.statusesAfterStop = {TunnelStatus::disconnecting};
    auto outcome = run(vpn().disconnect());
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.failure().description, "The VPN did not finish disconnecting. Try again after it stops.");
    EXPECT_EQ(queue.elapsed(), milliseconds(10000));
    EXPECT_EQ(tunnel.statusReads, 100);
    EXPECT_EQ(tunnel.stops, 1);
    EXPECT_EQ(vpn().lastStatus()["phase"], "disconnecting");
    EXPECT_TRUE(vpn().logs().empty()) << "a failed disconnect writes no entry";

    tunnel.setStatus(TunnelStatus::connected);
    EXPECT_EQ(refresh()["phase"], "connected") << "the next refresh shows what the system reports";
    EXPECT_FALSE(run(vpn().disconnect()).ok()) << "still not stopping";
}

TEST_F(Disconnect, ASecondDisconnectIsRefusedWhileTheFirstWaits) {
    auto& tunnel = savedTunnel(profileA.id, TunnelStatus::connected);
    tunnel.statusesAfterStop = {TunnelStatus::disconnecting, TunnelStatus::disconnected};
    auto first = launch(vpn().disconnect());
    queue.runUntilIdle();
    auto second = run(vpn().disconnect());
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.failure().description, "A connection change is already in progress.");
    ASSERT_TRUE(first->has_value() && (*first)->ok());
    EXPECT_EQ(tunnel.stops, 1);
}

TEST_F(Disconnect, ALookUpFailureIsPassedOnAndReleasesTheGuard) {
    tunnels.loadAllFailure = Failure{kTunnelServiceErrorDomain, 5, "The configuration store is unavailable."};
    auto outcome = run(vpn().disconnect());
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.failure(), *tunnels.loadAllFailure);
    EXPECT_EQ(vpn().lastStatus()["phase"], "disconnecting");
    tunnels.loadAllFailure.reset();
    EXPECT_TRUE(connect(profileA).ok()) << "the disconnect no longer holds the guard";
    queue.drain();
}

TEST_F(Disconnect, ASuccessfulDisconnectClearsAShownFailure) {
    auto& tunnel = savedTunnel(profileA.id, TunnelStatus::disconnected);
    tunnel.startFailure = Failure{kTunnelServiceErrorDomain, 3, "The tunnel could not start."};
    ASSERT_TRUE(connect(profileA).ok());
    queue.drain();
    EXPECT_EQ(refresh()["phase"], "error");
    EXPECT_EQ(refresh()["message"], "The tunnel could not start.");

    ASSERT_TRUE(run(vpn().disconnect()).ok());
    const auto lines = logLines();
    nlohmann::json after = refresh();
    EXPECT_EQ(after["phase"], "disconnected");
    EXPECT_EQ(after["message"], "");
    EXPECT_EQ(logLines(), lines) << "the disconnect already set the last phase: no phase entry follows";
    EXPECT_EQ(tunnel.disconnectErrorFetches, 0);
}

}  // namespace
}  // namespace quorvi
