/*
 * Checks the controller's disconnect. It asks a saved tunnel to stop once, then reads its status
 * on the queue's clock until it reports stopped, and gives up after a hundred waits. While it runs
 * it holds a guard that refuses any other connection change. Each test sets the tunnel double's
 * status and the statuses it reports after the stop, runs or launches disconnect, and then checks
 * the status, the logs and the elapsed queue time. OwnedCaller lets one test destroy a waiting
 * caller's frame, to show the guard is released even then.
 */
#include "platform/tests/ControllerHarness.h"

#include <coroutine>

namespace quorvi {
namespace {

using std::chrono::milliseconds;
using Disconnect = ControllerTest;

// A caller whose frame the test owns: it starts at once and is destroyed when the test says so,
// wherever the disconnect it awaits is waiting.
struct OwnedCaller {
    struct promise_type {
        OwnedCaller get_return_object() {
            return OwnedCaller{std::coroutine_handle<promise_type>::from_promise(*this)};
        }
        // The body runs at once, up to the point where the awaited disconnect first suspends.
        std::suspend_never initial_suspend() noexcept { return {}; }
        // The frame is not freed when the body ends; only frame.destroy frees it.
        std::suspend_always final_suspend() noexcept { return {}; }
        void return_void() {}
        void unhandled_exception() noexcept { std::terminate(); }
    };
    std::coroutine_handle<promise_type> frame;
};

// The Task lives in this frame, so destroying the frame destroys the Task object wherever the
// disconnect is waiting.
OwnedCaller awaitDisconnect(Task<Result<void>> disconnect) { co_await std::move(disconnect); }

TEST_F(Disconnect, WithNoSavedConfigurationItSucceedsAtOnce) {
    // With nothing saved there is nothing to stop. The disconnect succeeds with one info entry,
    // and no queue time passes.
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
    // The first read already reports disconnected, so no wait and no second read follow.
    EXPECT_EQ(tunnel.statusReads, 1);
}

TEST_F(Disconnect, PollsUntilTheTunnelReportsStopped) {
    auto& tunnel = savedTunnel(profileA.id, TunnelStatus::connected);
    // Each read that is not stopped is followed by a 100 ms wait. Here the reads go disconnecting,
    // disconnecting, invalid, so invalid counts as stopped after two waits, or 200 ms.
    tunnel.statusesAfterStop = {TunnelStatus::disconnecting, TunnelStatus::disconnecting, TunnelStatus::invalid};
    auto outcome = launch(vpn().disconnect());
    // runUntilIdle runs only ready work without moving the clock, so the disconnect stays parked
    // in its first wait.
    queue.runUntilIdle();
    EXPECT_EQ(vpn().lastStatus()["phase"], "disconnecting");
    queue.drain();
    ASSERT_TRUE(outcome->has_value() && (*outcome)->ok());
    EXPECT_EQ(queue.elapsed(), milliseconds(200));
    EXPECT_EQ(vpn().lastStatus()["phase"], "disconnected");
    // A successful disconnect leaves an empty message.
    EXPECT_EQ(vpn().lastStatus()["message"], "");
}

TEST_F(Disconnect, ATunnelThatNeverStopsFailsAfterAHundredWaits) {
    auto& tunnel = savedTunnel(profileA.id, TunnelStatus::connected);
    // A one-element list: after the stop, the tunnel keeps reporting disconnecting.
    tunnel.statusesAfterStop = {TunnelStatus::disconnecting};
    auto outcome = run(vpn().disconnect());
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.failure().description, "The VPN did not finish disconnecting. Try again after it stops.");
    // A hundred reads, each followed by a 100 ms wait, give 100 × 100 ms = 10000 ms before the
    // disconnect fails.
    EXPECT_EQ(queue.elapsed(), milliseconds(10000));
    EXPECT_EQ(tunnel.statusReads, 100);
    EXPECT_EQ(tunnel.stops, 1);
    EXPECT_EQ(vpn().lastStatus()["phase"], "disconnecting");
    EXPECT_TRUE(vpn().logs().empty()) << "a failed disconnect writes no entry";

    // After the failure, a refresh shows the tunnel's own status, and another disconnect fails the
    // same way.
    tunnel.setStatus(TunnelStatus::connected);
    EXPECT_EQ(refresh()["phase"], "connected") << "the next refresh shows what the system reports";
    EXPECT_FALSE(run(vpn().disconnect()).ok()) << "still not stopping";
}

TEST_F(Disconnect, ASecondDisconnectIsRefusedWhileTheFirstWaits) {
    auto& tunnel = savedTunnel(profileA.id, TunnelStatus::connected);
    tunnel.statusesAfterStop = {TunnelStatus::disconnecting, TunnelStatus::disconnected};
    auto first = launch(vpn().disconnect());
    queue.runUntilIdle();
    // The first disconnect is parked in its wait and still holds the guard, so this one is refused
    // at once and sends no second stop.
    auto second = run(vpn().disconnect());
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.failure().description, "A connection change is already in progress.");
    ASSERT_TRUE(first->has_value() && (*first)->ok());
    EXPECT_EQ(tunnel.stops, 1);
}

TEST_F(Disconnect, ALookUpFailureIsPassedOnAndReleasesTheGuard) {
    // The look-up of saved configurations fails before any stop is sent.
    tunnels.loadAllFailure = Failure{kTunnelServiceErrorDomain, 5, "The configuration store is unavailable."};
    auto outcome = run(vpn().disconnect());
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.failure(), *tunnels.loadAllFailure);
    // The phase set at the start of the disconnect stays, but the guard is released, so the
    // connect below is accepted.
    EXPECT_EQ(vpn().lastStatus()["phase"], "disconnecting");
    tunnels.loadAllFailure.reset();
    EXPECT_TRUE(connect(profileA).ok()) << "the disconnect no longer holds the guard";
    // The drain lets the accepted set-up finish.
    queue.drain();
}

TEST_F(Disconnect, ASuccessfulDisconnectClearsAShownFailure) {
    auto& tunnel = savedTunnel(profileA.id, TunnelStatus::disconnected);
    tunnel.startFailure = Failure{kTunnelServiceErrorDomain, 3, "The tunnel could not start."};
    ASSERT_TRUE(connect(profileA).ok());
    queue.drain();
    EXPECT_EQ(refresh()["phase"], "error");
    EXPECT_EQ(refresh()["message"], "The tunnel could not start.");

    // The disconnect itself sets the phase to disconnected and clears the earlier start failure.
    // The refresh afterwards adds no log line and does not fetch the tunnel's disconnect error.
    ASSERT_TRUE(run(vpn().disconnect()).ok());
    const auto lines = logLines();
    nlohmann::json after = refresh();
    EXPECT_EQ(after["phase"], "disconnected");
    EXPECT_EQ(after["message"], "");
    EXPECT_EQ(logLines(), lines) << "the disconnect already set the last phase: no phase entry follows";
    EXPECT_EQ(tunnel.disconnectErrorFetches, 0);
}

TEST_F(Disconnect, TheGuardIsReleasedHoweverTheDisconnectEnds) {
    struct Case {
        const char* name;
        std::optional<TunnelStatus> saved;  // none: no configuration saved
        bool lookUpFails;
        bool succeeds;
    };
    // The four cases cover every ending: nothing saved, a stopped tunnel, a failed look-up and a
    // tunnel that never stops.
    const Case cases[] = {
        {"nothing to stop", std::nullopt, false, true},
        {"stopped", TunnelStatus::connected, false, true},
        {"look-up failed", std::nullopt, true, false},
        {"never stopped", TunnelStatus::connected, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh service double and controller per case keep one case's guard and cached
        // configuration out of the next.
        TunnelServiceDouble caseTunnels(queue);
        VPNController controller(queue, caseTunnels, extensions, bundle, vault);
        if (c.saved) {
            auto& tunnel = caseTunnels.addSaved(ourProtocol(profileA.id))->connectionDouble();
            tunnel.setStatus(*c.saved);
            // Failing cases that have a tunnel fail by never reporting stopped.
            if (!c.succeeds) tunnel.statusesAfterStop = {TunnelStatus::disconnecting};
        }
        if (c.lookUpFails) caseTunnels.loadAllFailure = Failure{kTunnelServiceErrorDomain, 5, "unavailable"};
        auto ended = run(controller.disconnect());
        ASSERT_EQ(ended.ok(), c.succeeds);
        // The failure is cleared so that the connect below gets past its own look-up.
        caseTunnels.loadAllFailure.reset();
        // An accepted connect shows the guard was released.
        EXPECT_TRUE(controller.connect(profileA, kProfileText, {}, true, false).ok());
        queue.drain();
    }
}

TEST_F(Disconnect, ADisconnectDestroyedWhileItWaitsReleasesTheGuard) {
    auto& tunnel = savedTunnel(profileA.id, TunnelStatus::connected);
    tunnel.statusesAfterStop = {TunnelStatus::disconnecting};
    OwnedCaller caller = awaitDisconnect(vpn().disconnect());
    // After the stop is sent, the disconnect is parked in its first 100 ms wait.
    queue.runUntilIdle();
    ASSERT_EQ(tunnel.stops, 1) << "the disconnect waits for the tunnel to stop";
    // While the disconnect waits it holds the guard, so a connect is refused.
    ASSERT_FALSE(connect(profileA).ok());

    // Destroying the caller's frame ends the waiting disconnect, and the connect below must be
    // accepted.
    caller.frame.destroy();
    // Its pending poll is never run: the clock does not move again in this test.
    EXPECT_TRUE(connect(profileA).ok());
}

}  // namespace
}  // namespace quorvi
