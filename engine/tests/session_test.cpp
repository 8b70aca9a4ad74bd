/*
 * Tests the engine's session handling by running QVOpenVPN through EngineHarness, with scripted
 * steps that stand in for the library's side of a session. Steps run in order on the session's
 * side. Signal lets a test and the script wait for each other at set points. The harness log
 * gathers what the host sees: event names with their flags, "started", "start failed: …" and
 * "stopped". engineLog returns the engine's own text lines, and the tests compare both against
 * exact expected sequences. Beyond start, stop and failures, the tests cover pause and resume
 * requests, statistics, the configuration and credentials handed to the library, and how long the
 * engine stays alive.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "engine/Client.h"
#include "engine/tests/EngineHarness.h"

namespace quorvi {
namespace {

using ovpn::ScriptContext;
using ovpn::SessionControl;
using testing::EngineHarness;
using testing::Signal;
namespace script = ovpn::script;
using Strings = std::vector<std::string>;

TEST(Session, ASecondStartIsRefusedAndTheFirstSessionGoesOn) {
    EngineHarness harness;
    harness.steps = {script::event("CONNECTED"), script::awaitStop()};
    harness.start();
    ASSERT_TRUE(harness.pumpUntilLogged("started"));

    // This start is called on the engine directly, with its own completion and reconnecting on,
    // while the first session is still waiting in awaitStop.
    harness.engine->start(harness.profile, {}, harness.provider, true, [&](std::optional<EngineError> error) {
        ASSERT_TRUE(error);
        EXPECT_EQ(*error, makeEngineError("A VPN session is already running."));
        harness.log.push_back("second start refused");
    });
    // The check runs right after the call returns, so the refusal must have come synchronously,
    // before start returned.
    EXPECT_EQ(harness.log.back(), "second start refused") << "refused at once";
    EXPECT_TRUE(harness.engine->running());

    harness.stop();
    ASSERT_TRUE(harness.pumpUntilLogged("stopped"));
    // The refusal sits between the first session's start and its end, and leaves that session
    // untouched.
    EXPECT_EQ(harness.log, (Strings{"event CONNECTED", "started", "second start refused", "event SESSION_ENDED", "stopped"}));
}

TEST(Session, TheHostMayReplaceItsHandlerAndStartTheNextSessionFromTheSessionEnd) {
    EngineHarness harness;
    harness.steps = {script::event("CONNECTED")};
    // This keeps the harness's recording handler so the replacement can forward to it and restore
    // it later.
    const QVOpenVPN::EventHandler record = harness.engine->eventHandler();
    // Replacing the handler lets go of this closure while it runs; what it captured must still
    // be there for the start that follows.
    harness.engine->setEventHandler([&harness, record](const std::string& name, bool error, bool fatal) {
        record(name, error, fatal);
        if (name != "SESSION_ENDED") return;
        // The recording handler is restored before the second start, so the second session's end
        // is only recorded and no third session begins.
        harness.engine->setEventHandler(record);
        harness.start();
    });
    harness.start();
    // Waits until both sessions have ended, counting their SESSION_ENDED entries.
    ASSERT_TRUE(harness.pumpUntil([&] { return std::count(harness.log.begin(), harness.log.end(), "event SESSION_ENDED") == 2; }));
    EXPECT_EQ(harness.log, (Strings{"event CONNECTED", "started", "event SESSION_ENDED", "event CONNECTED", "started",
                                    "event SESSION_ENDED"}))
        << "the end of the first session leaves the second one's start alone";
}

TEST(Session, StopWithoutASessionCompletesAtOnce) {
    EngineHarness harness;
    bool stopped = false;
    harness.engine->stop([&] { stopped = true; });
    // With no session running, the completion has already run by the time stop returns.
    EXPECT_TRUE(stopped);
}

TEST(Session, StopBeforeConnectedFailsTheStartThenCompletesTheStop) {
    EngineHarness harness;
    // The script never sends CONNECTED, so the start is still pending when the stop arrives.
    harness.steps = {script::event("RESOLVE"), script::awaitStop()};
    harness.start();
    ASSERT_TRUE(harness.pumpUntilLogged("event RESOLVE"));
    harness.stop();
    EXPECT_TRUE(harness.engine->stopRequested());
    ASSERT_TRUE(harness.pumpUntilLogged("stopped"));
    // Here the session's end reaches the host before the start failure, the reverse of the order
    // for a fatal failure in the Failures cases.
    EXPECT_EQ(harness.log, (Strings{"event RESOLVE", "event SESSION_ENDED",
                                    "start failed: The VPN stopped before it could connect.", "stopped"}));
    EXPECT_FALSE(harness.engine->running());
}

struct ReconnectingCase {
    const char* label;
    // This is the reconnect switch the session is started with.
    bool reconnect;
    bool sessionGoesOn;
};

class Reconnecting : public ::testing::TestWithParam<ReconnectingCase> {};

TEST_P(Reconnecting, EndsTheSessionOnlyWithReconnectingOff) {
    EngineHarness harness;
    harness.steps = {script::event("CONNECTED"), script::event("RECONNECTING"), script::awaitStop()};
    // The second argument to start is the reconnect switch.
    harness.start(nlohmann::json::object(), GetParam().reconnect);
    ASSERT_TRUE(harness.pumpUntilLogged("event RECONNECTING"));
    if (GetParam().sessionGoesOn) {
        EXPECT_TRUE(harness.engine->running());
        EXPECT_FALSE(harness.engine->stopRequested());
    } else {
        // With reconnecting off, the engine ends the session by itself after RECONNECTING, with no
        // stop from the host.
        ASSERT_TRUE(harness.runToEnd()) << "the stop loop ends it without the host";
        EXPECT_EQ(harness.log, (Strings{"event CONNECTED", "started", "event RECONNECTING", "event SESSION_ENDED"}));
    }
}

INSTANTIATE_TEST_SUITE_P(Session, Reconnecting,
                         ::testing::Values(ReconnectingCase{"on", true, true}, ReconnectingCase{"off", false, false}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(Session, PauseAndResumeReachTheClientOnlyWhileRunningWithReconnectingOn) {
    EngineHarness harness;
    // The script's steps write these fields on the session's side while the test reads them, hence
    // the mutex.
    struct Seen {
        std::mutex mutex;
        std::vector<std::string> requests;
        std::size_t queuedAfterStop = 0;
    };
    auto seen = std::make_shared<Seen>();
    // Each request is recorded as "pause" with its reason, or "reconnect" with its seconds.
    auto take = [seen](const SessionControl::Request& request, ScriptContext&) {
        std::lock_guard lock(seen->mutex);
        seen->requests.push_back(request.kind == SessionControl::Request::Kind::pause
                                     ? "pause " + request.reason
                                     : "reconnect " + std::to_string(request.seconds));
    };
    Signal tookTwo;
    // The script takes two requests, signals the test, waits for the stop, and then records how
    // many requests are still queued.
    harness.steps = {script::event("CONNECTED"), script::awaitRequest(take), script::awaitRequest(take), tookTwo.setStep(),
                     script::awaitStop(), [seen](ScriptContext& context) {
                         std::lock_guard lock(seen->mutex);
                         seen->queuedAfterStop = context.control.queuedRequests();
                     }};
    EngineHarness& h = harness;
    h.engine->pauseForNetwork();  // no session: nothing to pause
    h.start(nlohmann::json::object(), false);
    ASSERT_TRUE(h.pumpUntilLogged("started"));
    // The session was started with reconnecting off, so this pause and the resume after it are
    // dropped.
    h.engine->pauseForNetwork();  // reconnecting off
    h.engine->resumeConnection();
    // Turning the switch on during the session lets the next pair through: the pause with its
    // network reason, and the resume as a reconnect after 0 seconds.
    h.engine->setReconnectEnabled(true);
    h.engine->pauseForNetwork();
    h.engine->resumeConnection();
    ASSERT_TRUE(tookTwo.wait());
    h.stop();
    // A stop is under way, so these are dropped too, and the final step finds no queued requests.
    h.engine->pauseForNetwork();  // a stop is under way
    h.engine->resumeConnection();
    ASSERT_TRUE(h.pumpUntilLogged("stopped"));
    std::lock_guard lock(seen->mutex);
    EXPECT_EQ(seen->requests, (Strings{"pause Waiting for network", "reconnect 0"}));
    EXPECT_EQ(seen->queuedAfterStop, 0u);
}

TEST(Session, StatisticsWithoutASessionAreZeroAndKeepTheLastTunnelsTexts) {
    EngineHarness harness;
    // The statistics are a JSON object with byte counters and two texts, all empty or zero before
    // any session.
    EXPECT_EQ(harness.engine->statistics().dump(),
              R"({"bytesIn":0,"bytesOut":0,"tunnelAddress":"","routeScope":""})");

    Signal counted;
    Signal checked;
    harness.steps = {script::establish([](ovpn::TunBuilderBase& builder) {
                         builder.tun_builder_add_address("10.8.0.6", 24, "10.8.0.1", false, false);
                         // Rerouting the gateway for IPv4 only is what gives the route scope "IPv4
                         // traffic through VPN" checked below.
                         builder.tun_builder_reroute_gw(true, false, 0);
                     }),
                     script::event("CONNECTED"), script::send({{ovpn::kPacketFamilyIPv4, std::vector<std::uint8_t>(100, 7)}}),
                     counted.setStep(), checked.waitStep()};
    harness.start();
    ASSERT_TRUE(harness.pumpUntilLogged("started"));
    ASSERT_TRUE(counted.wait());
    const auto during = harness.engine->statistics();
    EXPECT_EQ(during["bytesIn"], 100);
    EXPECT_EQ(during["tunnelAddress"], "10.8.0.6");
    checked.set();
    ASSERT_TRUE(harness.runToEnd());
    // After the session ends, the counters go back to zero while the last tunnel's address and
    // route scope remain.
    EXPECT_EQ(harness.engine->statistics().dump(),
              R"({"bytesIn":0,"bytesOut":0,"tunnelAddress":"10.8.0.6","routeScope":"IPv4 traffic through VPN"})");
}

TEST(Session, StatisticsCanBeReadFromAnotherThreadWhileSessionsComeAndGo) {
    EngineHarness harness;
    harness.steps = {script::event("CONNECTED")};
    std::atomic<bool> done = false;
    // This thread reads the statistics without pause while 20 sessions start and end on the test's
    // thread.
    std::thread reader([&] {
        while (!done) (void)harness.engine->statistics();
    });
    for (int session = 0; session < 20; ++session) {
        // Each round starts from an empty host log.
        harness.log.clear();
        harness.start();
        ASSERT_TRUE(harness.runToEnd());
    }
    done = true;
    reader.join();
}

struct FailureCase {
    const char* label;
    std::vector<ovpn::ScriptStep> steps;
    // This is the status the scripted session ends with: error flag, status name and message.
    ovpn::ClientAPI::Status end;
    nlohmann::json credentials;
    // The harness's own profile is used when this is empty.
    std::string profile;  // empty: the harness's valid profile
    Strings expected;
    // The engine-log line is matched by its start only, since some details vary.
    std::string logged;  // how the engine's log begins the failure's line
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.label; }

class Failures : public ::testing::TestWithParam<FailureCase> {};

TEST_P(Failures, ReachTheHostAsEventThenStartFailureThenSessionEnd) {
    EngineHarness harness;
    harness.steps = GetParam().steps;
    harness.end = GetParam().end;
    if (!GetParam().profile.empty()) harness.profile = GetParam().profile;
    harness.start(GetParam().credentials);
    ASSERT_TRUE(harness.runToEnd());
    EXPECT_EQ(harness.log, GetParam().expected);
    const auto lines = harness.engineLog();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [&](const std::string& line) { return line.starts_with(GetParam().logged); }))
        << ::testing::PrintToString(lines);
}

Strings failedWith(const std::string& name) {
    // For example, "AUTH_FAILED" gives a fatal error event, then "start failed: Connection failed
    // (AUTH_FAILED).", then the session's end.
    return {"event " + name + " error fatal", "start failed: Connection failed (" + name + ").", "event SESSION_ENDED"};
}

INSTANTIATE_TEST_SUITE_P(
    Session, Failures,
    ::testing::Values(
        FailureCase{"status reported once", {script::event("RESOLVE")}, {true, "TRANSPORT_ERROR", "details for developers"},
                    {}, "",
                    {"event RESOLVE", "event TRANSPORT_ERROR error fatal",
                     "start failed: Connection failed (TRANSPORT_ERROR).", "event SESSION_ENDED"},
                    "event TRANSPORT_ERROR (error, fatal): details for developers"},
        FailureCase{"status name not UTF-8", {}, {true, "BAD\xff", ""}, {}, "", failedWith(""), "event  (error, fatal)"},
        FailureCase{"fatal event", {script::event("AUTH_FAILED", true, true)}, {}, {}, "", failedWith("AUTH_FAILED"),
                    "event AUTH_FAILED (error, fatal)"},
        FailureCase{"non-fatal error event", {script::event("WARN", true, false)}, {}, {}, "",
                    {"event WARN error", "event SESSION_ENDED",
                     "start failed: The VPN stopped before it could connect."},
                    "event WARN (error)"},
        FailureCase{"credential not text", {}, {}, {{"username", "alice"}, {"password", 5}}, "", failedWith("ENGINE_ERROR"),
                    "event ENGINE_ERROR (error, fatal): the session failed: "},
        FailureCase{"key password not text", {}, {}, {{"privateKeyPassword", nullptr}}, "", failedWith("ENGINE_ERROR"),
                    "event ENGINE_ERROR (error, fatal): the session failed: "},
        FailureCase{"profile refused", {}, {}, {}, "remote a 1194\n", failedWith("ENGINE_ERROR"),
                    "event ENGINE_ERROR (error, fatal): the library refused the profile"},
        FailureCase{"exception in the session",
                    {[](ScriptContext&) { throw std::runtime_error("library trouble"); }},
                    {},
                    {},
                    "",
                    failedWith("ENGINE_ERROR"),
                    "event ENGINE_ERROR (error, fatal): the session failed: library trouble"}));

TEST(Session, EventsWithTheirDetailsAndTheLibrarysLinesGoToTheEngineLogOneLineEach) {
    EngineHarness harness;
    const std::string longDetail(5000, 'x');
    harness.steps = {
        [](ScriptContext& context) { context.client.log({"data channel key 0 in use"}); },
        [](ScriptContext& context) { context.client.event({true, false, "WARN", "first line\nevent FORGED"}); },
        [&](ScriptContext& context) { context.client.event({true, true, "TLS_ERROR", longDetail}); },
    };
    harness.start();
    ASSERT_TRUE(harness.runToEnd());
    const auto lines = harness.engineLog();
    // Four lines are expected: one library line, two events and the session's end.
    ASSERT_EQ(lines.size(), 4u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[0], "openvpn: data channel key 0 in use");
    // The newline in the detail became a space, so the forged text stays inside the WARN line.
    EXPECT_EQ(lines[1], "event WARN (error): first line event FORGED") << "a detail cannot start a line of its own";
    // The 5000-character detail is cut to 1000.
    EXPECT_EQ(lines[2], "event TLS_ERROR (error, fatal): " + std::string(1000, 'x')) << "a detail's length is bounded";
    EXPECT_EQ(lines[3], "event SESSION_ENDED");
    Strings expected = failedWith("TLS_ERROR");
    expected.insert(expected.begin(), "event WARN error");
    // The host sees the non-fatal WARN followed by the usual three lines for the fatal TLS_ERROR,
    // without any detail text.
    EXPECT_EQ(harness.log, expected) << "the host's events carry no details";
}

TEST(Session, TheLibrarysOwnFailureReachesTheHostOnce) {
    EngineHarness harness;
    const QVOpenVPN::EventHandler record = harness.engine->eventHandler();
    // This engine runs on protocolSessions rather than the script, and keeps the recording handler
    // so the host log is still filled.
    harness.engine = QVOpenVPN::create(harness.mainQueue, protocolSessions());
    harness.engine->setEventHandler(record);
    // Evaluation lets a tap device pass; the connection itself refuses it before sending anything.
    const auto device = harness.profile.find("dev tun");
    ASSERT_NE(device, std::string::npos);
    // The replacement is 7 characters long, the length of "dev tun".
    harness.profile.replace(device, 7, "dev tap");
    harness.start();
    ASSERT_TRUE(harness.runToEnd());
    // The library's own failure appears once, as UNSUPPORTED_FEATURE, in the same three-line shape
    // as the scripted failures.
    EXPECT_EQ(harness.log, failedWith("UNSUPPORTED_FEATURE"));
}

TEST(Session, HandsTheLibraryTheConfigurationAndCredentials) {
    EngineHarness harness;
    struct Seen {
        ovpn::ClientAPI::Config config;
        ovpn::ClientAPI::ProvideCreds creds;
    };
    auto seen = std::make_shared<Seen>();
    harness.steps = {[seen](ScriptContext& context) {
        seen->config = context.config;
        seen->creds = context.creds;
    }};
    // The password is left out on purpose, to show how a missing credential is passed on.
    harness.start({{"username", "alice"}, {"response", "123456"}, {"privateKeyPassword", "pass phrase"}});
    ASSERT_TRUE(harness.runToEnd());
    EXPECT_EQ(seen->config.content, harness.profile);
    EXPECT_EQ(seen->config.guiVersion, "QuorviVPN 0.1.3");
    EXPECT_EQ(seen->config.connTimeout, 30);
    EXPECT_EQ(seen->config.compressionMode, "no");
    EXPECT_EQ(seen->config.privateKeyPassword, "pass phrase");
    EXPECT_EQ(seen->creds.username, "alice");
    // A missing credential reaches the library as an empty string.
    EXPECT_EQ(seen->creds.password, "") << "missing counts as empty";
    EXPECT_EQ(seen->creds.response, "123456");
}

TEST(Session, ClientAnswersTheLibrarysOtherCallbacks) {
    EngineHarness harness;
    struct Seen {
        // Each flag starts at the opposite of the value expected, so a step that never runs fails
        // its check.
        bool layer3 = false, layer2 = true, persist = true, protect = false, refusedProtect = true, pauseOnTimeout = true;
        ovpn::ClientAPI::ExternalPKICertRequest cert;
        ovpn::ClientAPI::ExternalPKISignRequest sign;
    };
    auto seen = std::make_shared<Seen>();
    auto provider = harness.provider;
    harness.steps = {[seen, provider](ScriptContext& context) {
                         auto& client = context.client;
                         seen->layer3 = client.tun_builder_set_layer(3);
                         seen->layer2 = client.tun_builder_set_layer(2);
                         seen->persist = client.tun_builder_persist();
                         seen->protect = client.socket_protect(9, "UNSPEC", false);
                         // From here on the provider refuses protection, so the second
                         // socket_protect call returns false.
                         provider->refuseProtection(true);
                         seen->refusedProtect = client.socket_protect(10, "192.0.2.1", false);
                         seen->pauseOnTimeout = client.pause_on_connection_timeout();
                         client.log({"a log line"});
                         client.external_pki_cert_request(seen->cert);
                         client.external_pki_sign_request(seen->sign);
                     },
                     script::event("CONNECTED")};
    // Reconnecting is off, and pause_on_connection_timeout follows that switch.
    harness.start(nlohmann::json::object(), false);
    ASSERT_TRUE(harness.runToEnd());
    EXPECT_TRUE(seen->layer3);
    EXPECT_FALSE(seen->layer2);
    EXPECT_FALSE(seen->persist);
    EXPECT_TRUE(seen->protect);
    EXPECT_FALSE(seen->refusedProtect) << "a socket the provider cannot keep out of the tunnel is not used";
    // Only socket 9 was protected, since the provider refused socket 10.
    EXPECT_EQ(harness.provider->protectedSockets(), std::vector<int>{9}) << "the provider protects the transport";
    EXPECT_FALSE(seen->pauseOnTimeout) << "follows the reconnect switch";
    EXPECT_TRUE(seen->cert.error);
    EXPECT_EQ(seen->cert.errorText, "External PKI is not configured");
    EXPECT_TRUE(seen->sign.error);
    EXPECT_EQ(seen->sign.errorText, "External PKI is not configured");
    EXPECT_EQ(harness.log, (Strings{"event CONNECTED", "started", "event SESSION_ENDED"})) << "log lines are dropped";
}

TEST(Session, TheEngineOutlivesItsHostUntilTheSessionHasEnded) {
    auto harness = std::make_unique<EngineHarness>();
    Signal release;
    // The session waits on release before CONNECTED, so it is still running when the host drops
    // its reference.
    harness->steps = {release.waitStep(), script::event("CONNECTED")};
    harness->start();
    std::weak_ptr<QVOpenVPN> weak = harness->engine;
    harness->engine.reset();
    EXPECT_FALSE(weak.expired()) << "the session holds it";
    release.set();
    // Once released, the session runs to its end, and only then is the engine freed.
    ASSERT_TRUE(harness->pumpUntil([&] { return weak.expired(); }));
    EXPECT_EQ(harness->log, (Strings{"event CONNECTED", "started", "event SESSION_ENDED"}));
}

}  // namespace
}  // namespace quorvi
