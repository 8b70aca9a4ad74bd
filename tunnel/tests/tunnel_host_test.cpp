#include <gtest/gtest.h>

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
    harness.steps = {establishAddress("10.8.0.2"), script::event("CONNECTED"), script::event("RECONNECTING"),
                     script::event("CONNECTED"),   script::event("PAUSE"),     script::event("CONNECTED"),
                     script::awaitStop()};
    const auto before = std::chrono::system_clock::now();
    ASSERT_TRUE(harness.host.start(startOptions()));
    EXPECT_EQ(harness.host.status().status, TS::connecting) << "connecting at once";
    ASSERT_TRUE(harness.pumpUntil([&] { return harness.reports.size() == 6; }));
    const auto after = std::chrono::system_clock::now();

    harness.host.stop();
    EXPECT_EQ(harness.host.status().status, TS::disconnecting) << "disconnecting at once";
    ASSERT_TRUE(harness.pumpUntilStatus(TS::disconnected));

    EXPECT_EQ(harness.statuses(), (Statuses{TS::connecting, TS::connected, TS::reasserting, TS::connected,
                                            TS::reasserting, TS::connected, TS::disconnecting, TS::disconnected}));
    const auto& reports = harness.reports;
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
    harness.steps = {script::event("RESOLVE"), script::awaitStop()};
    ASSERT_TRUE(harness.host.start(startOptions()));
    ASSERT_TRUE(harness.pumpUntil([&] { return harness.events.size() == 1; }));
    harness.host.stop();
    ASSERT_TRUE(harness.pumpUntilStatus(TS::disconnected));
    EXPECT_EQ(harness.statuses(), (Statuses{TS::connecting, TS::disconnecting, TS::disconnected}));
    EXPECT_FALSE(harness.host.lastDisconnectError());
    EXPECT_EQ(harness.undos, 1);
}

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
    ASSERT_TRUE(harness.pumpUntilStatus(TS::disconnected));
    ASSERT_TRUE(harness.host.lastDisconnectError());
    EXPECT_EQ(*harness.host.lastDisconnectError(), makeEngineError(GetParam().error));
    EXPECT_EQ(harness.host.lastDisconnectError()->domain, "com.quorvi.vpn.engine");
    EXPECT_FALSE(harness.host.status().connectedDate);
    EXPECT_EQ(harness.undos, 1);
}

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
    harness.steps = {script::event("AUTH_FAILED", true, true)};
    ASSERT_TRUE(harness.host.start(startOptions()));
    ASSERT_TRUE(harness.pumpUntilStatus(TS::disconnected));
    ASSERT_TRUE(harness.host.lastDisconnectError());
    harness.steps = {script::event("CONNECTED"), script::awaitStop()};
    ASSERT_TRUE(harness.host.start(startOptions()));
    EXPECT_FALSE(harness.host.lastDisconnectError());
}

TEST(TunnelHost, StatsReplyCarriesCountersAddressScopeAndSampleTime) {
    HostHarness harness;
    harness.steps = {establishAddress("10.8.0.2"), script::event("CONNECTED"), script::awaitStop()};
    ASSERT_TRUE(harness.host.start(startOptions()));
    ASSERT_TRUE(harness.pumpUntilStatus(TS::connected));

    const auto before = tunnelhost::epochMilliseconds(std::chrono::system_clock::now());
    const auto reply = harness.host.answerProviderMessage("stats");
    const auto after = tunnelhost::epochMilliseconds(std::chrono::system_clock::now());
    ASSERT_TRUE(reply);
    const auto stats = nlohmann::json::parse(*reply);
    EXPECT_TRUE(stats.at("bytesIn").is_number());
    EXPECT_TRUE(stats.at("bytesOut").is_number());
    EXPECT_EQ(stats.at("tunnelAddress"), "10.8.0.2");
    EXPECT_TRUE(stats.at("routeScope").is_string());
    ASSERT_TRUE(stats.at("timestamp").is_number_integer());
    EXPECT_GE(stats.at("timestamp").get<std::int64_t>(), before);
    EXPECT_LE(stats.at("timestamp").get<std::int64_t>(), after);
}

TEST(TunnelHost, ReconnectMessageIsEchoedAndSetsTheEnginesSwitch) {
    HostHarness harness;
    Signal released;
    harness.steps = {script::event("CONNECTED"), released.waitStep(), script::event("RECONNECTING"),
                     script::awaitStop()};
    ASSERT_TRUE(harness.host.start(startOptions(true)));
    ASSERT_TRUE(harness.pumpUntilStatus(TS::connected));

    EXPECT_EQ(harness.host.answerProviderMessage(R"({"reconnect":false})"), R"({"reconnect":false})");
    released.set();
    // With reconnecting now off, RECONNECTING ends the session by itself.
    ASSERT_TRUE(harness.pumpUntilStatus(TS::disconnected));
    EXPECT_EQ(harness.host.lastDisconnectError(), makeEngineError("Connection ended (RECONNECTING)."));
    EXPECT_EQ(harness.host.answerProviderMessage(R"({"reconnect":true})"), R"({"reconnect":true})");
}

TEST(TunnelHost, UnknownProviderMessagesGetNoReply) {
    HostHarness harness;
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

nlohmann::json with(const char* key, nlohmann::json value) {
    nlohmann::json options = startOptions();
    options[key] = std::move(value);
    return options;
}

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
    const auto second = harness.host.start(startOptions());
    ASSERT_FALSE(second);
    EXPECT_EQ(second.failure().code, static_cast<int>(tunnelhost::HostError::busy));
    EXPECT_EQ(harness.providersMade, 1);
}

// --- the profile's evaluation, off the host's loop -------------------------------------------

constexpr const char* kNotValidated = "OpenVPN could not validate this profile. Check its configuration and certificates.";

nlohmann::json withProfileBlock(const std::string& block) {
    nlohmann::json options = startOptions();
    options["config"] = testing::profileText() + block;
    return options;
}

// A bundle whose MAC really takes `iterations` to verify: its evaluation derives for a while
// (twice that: the absent password, then the empty one).
std::string slowBundleBlock(int iterations) {
    const auto bundle = ovpn::testing::makeBundle({});
    EXPECT_EQ(PKCS12_set_mac(bundle.get(), "", -1, nullptr, 0, iterations, EVP_sha256()), 1);
    return "<pkcs12>\n" + ovpn::testing::base64Lines(ovpn::testing::der(*bundle)) + "</pkcs12>\n";
}

TEST(TunnelHost, AProfileThatFailsItsEvaluationEndsTheTunnelWithTheEnginesError) {
    HostHarness harness;
    // The policy passes it; only the evaluation, after the start was accepted, refuses it.
    ASSERT_TRUE(harness.host.start(withProfileBlock("<pkcs12>\nnot a bundle\n</pkcs12>\n")));
    EXPECT_EQ(harness.host.status().status, TS::connecting);
    ASSERT_TRUE(harness.pumpUntilStatus(TS::disconnected));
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
    ASSERT_TRUE(harness.host.start(withProfileBlock(slowBundleBlock(300'000))));
    harness.host.stop();
    EXPECT_EQ(harness.host.status().status, TS::disconnected);
    EXPECT_EQ(harness.statuses(), (Statuses{TS::connecting, TS::disconnecting, TS::disconnected}));
    EXPECT_FALSE(harness.host.lastDisconnectError());
    EXPECT_EQ(harness.undos, 1);

    // A new start is accepted while the dropped evaluation may still run; its own runs after it.
    ASSERT_TRUE(harness.host.start(startOptions()));
    ASSERT_TRUE(harness.pumpUntilStatus(TS::connected));
    EXPECT_EQ(harness.events, (std::vector<std::string>{"CONNECTED"})) << "one session: the second start's";
    EXPECT_EQ(harness.providersMade, 2);
}

TEST(TunnelHost, NetworkLossPausesAndItsReturnResumesTheSession) {
    HostHarness harness;
    struct Seen {
        std::mutex mutex;
        std::vector<std::string> requests;
    };
    auto seen = std::make_shared<Seen>();
    auto take = [seen](const ovpn::SessionControl::Request& request, ovpn::ScriptContext&) {
        std::lock_guard lock(seen->mutex);
        seen->requests.push_back(request.kind == ovpn::SessionControl::Request::Kind::pause
                                     ? "pause " + request.reason
                                     : "reconnect " + std::to_string(request.seconds));
    };
    Signal tookTwo;
    harness.steps = {script::event("CONNECTED"), script::awaitRequest(take), script::awaitRequest(take),
                     tookTwo.setStep(), script::awaitStop()};
    ASSERT_TRUE(harness.host.start(startOptions()));
    ASSERT_TRUE(harness.pumpUntilStatus(TS::connected));
    harness.host.networkLost();
    harness.host.networkReturned();
    ASSERT_TRUE(tookTwo.wait());
    std::lock_guard lock(seen->mutex);
    EXPECT_EQ(seen->requests, (std::vector<std::string>{"pause Waiting for network", "reconnect 0"}));
}

}  // namespace
}  // namespace quorvi::tunnel
