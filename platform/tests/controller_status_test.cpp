/*
 * Tests the controller's status refresh. This covers how a saved tunnel's connection status
 * becomes a phase, how statistics replies from the tunnel provider merge into the last status, and
 * how an unexpected disconnect is explained in the log and the status. Most tests save a tunnel
 * for profileA with savedTunnel, script its provider answer, call the fixture's refresh() and read
 * logLines(). Tests of overlapping work start a status call with launch() and then drive the
 * shared queue by hand with runUntilIdle, advance or drain. This leaves a refresh waiting while a
 * connect or disconnect runs.
 */
#include "platform/tests/ControllerHarness.h"

#include "engine/EngineError.h"
#include "platform/records/Clock.h"

namespace quorvi {
namespace {

using std::chrono::milliseconds;
using StatusRefresh = ControllerTest;

TEST_F(StatusRefresh, WhileASetUpRunsOnlyTheTimestampMovesAndTheServiceIsNotAsked) {
    // With the extension switch on, connect waits on the system-extension request, so a set-up is
    // still in progress after the queue drains.
    bundle.keys["QVUseSystemExtension"] = true;
    ASSERT_TRUE(connect(profileA).ok());
    queue.drain();
    const int lookUps = tunnels.loadAllCalls;
    nlohmann::json before = vpn().lastStatus();
    const double earliest = now();
    nlohmann::json status = refresh();
    EXPECT_GE(status["timestamp"].get<double>(), earliest);
    // Only the timestamp may differ, so it is copied over before the whole record is compared.
    status["timestamp"] = before["timestamp"];
    EXPECT_EQ(status, before);
    // The loadAll count is unchanged, so the refresh did not look up the configuration during the
    // set-up.
    EXPECT_EQ(tunnels.loadAllCalls, lookUps);
    // Finishing the pending extension request lets the set-up complete before the test ends.
    extensions.finish(0, kSystemExtensionCompleted);
    queue.drain();
}

TEST_F(StatusRefresh, WithNoSavedConfigurationOnlyTheTimestampChanges) {
    nlohmann::json before = vpn().lastStatus();
    nlohmann::json status = refresh();
    EXPECT_GE(status["timestamp"].get<double>(), before["timestamp"].get<double>());
    status["timestamp"] = before["timestamp"];
    EXPECT_EQ(status, before);
    EXPECT_TRUE(vpn().logs().empty());
}

// A failed lookup is not logged and leaves the phase as it was. Only the message changes.
TEST_F(StatusRefresh, ALookUpFailureShowsTheUnavailableTextAndKeepsThePhase) {
    tunnels.loadAllFailure = Failure{kTunnelServiceErrorDomain, 5, "denied"};
    nlohmann::json status = refresh();
    EXPECT_EQ(status["phase"], "disconnected");
    EXPECT_EQ(status["message"], "VPN configuration is unavailable. Connect to authorize it.");
    EXPECT_TRUE(vpn().logs().empty());
}

TEST_F(StatusRefresh, TheConnectionStatusMapsToAPhase) {
    struct Case {
        int status;
        const char* phase;
    };
    // Raw connection status numbers: 0 and 1 give disconnected, 2 to 5 give the named phases, and
    // the unknown 9 falls back to disconnected.
    const Case cases[] = {{0, "disconnected"}, {1, "disconnected"}, {2, "connecting"}, {3, "connected"},
                          {4, "reconnecting"}, {5, "disconnecting"}, {9, "disconnected"}};
    auto& tunnel = savedTunnel(profileA.id, TunnelStatus::disconnected);
    // With silence the provider never answers, so the connected and reconnecting rounds merge no
    // statistics and only the status drives each phase.
    tunnel.providerAnswer.kind = TunnelConnectionDouble::ProviderAnswer::Kind::silence;
    for (const auto& c : cases) {
        tunnel.setStatus(static_cast<TunnelStatus>(c.status));
        nlohmann::json status = refresh();
        EXPECT_EQ(status["phase"], c.phase) << c.status;
        EXPECT_EQ(status["profileId"], profileA.id);
    }
    // A state line is logged only when the phase changes. Cases 0 and 1 log nothing because the
    // initial phase is already disconnected. 9 coming after disconnecting logs the last
    // disconnected line, which gives five lines in total.
    EXPECT_EQ(logLines(), (std::vector<std::string>{"info: VPN state: connecting.", "info: VPN state: connected.",
                                                    "info: VPN state: reconnecting.", "info: VPN state: disconnecting.",
                                                    "info: VPN state: disconnected."}));
}

TEST_F(StatusRefresh, ProfileIdIsNullWithoutAProviderConfigurationNamingOne) {
    auto configuration = tunnels.addSaved(ourProtocol("X"));
    // The provider configuration has no profileId key, so the status holds profileId as an
    // explicit null.
    configuration->protocolConfiguration->providerConfiguration = nlohmann::json{{"other", 1}};
    EXPECT_TRUE(refresh()["profileId"].is_null());
    ASSERT_TRUE(refresh().contains("profileId")) << "null is written, not left out";
}

TEST_F(StatusRefresh, AnUnexpectedEndIsExplainedOnceAndShownUntilConnectOrDisconnect) {
    struct Case {
        std::optional<Failure> lastError;
        std::optional<std::string> shown;
    };
    // Each case ends a connected tunnel with a scripted last disconnect error. An engine error's
    // own text is shown, and a system VPN error gets the generic explanation. No error at all
    // leaves a plain disconnect with no error line.
    const Case cases[] = {
        {makeEngineError("The server refused the credentials."), "The server refused the credentials."},
        // The host's text may quote bytes from the server: the log and the status get valid text.
        {makeEngineError("The server said \xff."), "The server said \xEF\xBF\xBD."},
        {Failure{"NEVPNConnectionErrorDomain", 12, "The VPN session failed."},
         "The VPN connection ended unexpectedly. Check the server, profile, and your internet connection."},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lastError ? c.lastError->domain : "no error");
        // Each case gets a fresh tunnel service and controller, so fetch counts and logs start
        // from zero. The fixture's extensions and bundle are still shared.
        TunnelServiceDouble caseTunnels(queue);
        VPNController controller(queue, caseTunnels, extensions, bundle, vault);
        auto refreshCase = [&] { return run(controller.status()); };
        auto& tunnel = caseTunnels.addSaved(ourProtocol(profileA.id))->connectionDouble();
        tunnel.setStatus(TunnelStatus::connected);
        tunnel.providerAnswer.bytes = "{}";
        tunnel.lastDisconnectError = c.lastError;
        // This first refresh records the tunnel as connected. That makes the following
        // disconnected status an end the application did not ask for.
        refreshCase();
        tunnel.setStatus(TunnelStatus::disconnected);
        nlohmann::json status = refreshCase();

        std::vector<std::string> expectedTail;
        // The error line, when there is text to show, comes just before the disconnected state
        // line.
        if (c.shown) expectedTail.push_back("error: " + *c.shown);
        expectedTail.push_back("info: VPN state: disconnected.");
        std::vector<std::string> lines;
        for (const auto& entry : controller.logs()) lines.push_back(entry.level + ": " + entry.message);
        ASSERT_GE(lines.size(), expectedTail.size()) << ::testing::PrintToString(lines);
        EXPECT_EQ(std::vector<std::string>(lines.end() - expectedTail.size(), lines.end()), expectedTail);
        EXPECT_EQ(status["phase"], c.shown ? "error" : "disconnected");
        if (c.shown) {
            EXPECT_EQ(status["message"], *c.shown);
        }

        // A repeated refresh keeps the same phase. It neither fetches the disconnect error again
        // nor adds log entries.
        nlohmann::json again = refreshCase();
        EXPECT_EQ(again["phase"], status["phase"]);
        EXPECT_EQ(tunnel.disconnectErrorFetches, 1);
        EXPECT_EQ(controller.logs().size(), lines.size());

        if (c.shown) {
            // A new connect clears the failure; its own outcome takes over the display.
            ASSERT_TRUE(controller.connect(profileA, kProfileText, {}, true, false).ok());
            queue.drain();
            EXPECT_EQ(refreshCase()["phase"], "connecting");
            // With the error gone and the tunnel stopped, the new connect's own end shows plain
            // disconnected, not the earlier error phase.
            tunnel.lastDisconnectError.reset();
            tunnel.setStatus(TunnelStatus::disconnected);
            EXPECT_EQ(refreshCase()["phase"], "disconnected");
        }
    }
}

TEST_F(StatusRefresh, OverlappingRefreshesExplainAnUnexpectedEndOnce) {
    auto& tunnel = savedTunnel(profileA.id, TunnelStatus::connected);
    tunnel.providerAnswer.bytes = "{}";
    tunnel.lastDisconnectError = makeEngineError("The server went away.");
    refresh();
    tunnel.setStatus(TunnelStatus::disconnected);
    // The first waits for the disconnect error while the second reads the same end.
    auto first = launch(vpn().status());
    auto second = launch(vpn().status());
    // Both status calls were started before the queue ran, so they overlap. Draining finishes
    // both, with a single disconnect-error fetch and a single error line between the two state
    // lines.
    queue.drain();
    ASSERT_TRUE(first->has_value() && second->has_value());
    EXPECT_EQ(tunnel.disconnectErrorFetches, 1);
    EXPECT_EQ(logLines(), (std::vector<std::string>{"info: VPN state: connected.", "error: The server went away.",
                                                    "info: VPN state: disconnected."}));
    // The error phase stays in the last status, and a later refresh still shows the engine's text.
    EXPECT_EQ(vpn().lastStatus()["phase"], "error");
    EXPECT_EQ(refresh()["message"], "The server went away.");
}

TEST_F(StatusRefresh, ARefreshWaitingForStatisticsWritesNothingAfterADisconnect) {
    using Kind = TunnelConnectionDouble::ProviderAnswer::Kind;
    auto& tunnel = savedTunnel(profileA.id, TunnelStatus::connected);
    // The first refresh merges bytesIn 5 into the status.
    tunnel.providerAnswer.bytes = R"({"bytesIn":5})";
    refresh();
    // The next statistics reply is held back 500 ms, so the launched status call is still waiting
    // when the disconnect starts.
    tunnel.providerAnswer = {Kind::reply, R"({"bytesIn":99,"phase":"connected"})", milliseconds(500)};
    auto waiting = launch(vpn().status());
    queue.runUntilIdle();
    auto stopped = launch(vpn().disconnect());
    queue.runUntilIdle();
    // The disconnect must finish before the reply. Only the later drain delivers the delayed
    // reply.
    ASSERT_TRUE(stopped->has_value() && (*stopped)->ok()) << "the disconnect ends before the reply comes";
    queue.drain();
    ASSERT_TRUE(waiting->has_value());
    // The waiting refresh returns disconnected and leaves bytesIn at 5. The reply's 99 and its
    // connected phase are not written.
    EXPECT_EQ((*waiting)->at("phase"), "disconnected");
    EXPECT_EQ(vpn().lastStatus()["phase"], "disconnected");
    EXPECT_EQ(vpn().lastStatus()["bytesIn"], 5);
    // No state line follows the disconnect's own log line, either now or after the next refresh.
    EXPECT_EQ(logLines().back(), "info: VPN disconnected.");
    EXPECT_EQ(refresh()["phase"], "disconnected");
    EXPECT_EQ(logLines().back(), "info: VPN disconnected.") << "the next refresh finds nothing new either";
}

TEST_F(StatusRefresh, ARefreshWaitingForStatisticsLeavesANewConnectsZeroedCounters) {
    using Kind = TunnelConnectionDouble::ProviderAnswer::Kind;
    // With the extension switch on, the new set-up waits for approval. Its connecting status is
    // therefore still in place when the old reply arrives.
    bundle.keys["QVUseSystemExtension"] = true;
    auto& tunnel = savedTunnel(profileA.id, TunnelStatus::connected);
    tunnel.providerAnswer.bytes = R"({"bytesIn":5,"bytesOut":6})";
    refresh();
    tunnel.providerAnswer = {Kind::reply, R"({"bytesIn":99,"bytesOut":98,"phase":"connected"})", milliseconds(500)};
    auto waiting = launch(vpn().status());
    queue.runUntilIdle();
    // The switching set-up stops the old tunnel and then waits for the extension's approval.
    ASSERT_TRUE(connect(profileB, {}, true).ok());
    // 600 ms passes the reply's 500 ms delay, so the stale statistics arrive during profileB's
    // set-up.
    queue.advance(milliseconds(600));
    ASSERT_TRUE(waiting->has_value());
    const nlohmann::json status = vpn().lastStatus();
    EXPECT_EQ(status["phase"], "connecting");
    EXPECT_EQ(status["profileId"], profileB.id);
    // The counters keep the 0 the new connect wrote, instead of the reply's 99 and 98.
    EXPECT_EQ(status["bytesIn"], 0);
    EXPECT_EQ(status["bytesOut"], 0);
    extensions.finish(0, kSystemExtensionCompleted);
    queue.drain();
}

TEST_F(StatusRefresh, AStopTheApplicationAskedForIsNotAnUnexpectedEnd) {
    auto& tunnel = savedTunnel(profileA.id, TunnelStatus::connected);
    tunnel.providerAnswer.bytes = "{}";
    tunnel.lastDisconnectError = makeEngineError("stale error");
    refresh();
    // The disconnect gives up waiting; the tunnel stops later.
    tunnel.statusesAfterStop = {TunnelStatus::disconnecting};
    // The disconnect fails because the tunnel only reaches disconnecting. Even so, the stop that
    // follows still counts as one the application asked for.
    ASSERT_FALSE(run(vpn().disconnect()).ok());
    tunnel.setStatus(TunnelStatus::disconnected);
    nlohmann::json status = refresh();
    EXPECT_EQ(status["phase"], "disconnected");
    // No disconnect error is fetched, so the stale error is neither shown nor logged, and every
    // log entry stays at info.
    EXPECT_EQ(tunnel.disconnectErrorFetches, 0);
    EXPECT_EQ(logLines().back(), "info: VPN state: disconnected.");
    for (const auto& entry : vpn().logs()) EXPECT_EQ(entry.level, "info") << entry.message;
}

TEST_F(StatusRefresh, StatisticsMergeKeyByKeyWhileConnected) {
    auto& tunnel = savedTunnel(profileA.id, TunnelStatus::connected);
    // connectedAt is given as milliseconds since the epoch, and the status reports it as that same
    // number, 1700000000123.0.
    tunnel.connectedAt = std::chrono::system_clock::time_point(std::chrono::milliseconds(1'700'000'000'123));
    // Keys the status lacks, such as peer, are added as they are. The provider's timestamp
    // replaces the status's own.
    tunnel.providerAnswer.bytes = R"({"bytesIn":10,"bytesOut":20,"tunnelAddress":"10.8.0.2","timestamp":1700000001000.5,"peer":{"mtu":1500}})";
    nlohmann::json first = refresh();
    EXPECT_EQ(first["bytesIn"], 10);
    EXPECT_EQ(first["timestamp"], 1700000001000.5);
    EXPECT_EQ(first["peer"], (nlohmann::json{{"mtu", 1500}}));
    EXPECT_DOUBLE_EQ(first["connectedAt"].get<double>(), 1'700'000'000'123.0);
    EXPECT_EQ(first["message"], "");

    // A reply holding only bytesIn changes only that key. Resetting connectedAt does not clear the
    // value already merged.
    tunnel.providerAnswer.bytes = R"({"bytesIn":11})";
    tunnel.connectedAt.reset();
    nlohmann::json second = refresh();
    nlohmann::json expected = first;
    expected["bytesIn"] = 11;
    EXPECT_EQ(second, expected) << "only bytesIn changes; timestamp, added keys and connectedAt stay";

    // The merge does not protect phase, message or profileId: the reply overwrites them, and
    // profileId becomes the number 7.
    tunnel.providerAnswer.bytes = R"({"phase":"connected","message":"from the extension","profileId":7})";
    nlohmann::json third = refresh();
    EXPECT_EQ(third["message"], "from the extension");
    EXPECT_EQ(third["profileId"], 7);
}

TEST_F(StatusRefresh, StatisticsAreAskedOnlyWhileConnectedOrReconnecting) {
    auto& tunnel = savedTunnel(profileA.id, TunnelStatus::disconnected);
    tunnel.providerAnswer.bytes = "{}";
    // Only connected and reasserting send the stats message. The other statuses never ask the
    // provider.
    const std::pair<TunnelStatus, bool> cases[] = {
        {TunnelStatus::connecting, false}, {TunnelStatus::connected, true},     {TunnelStatus::reasserting, true},
        {TunnelStatus::disconnecting, false}, {TunnelStatus::disconnected, false},
    };
    for (const auto& [status, asks] : cases) {
        // The message list is cleared each round, so each case sees only its own request.
        tunnel.messages.clear();
        tunnel.setStatus(status);
        refresh();
        EXPECT_EQ(tunnel.messages, asks ? std::vector<std::string>{"stats"} : std::vector<std::string>{})
            << int(status);
    }
}

TEST_F(StatusRefresh, RepliesThatAreNotObjectsLateOrMissingMergeNothing) {
    using Kind = TunnelConnectionDouble::ProviderAnswer::Kind;
    struct Case {
        const char* name;
        TunnelConnectionDouble::ProviderAnswer answer;
    };
    // None of these answers may change the status: a non-object, unparsable bytes, a reply without
    // data, a reply slower than the time-out, no reply at all, and a message that cannot be sent.
    const Case cases[] = {
        {"array", {Kind::reply, "[1,2]", milliseconds(0)}},
        {"garbage", {Kind::reply, "\xff\xfe not json", milliseconds(0)}},
        {"no data", {Kind::reply, std::nullopt, milliseconds(0)}},
        {"late", {Kind::reply, R"({"bytesIn":99})", milliseconds(1500)}},
        {"never", {Kind::silence, std::nullopt, milliseconds(0)}},
        {"cannot be sent", {Kind::unsendable, std::nullopt, milliseconds(0)}},
    };
    auto& tunnel = savedTunnel(profileA.id, TunnelStatus::connected);
    tunnel.providerAnswer.bytes = R"({"bytesIn":1})";
    const nlohmann::json before = refresh();
    for (const auto& c : cases) {
        tunnel.providerAnswer = c.answer;
        const auto start = queue.elapsed();
        auto status = launch(vpn().status());
        // The status call must answer within 1000 ms of queue time even when the provider stays
        // silent. The late case's 1500 ms reply is still pending at that point.
        queue.advance(milliseconds(1000));
        ASSERT_TRUE(status->has_value()) << c.name << ": answered within the time-out";
        EXPECT_LE(queue.elapsed() - start, milliseconds(1000));
        queue.drain();  // a late reply arrives now and changes nothing
        // The last status still equals the first refresh's result, with bytesIn 1.
        EXPECT_EQ(vpn().lastStatus(), before) << c.name;
    }
}

}  // namespace
}  // namespace quorvi
