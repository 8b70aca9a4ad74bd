/*
 * Drives the tunnel host through a HostHarness whose scripted steps play the library's session.
 * Each test sets harness.steps, calls start, then pumps the harness's main queue until a status,
 * event or report shows up. The harness records every status report, library event, host log line
 * with its queue time, and the number of providers made and undone. The tests compare these
 * against expected sequences. Cases cover the status path from connecting to disconnected, the
 * last disconnect error after ends nobody asked for, provider message replies, refused starts, the
 * profile's evaluation off the host's loop, and paused sessions resumed by a timer or by the
 * network's return.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include <openssl/evp.h>
#include <openssl/pkcs12.h>

#include "engine/EngineError.h"
#include "ovpn/tests/KeyDerivationFixtures.h"
#include "platform/profiles/ProfileValidator.h"
#include "tunnel/tests/HostHarness.h"

namespace quorvi::tunnel {
namespace {

using testing::establishAddress;
using testing::HostHarness;
using testing::Signal;
using testing::startOptions;
namespace script = ovpn::script;
using Statuses = std::vector<TunnelStatus>;
using TS = TunnelStatus;

TEST(TunnelHost, StatusFollowsTheSessionFromStartToStop) {
    HostHarness harness;
    // Six scripted events after the address give six reports. Connecting is reported at start,
    // each CONNECTED maps to connected, and both RECONNECTING and PAUSE map to reasserting.
    harness.steps = {establishAddress("10.8.0.2"), script::event("CONNECTED"), script::event("RECONNECTING"),
                     script::event("CONNECTED"),   script::event("PAUSE"),     script::event("CONNECTED"),
                     script::awaitStop()};
    // Taken before start, so the connected date can be bracketed between this time and the time
    // after the sixth report.
    const auto before = std::chrono::system_clock::now();
    ASSERT_TRUE(harness.host.start(startOptions()));
    // start sets connecting synchronously, before anything is pumped.
    EXPECT_EQ(harness.host.status().status, TS::connecting) << "connecting at once";
    ASSERT_TRUE(harness.pumpUntil([&] { return harness.reports.size() == 6; }));
    const auto after = std::chrono::system_clock::now();

    harness.host.stop();
    // stop reports disconnecting synchronously. Disconnected comes only once the pumped session
    // passes awaitStop and ends.
    EXPECT_EQ(harness.host.status().status, TS::disconnecting) << "disconnecting at once";
    ASSERT_TRUE(harness.pumpUntilStatus(TS::disconnected));

    EXPECT_EQ(harness.statuses(), (Statuses{TS::connecting, TS::connected, TS::reasserting, TS::connected,
                                            TS::reasserting, TS::connected, TS::disconnecting, TS::disconnected}));
    const auto& reports = harness.reports;
    // The connected date is set by the first connected report, kept through reasserting and
    // disconnecting, and cleared only at disconnected.
    EXPECT_FALSE(reports[0].connectedDate) << "no date while connecting";
    ASSERT_TRUE(reports[1].connectedDate);
    EXPECT_GE(*reports[1].connectedDate, before);
    EXPECT_LE(*reports[1].connectedDate, after);
    EXPECT_EQ(reports[2].connectedDate, reports[1].connectedDate) << "reasserting keeps the date";
    EXPECT_TRUE(reports[6].connectedDate) << "disconnecting keeps the date";
    EXPECT_FALSE(reports[7].connectedDate) << "cleared once disconnected";
    EXPECT_FALSE(harness.host.lastDisconnectError()) << "a stop the user asked for is no error";
    EXPECT_EQ(harness.undos, 1) << "the provider's changes are undone once the session ended";
}

TEST(TunnelHost, StopWhileConnectingEndsWithoutAnError) {
    HostHarness harness;
    // The session gets only as far as RESOLVE, so it never reports connected before the stop.
    harness.steps = {script::event("RESOLVE"), script::awaitStop()};
    ASSERT_TRUE(harness.host.start(startOptions()));
    // Waits for RESOLVE so the session is known to be running when stop is called.
    ASSERT_TRUE(harness.pumpUntil([&] { return harness.events.size() == 1; }));
    harness.host.stop();
    ASSERT_TRUE(harness.pumpUntilStatus(TS::disconnected));
    // With no connected report, the status goes straight from connecting to disconnecting.
    EXPECT_EQ(harness.statuses(), (Statuses{TS::connecting, TS::disconnecting, TS::disconnected}));
    EXPECT_FALSE(harness.host.lastDisconnectError());
    EXPECT_EQ(harness.undos, 1);
}

// One session that ends without a stop: its script, the reconnect option passed to startOptions,
// and the engine error text expected as the last disconnect error.
struct EndCase {
    const char* label;
    std::vector<ovpn::ScriptStep> steps;
    bool reconnect;
    const char* error;
};

class UnrequestedEnd : public ::testing::TestWithParam<EndCase> {};

TEST_P(UnrequestedEnd, RecordsTheLastDisconnectErrorInTheEngineDomain) {
    HostHarness harness;
    harness.steps = GetParam().steps;
    ASSERT_TRUE(harness.host.start(startOptions(GetParam().reconnect)));
    // No stop is called here. Each script ends the session itself, either by running out or
    // through an event that ends it.
    ASSERT_TRUE(harness.pumpUntilStatus(TS::disconnected));
    ASSERT_TRUE(harness.host.lastDisconnectError());
    EXPECT_EQ(*harness.host.lastDisconnectError(), makeEngineError(GetParam().error));
    // The domain is checked on its own as well, so the engine domain is pinned as a literal text.
    EXPECT_EQ(harness.host.lastDisconnectError()->domain, "com.quorvi.vpn.engine");
    // Every kind of end clears the connected date.
    EXPECT_FALSE(harness.host.status().connectedDate);
    EXPECT_EQ(harness.undos, 1);
}

// The cases cover several rules. An error event outranks a later plain DISCONNECTED. RECONNECTING
// ends the session when reconnect is off. A script that runs out gives SESSION_ENDED after a
// connect, and the could-not-connect text before one.
INSTANTIATE_TEST_SUITE_P(
    TunnelHost, UnrequestedEnd,
    ::testing::Values(
        EndCase{"AuthFailedBeforeConnected", {script::event("AUTH_FAILED", true, true)}, true,
                "Connection failed (AUTH_FAILED)."},
        EndCase{"EndedBeforeConnectedWithoutAnEvent", {}, true, "The VPN stopped before it could connect."},
        EndCase{"FatalErrorAfterConnected",
                {script::event("CONNECTED"), script::event("KEEPALIVE_TIMEOUT", true, true)}, true,
                "Connection ended (KEEPALIVE_TIMEOUT)."},
        EndCase{"AnErrorOutranksALaterPlainEvent",
                {script::event("CONNECTED"), script::event("TRANSPORT_ERROR", true, false),
                 script::event("DISCONNECTED")},
                true, "Connection ended (TRANSPORT_ERROR)."},
        EndCase{"ReconnectingWithReconnectOff",
                {script::event("CONNECTED"), script::event("RECONNECTING"), script::awaitStop()}, false,
                "Connection ended (RECONNECTING)."},
        EndCase{"NoEventAfterConnected", {script::event("CONNECTED")}, true, "Connection ended (SESSION_ENDED)."}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(TunnelHost, ANewStartClearsTheLastDisconnectError) {
    HostHarness harness;
    // The first session ends on AUTH_FAILED and leaves an error behind.
    harness.steps = {script::event("AUTH_FAILED", true, true)};
    ASSERT_TRUE(harness.host.start(startOptions()));
    ASSERT_TRUE(harness.pumpUntilStatus(TS::disconnected));
    ASSERT_TRUE(harness.host.lastDisconnectError());
    // Replaced only after the first session has fully ended, so the second start runs these steps.
    harness.steps = {script::event("CONNECTED"), script::awaitStop()};
    ASSERT_TRUE(harness.host.start(startOptions()));
    // The accepted start clears the error synchronously, before any pump.
    EXPECT_FALSE(harness.host.lastDisconnectError());
}

TEST(TunnelHost, StatsReplyCarriesCountersAddressScopeAndSampleTime) {
    HostHarness harness;
    harness.steps = {establishAddress("10.8.0.2"), script::event("CONNECTED"), script::awaitStop()};
    ASSERT_TRUE(harness.host.start(startOptions()));
    ASSERT_TRUE(harness.pumpUntilStatus(TS::connected));

    // Bounds the reply's timestamp, which the host samples while it answers.
    const auto before = tunnelhost::epochMilliseconds(std::chrono::system_clock::now());
    // Only the exact text "stats" asks for counters. The reply is a JSON object returned
    // synchronously.
    const auto reply = harness.host.answerProviderMessage("stats");
    const auto after = tunnelhost::epochMilliseconds(std::chrono::system_clock::now());
    ASSERT_TRUE(reply);
    const auto stats = nlohmann::json::parse(*reply);
    EXPECT_TRUE(stats.at("bytesIn").is_number());
    EXPECT_TRUE(stats.at("bytesOut").is_number());
    // The tunnel address is the one establishAddress gave the session.
    EXPECT_EQ(stats.at("tunnelAddress"), "10.8.0.2");
    EXPECT_TRUE(stats.at("routeScope").is_string());
    ASSERT_TRUE(stats.at("timestamp").is_number_integer());
    EXPECT_GE(stats.at("timestamp").get<std::int64_t>(), before);
    EXPECT_LE(stats.at("timestamp").get<std::int64_t>(), after);
}

TEST(TunnelHost, ReconnectMessageIsEchoedAndSetsTheEnginesSwitch) {
    HostHarness harness;
    // released holds the script after CONNECTED, so the reconnect switch is set before
    // RECONNECTING is delivered.
    Signal released;
    harness.steps = {script::event("CONNECTED"), released.waitStep(), script::event("RECONNECTING"),
                     script::awaitStop()};
    ASSERT_TRUE(harness.host.start(startOptions(true)));
    ASSERT_TRUE(harness.pumpUntilStatus(TS::connected));

    // The reply is the same text as the message.
    EXPECT_EQ(harness.host.answerProviderMessage(R"({"reconnect":false})"), R"({"reconnect":false})");
    released.set();
    // With reconnecting now off, RECONNECTING ends the session by itself.
    ASSERT_TRUE(harness.pumpUntilStatus(TS::disconnected));
    EXPECT_EQ(harness.host.lastDisconnectError(), makeEngineError("Connection ended (RECONNECTING)."));
    // The switch can be set with no session running too, and is still echoed.
    EXPECT_EQ(harness.host.answerProviderMessage(R"({"reconnect":true})"), R"({"reconnect":true})");
}

TEST(TunnelHost, UnknownProviderMessagesGetNoReply) {
    HostHarness harness;
    // Case matters ("Stats" gets nothing). A non-boolean reconnect, an unknown key and 10000
    // unclosed brackets all get no reply.
    for (const std::string& message : std::vector<std::string>{"", "Stats", "hello", "[]", R"({"reconnect":1})",
                                                              R"({"other":true})", std::string(10000, '[')}) {
        EXPECT_FALSE(harness.host.answerProviderMessage(message)) << message.substr(0, 20);
    }
}

struct RefusalCase {
    const char* label;
    nlohmann::json options;
    tunnelhost::HostError error;
};

class StartRefusal : public ::testing::TestWithParam<RefusalCase> {};

// A refused start returns a failure in the host's domain whose code is the HostError. It leaves
// the status disconnected and makes no provider.
TEST_P(StartRefusal, LeavesTheHostDisconnected) {
    HostHarness harness;
    const auto started = harness.host.start(GetParam().options);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.failure().domain, tunnelhost::kHostErrorDomain);
    EXPECT_EQ(started.failure().code, static_cast<int>(GetParam().error));
    EXPECT_EQ(started.failure().description.find("p4ss-secret"), std::string::npos);
    EXPECT_EQ(harness.host.status().status, TS::disconnected);
    EXPECT_EQ(harness.providersMade, 0) << "no tunnel device for a refused start";
}

// Starts from valid options and overrides a single key, so each case fails on that key alone.
nlohmann::json with(const char* key, nlohmann::json value) {
    nlohmann::json options = startOptions();
    options[key] = std::move(value);
    return options;
}

// A wrong JSON type for the whole request or for any field is malformedRequest. A profile text
// that reaches validation but runs a script, names a file, is not UTF-8, or is one byte past
// kMaximumTextBytes is invalidProfile.
INSTANTIATE_TEST_SUITE_P(
    TunnelHost, StartRefusal,
    ::testing::Values(
        RefusalCase{"NotAnObject", nlohmann::json::array(), tunnelhost::HostError::malformedRequest},
        RefusalCase{"NoProfile", nlohmann::json{{"reconnect", true}}, tunnelhost::HostError::malformedRequest},
        RefusalCase{"ProfileNotAText", with("config", 12), tunnelhost::HostError::malformedRequest},
        RefusalCase{"CredentialNotAText", with("credentials", {{"password", 7}}), tunnelhost::HostError::malformedRequest},
        RefusalCase{"ReconnectNotABoolean", with("reconnect", "yes"), tunnelhost::HostError::malformedRequest},
        RefusalCase{"ProfileRunsAScript", with("config", "client\ndev tun\nremote vpn.example.test\nup /bin/sh\n"),
                    tunnelhost::HostError::invalidProfile},
        RefusalCase{"ProfileNamesAFile", with("config", "client\ndev tun\nremote vpn.example.test\nca /etc/shadow\n"),
                    tunnelhost::HostError::invalidProfile},
        RefusalCase{"ProfileNotUTF8", with("config", std::string("client\n\xff\xfe")), tunnelhost::HostError::invalidProfile},
        // Longer than any text the import keeps.
        RefusalCase{"ProfileTooLarge", with("config", std::string(ProfileValidator::kMaximumTextBytes + 1, '#')),
                    tunnelhost::HostError::invalidProfile}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(TunnelHost, AProviderThatCannotBeMadeRefusesTheStart) {
    HostHarness harness;
    // Makes the harness's provider factory fail. The host maps this to unavailable and keeps the
    // refusal's description.
    harness.providerRefusal = Failure{"test", 9, "No TUN device."};
    const auto started = harness.host.start(startOptions());
    ASSERT_FALSE(started);
    EXPECT_EQ(started.failure(), tunnelhost::hostFailure(tunnelhost::HostError::unavailable, "No TUN device."));
    EXPECT_EQ(harness.host.status().status, TS::disconnected);
}

TEST(TunnelHost, ASecondStartWhileRunningIsRefused) {
    HostHarness harness;
    harness.steps = {script::event("CONNECTED"), script::awaitStop()};
    ASSERT_TRUE(harness.host.start(startOptions()));
    // The first start still holds the host, so the second is refused as busy before any provider
    // is made for it.
    const auto second = harness.host.start(startOptions());
    ASSERT_FALSE(second);
    EXPECT_EQ(second.failure().code, static_cast<int>(tunnelhost::HostError::busy));
    EXPECT_EQ(harness.providersMade, 1);
}

// --- the profile's evaluation, off the host's loop -------------------------------------------

constexpr const char* kNotValidated = "OpenVPN could not validate this profile. Check its configuration and certificates.";

// Appends the block to the harness's valid profile text, so the profile passes the policy and only
// the evaluation judges the block.
nlohmann::json withProfileBlock(const std::string& block) {
    nlohmann::json options = startOptions();
    options["config"] = testing::profileText() + block;
    return options;
}

// A bundle whose MAC really takes `iterations` to verify: its evaluation derives for a while
// (twice that: the absent password, then the empty one).
std::string slowBundleBlock(int iterations) {
    const auto bundle = ovpn::testing::makeBundle({});
    // An empty password, no salt and the given iteration count with SHA-256 set the bundle's MAC,
    // so checking it costs that many derivation rounds.
    EXPECT_EQ(PKCS12_set_mac(bundle.get(), "", -1, nullptr, 0, iterations, EVP_sha256()), 1);
    // The bundle goes into the profile as an inline pkcs12 block of base64 DER lines.
    return "<pkcs12>\n" + ovpn::testing::base64Lines(ovpn::testing::der(*bundle)) + "</pkcs12>\n";
}

TEST(TunnelHost, AProfileThatFailsItsEvaluationEndsTheTunnelWithTheEnginesError) {
    HostHarness harness;
    // The policy passes it; only the evaluation, after the start was accepted, refuses it.
    ASSERT_TRUE(harness.host.start(withProfileBlock("<pkcs12>\nnot a bundle\n</pkcs12>\n")));
    // The start is accepted before the evaluation, so the status is connecting at once.
    EXPECT_EQ(harness.host.status().status, TS::connecting);
    ASSERT_TRUE(harness.pumpUntilStatus(TS::disconnected));
    // A refused evaluation ends straight in disconnected, with no disconnecting report between.
    EXPECT_EQ(harness.statuses(), (Statuses{TS::connecting, TS::disconnected}));
    EXPECT_EQ(harness.host.lastDisconnectError(), makeEngineError(kNotValidated));
    EXPECT_TRUE(harness.events.empty()) << "no session ran";
    EXPECT_EQ(harness.undos, 1) << "the provider made for the start is undone";
}

// The evaluation's outcome reaches the host only through its main queue, which nothing runs
// between the start and the stop: the stop ends the tunnel without waiting for it.
TEST(TunnelHost, AStopWhileTheProfileIsEvaluatedEndsTheTunnelAtOnce) {
    HostHarness harness;
    harness.steps = {script::event("CONNECTED"), script::awaitStop()};
    // 300,000 rounds, derived twice, keep the evaluation busy, so the stop lands while it still
    // runs.
    ASSERT_TRUE(harness.host.start(withProfileBlock(slowBundleBlock(300'000))));
    harness.host.stop();
    // No pump is needed: with no session started, stop reaches disconnected synchronously.
    EXPECT_EQ(harness.host.status().status, TS::disconnected);
    EXPECT_EQ(harness.statuses(), (Statuses{TS::connecting, TS::disconnecting, TS::disconnected}));
    EXPECT_FALSE(harness.host.lastDisconnectError());
    EXPECT_EQ(harness.undos, 1);

    // A new start is accepted while the dropped evaluation may still run; its own runs after it,
    // which on a busy machine under a sanitizer takes many seconds.
    ASSERT_TRUE(harness.host.start(startOptions()));
    // Sixty seconds, because this start's own evaluation queues behind the dropped one.
    ASSERT_TRUE(harness.pumpUntilStatus(TS::connected, std::chrono::seconds(60)));
    // Only the second start's CONNECTED appears. The dropped evaluation's outcome starts no
    // session.
    EXPECT_EQ(harness.events, (std::vector<std::string>{"CONNECTED"})) << "one session: the second start's";
    EXPECT_EQ(harness.providersMade, 2);
}

// --- a paused session: timed resumes, the network's changes, a stop meanwhile ------------------

using LogLine = HostHarness::LogLine;
using std::chrono::milliseconds;
using std::chrono::seconds;

// The pause after the library's connection time ran out, as the library reports it.
std::vector<ovpn::ScriptStep> timedOut() {
    return {script::event("CONNECTION_TIMEOUT", true, false), script::event("PAUSE")};
}

// Waits for the host's reconnect request and answers it as the library does: RESUME.
ovpn::ScriptStep resumed() {
    // Waits for the host's next request to the session. Only a reconnect is answered, with RESUME.
    // Any other request gets no event.
    return script::awaitRequest([](const ovpn::SessionControl::Request& request, ovpn::ScriptContext& context) {
        if (request.kind == ovpn::SessionControl::Request::Kind::reconnect) {
            context.client.event(ovpn::ClientAPI::Event{false, false, "RESUME", {}});
        }
    });
}

TEST(TunnelHost, APausedSessionIsResumedAfterAGrowingWaitUntilItConnects) {
    HostHarness harness;
    harness.steps = {establishAddress("10.8.0.2"), script::event("CONNECTED")};
    // Six rounds of a timeout pause followed by a resume. Attempts 1 to 5 fail on the next round's
    // CONNECTION_TIMEOUT. Attempt 6 is followed by the CONNECTED pushed after the loop.
    for (int attempt = 0; attempt < 6; ++attempt) {
        for (auto& step : timedOut()) harness.steps.push_back(step);
        harness.steps.push_back(resumed());
    }
    harness.steps.push_back(script::event("CONNECTED"));
    // Connected again, the waits start over.
    for (auto& step : timedOut()) harness.steps.push_back(step);
    harness.steps.push_back(resumed());
    harness.steps.push_back(script::event("CONNECTED"));
    harness.steps.push_back(script::awaitStop());

    ASSERT_TRUE(harness.host.start(startOptions()));
    const auto connections = [&] { return std::count(harness.events.begin(), harness.events.end(), "CONNECTED"); };
    // Three connects: the first, the one after attempt 6, and the one after the new attempt 1.
    ASSERT_TRUE(harness.pumpUntil([&] { return connections() == 3; })) << harness.events.size();
    EXPECT_EQ(harness.host.status().status, TS::connected);

    // Each attempt: its announcement, the resume after the wait, how it ended.
    std::vector<std::string> expected;
    std::vector<seconds> waits;
    // Each attempt adds three log lines: the pause announcement with its wait, the resume line,
    // and how the attempt ended.
    const auto attempt = [&](int number, int wait, const std::string& end) {
        const std::string attempt = "attempt " + std::to_string(number);
        expected.push_back("session paused: " + attempt + " in " + std::to_string(wait) + " s");
        expected.push_back(attempt + ": resuming the session, after waiting " + std::to_string(wait) + " s");
        expected.push_back(attempt + " " + end);
        waits.push_back(seconds(wait));
    };
    const std::string failed = "failed: CONNECTION_TIMEOUT";
    // The waits grow 2, 5, 10 and 20 s, then stay at 30 s. Attempt 6 still waits 30 s before it
    // connects.
    attempt(1, 2, failed);
    attempt(2, 5, failed);
    attempt(3, 10, failed);
    attempt(4, 20, failed);
    attempt(5, 30, failed);
    attempt(6, 30, "connected");
    // After a connect, the attempt count and the wait start over at 1 and 2 s.
    attempt(1, 2, "connected");
    const std::vector<LogLine> seen = harness.hostLog();
    ASSERT_EQ(seen.size(), expected.size());
    for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i].text, expected[i]);
    // Only the waits the host asked for are timed: the pump moves the clock while it waits for
    // the script's steps too.
    for (std::size_t i = 0; i < waits.size(); ++i) EXPECT_EQ(seen[3 * i + 1].at - seen[3 * i].at, waits[i]) << i;
    EXPECT_EQ(harness.undos, 0) << "the tunnel's routes and DNS stay while it waits";
}

TEST(TunnelHost, AStopWhileTheHostWaitsToResumeEndsTheSessionAtOnce) {
    HostHarness harness;
    harness.steps = {establishAddress("10.8.0.2"), script::event("CONNECTED")};
    for (auto& step : timedOut()) harness.steps.push_back(step);
    harness.steps.push_back(script::awaitStop());
    ASSERT_TRUE(harness.host.start(startOptions()));
    // The first log line is the pause announcement, so the host is now waiting 2 s to resume.
    ASSERT_TRUE(harness.pumpUntil([&] { return !harness.hostLog().empty(); }));
    EXPECT_EQ(harness.host.status().status, TS::reasserting);
    // The queue's clock at the stop, to show that the end came before the 2 s wait was over.
    const milliseconds stoppedAt = harness.mainQueue.elapsed();

    harness.host.stop();
    ASSERT_TRUE(harness.pumpUntilStatus(TS::disconnected));
    EXPECT_LT(harness.mainQueue.elapsed() - stoppedAt, seconds(2)) << "ended before the wait was over";
    // Sixty seconds later, no leftover timer has logged a resume: the log still holds only the
    // announcement.
    harness.mainQueue.advance(seconds(60));
    const auto lines = harness.hostLog();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "session paused: attempt 1 in 2 s");
    EXPECT_FALSE(harness.host.lastDisconnectError()) << "a stop the user asked for is no error";
    EXPECT_EQ(harness.undos, 1);
}

TEST(TunnelHost, NetworkLossPausesUntilItsReturnResumesTheSessionAtOnce) {
    HostHarness harness;
    // The script's callback and the test both touch the requests, so a mutex guards them.
    // shared_ptr lets the callback hold them.
    struct Seen {
        std::mutex mutex;
        std::vector<std::string> requests;
    };
    auto seen = std::make_shared<Seen>();
    // Answers each request as the library does, and notes it.
    auto take = [seen](const ovpn::SessionControl::Request& request, ovpn::ScriptContext& context) {
        std::lock_guard lock(seen->mutex);
        const bool pause = request.kind == ovpn::SessionControl::Request::Kind::pause;
        // A pause is noted with its reason, a reconnect with its seconds. For example, "reconnect
        // 0" is a resume with no wait.
        seen->requests.push_back(pause ? "pause " + request.reason : "reconnect " + std::to_string(request.seconds));
        context.client.event(ovpn::ClientAPI::Event{false, false, pause ? "PAUSE" : "RESUME", {}});
    };
    Signal tookTwo;
    // tookTwo is set only after both requests were answered, so the test can wait for the
    // reconnect before it reads the notes.
    harness.steps = {script::event("CONNECTED"), script::awaitRequest(take), script::awaitRequest(take),
                     tookTwo.setStep(), script::event("CONNECTED"), script::awaitStop()};
    ASSERT_TRUE(harness.host.start(startOptions()));
    ASSERT_TRUE(harness.pumpUntilStatus(TS::connected));
    // Losing the network makes the host ask for a pause. The PAUSE answer reports reasserting.
    harness.host.networkLost();
    ASSERT_TRUE(harness.pumpUntilStatus(TS::reasserting));
    // Without the network no wait ends in an attempt.
    harness.mainQueue.advance(seconds(120));
    {
        std::lock_guard lock(seen->mutex);
        EXPECT_EQ(seen->requests, (std::vector<std::string>{"pause Waiting for network"}));
    }
    // The resume line must carry this exact queue time, because the network's return resumes with
    // no wait.
    const milliseconds returnedAt = harness.mainQueue.elapsed();
    harness.host.networkReturned();
    ASSERT_TRUE(tookTwo.wait());
    ASSERT_TRUE(harness.pumpUntilStatus(TS::connected));
    std::lock_guard lock(seen->mutex);
    EXPECT_EQ(seen->requests, (std::vector<std::string>{"pause Waiting for network", "reconnect 0"}));
    const auto lines = harness.hostLog();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].text, "session paused until the network returns");
    EXPECT_EQ(lines[1], (LogLine{returnedAt, "attempt 1: resuming the session, the network returned"}));
    EXPECT_EQ(lines[2].text, "attempt 1 connected");
}

}  // namespace
}  // namespace quorvi::tunnel
