/*
 * Checks the two messages the controller sends to a tunnel's provider. fetchStats sends "stats"
 * and answers the reply, or nothing after one second. setReconnect sends the reconnect flag as
 * JSON and succeeds only when the provider echoes the same Boolean within one second. The tunnel
 * double's providerAnswer sets whether the provider replies, stays silent or cannot be sent to,
 * with which bytes and after what delay. setReconnect sends nothing and succeeds when the tunnel
 * is not connecting, connected or reasserting; a look-up failure is passed on unchanged.
 */
#include "platform/tests/ControllerHarness.h"

namespace quorvi {
namespace {

using std::chrono::milliseconds;
using ProviderMessages = ControllerTest;
using Kind = TunnelConnectionDouble::ProviderAnswer::Kind;

// Every undelivered reconnect setting fails with this one text, whatever the cause.
const char* const kUnreachableText = "The reconnect setting could not reach the VPN. Try again after the connection is ready.";

TEST_F(ProviderMessages, FetchStatsSendsStatsAndGivesUpAfterOneSecond) {
    auto& tunnel = savedTunnel(profileA.id, TunnelStatus::connected);
    // With a silent provider, only the one-second timeout ends the wait.
    tunnel.providerAnswer.kind = Kind::silence;
    auto reply = launch(vpn().fetchStats(tunnel));
    // At 999 ms there is no answer yet; one more millisecond reaches 1000 ms, and the answer is
    // empty.
    queue.advance(milliseconds(999));
    EXPECT_FALSE(reply->has_value());
    queue.advance(milliseconds(1));
    ASSERT_TRUE(reply->has_value());
    EXPECT_FALSE(**reply);
    EXPECT_EQ(tunnel.messages, std::vector<std::string>{"stats"});

    // A reply after 20 ms is within the timeout, and its bytes reach the caller.
    tunnel.providerAnswer = {Kind::reply, R"({"bytesIn":3})", milliseconds(20)};
    auto answered = run(vpn().fetchStats(tunnel));
    ASSERT_TRUE(answered);
    EXPECT_EQ(nlohmann::json(*answered), (nlohmann::json{{"bytesIn", 3}}));
}

TEST_F(ProviderMessages, TheReconnectSettingNeedsItsOwnValueEchoedInTime) {
    struct Case {
        const char* name;
        bool sent;
        TunnelConnectionDouble::ProviderAnswer answer;
        bool delivered;
    };
    // A reply is delivered only as a JSON object whose reconnect member is the Boolean that was
    // sent; extra members are allowed. A reply at 900 ms is in time, but one at 1001 ms is past
    // the one-second limit.
    const Case cases[] = {
        {"echo true", true, {Kind::reply, R"({"reconnect":true})", milliseconds(0)}, true},
        {"echo false", false, {Kind::reply, R"({"reconnect":false,"extra":1})", milliseconds(900)}, true},
        {"other Boolean", true, {Kind::reply, R"({"reconnect":false})", milliseconds(0)}, false},
        {"text", true, {Kind::reply, R"({"reconnect":"true"})", milliseconds(0)}, false},
        {"number", true, {Kind::reply, R"({"reconnect":1})", milliseconds(0)}, false},
        {"no key", true, {Kind::reply, R"({})", milliseconds(0)}, false},
        {"array", true, {Kind::reply, R"([true])", milliseconds(0)}, false},
        {"garbage", true, {Kind::reply, "reconnect", milliseconds(0)}, false},
        {"late", true, {Kind::reply, R"({"reconnect":true})", milliseconds(1001)}, false},
        {"never", true, {Kind::silence, std::nullopt, milliseconds(0)}, false},
        {"cannot be sent", true, {Kind::unsendable, std::nullopt, milliseconds(0)}, false},
    };
    // One connected tunnel is reused for every case, and its recorded messages are cleared per
    // case.
    auto& tunnel = savedTunnel(profileA.id, TunnelStatus::connected);
    for (const auto& c : cases) {
        tunnel.messages.clear();
        tunnel.providerAnswer = c.answer;
        auto outcome = run(vpn().setReconnect(c.sent));
        // The message is recorded in every case, even the failing ones, including the provider
        // that cannot be sent to.
        EXPECT_EQ(tunnel.messages, std::vector<std::string>{c.sent ? R"({"reconnect":true})" : R"({"reconnect":false})"})
            << c.name;
        EXPECT_EQ(outcome.ok(), c.delivered) << c.name;
        if (!outcome.ok()) {
            EXPECT_EQ(outcome.failure().description, kUnreachableText) << c.name;
        }
    }
    // The setting writes no log entries.
    EXPECT_TRUE(vpn().logs().empty()) << "the setting changes no controller state";
}

TEST_F(ProviderMessages, WithoutARunningTunnelTheReconnectSettingSendsNothing) {
    EXPECT_TRUE(run(vpn().setReconnect(true)).ok()) << "no configuration";
    auto& tunnel = savedTunnel(profileA.id, TunnelStatus::disconnected);
    // In these three statuses nothing is sent, and the setting still succeeds.
    for (TunnelStatus status : {TunnelStatus::invalid, TunnelStatus::disconnected, TunnelStatus::disconnecting}) {
        tunnel.setStatus(status);
        EXPECT_TRUE(run(vpn().setReconnect(false)).ok()) << int(status);
    }
    EXPECT_TRUE(tunnel.messages.empty());
    for (TunnelStatus status : {TunnelStatus::connecting, TunnelStatus::reasserting}) {
        tunnel.setStatus(status);
        // In connecting and reasserting the message is sent, so the provider must echo false for
        // the call to succeed.
        tunnel.providerAnswer.bytes = R"({"reconnect":false})";
        EXPECT_TRUE(run(vpn().setReconnect(false)).ok()) << int(status);
    }
    // One message was sent for each of the two active statuses.
    EXPECT_EQ(tunnel.messages.size(), 2u);
}

TEST_F(ProviderMessages, ALookUpFailureIsTheSettingsFailure) {
    // The configuration look-up fails, so its failure becomes the setting's own result.
    tunnels.loadAllFailure = Failure{kTunnelServiceErrorDomain, 5, "The configuration store is unavailable."};
    auto outcome = run(vpn().setReconnect(true));
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.failure(), *tunnels.loadAllFailure);
}

}  // namespace
}  // namespace quorvi
