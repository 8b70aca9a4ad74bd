// The session's state machine over many renegotiations, driven directly: a scripted server (its
// own TLS over memory buffers, reliable delivery, key messages and pushed tokens) and a clock the
// test moves, so that key ids come round twice within the minute an old key stays, with no
// network and no root.
#include "ovpn/session/Channel.h"

#include <gtest/gtest.h>

#include "ovpn/tests/ScriptedServer.h"

namespace ovpn::session {
namespace {

using namespace std::chrono_literals;

struct Renegotiation {
    const char* name;
    bool byServer;  // else the client's own schedule
    bool serverHoldsToken;
};

class KeyIds : public ::testing::TestWithParam<Renegotiation> {
protected:
    // Packets go back and forth until both sides are quiet, with the clock standing still.
    void exchange(Clock::time_point now) {
        channel_->tick(now);
        session::exchange(*channel_, host_, server_, now);
    }

    // The key id the client's data packets go out with.
    std::uint8_t sendingKeyId(Clock::time_point now) {
        const Bytes ipPacket{0x45, 0, 0, 20, 0, 0, 0, 0, 64, 17, 0, 0, 10, 8, 0, 2, 10, 8, 0, 1};
        channel_->sendTunnelPacket(ipPacket, now);
        if (host_.toServer.empty()) return 0xff;
        const std::uint8_t keyId = host_.toServer.back()[0] & 0x07;
        host_.toServer.clear();
        return keyId;
    }

    ChannelConfig config(bool byServer) {
        ChannelConfig config = scriptedServerConfig(init_);
        config.settings.renegotiateAfter = byServer ? std::chrono::seconds(3600) : 3s;
        return config;
    }

    InitProcess::Init init_;
    RecordingHost host_;
    ScriptedServer server_{{.holdsToken = GetParam().serverHoldsToken}};
    std::unique_ptr<Channel> channel_;
};

TEST_P(KeyIds, ComeRoundTwiceWithinTheTransitionWindowAndEveryRenegotiationCompletes) {
    channel_ = std::make_unique<Channel>(config(GetParam().byServer), host_);
    Clock::time_point now = Clock::now();
    channel_->start(now);
    exchange(now);
    ASSERT_TRUE(channel_->connected()) << ::testing::PrintToString(host_.lines);
    EXPECT_EQ(server_.passwordFor(0), "the password");
    // Every 3 s, 16 times: ids 1 to 7 twice and 1 and 2 a third time, all within 60 s.
    for (int round = 1; round <= 16; ++round) {
        now += 2s;
        exchange(now);
        now += 1s;
        if (GetParam().byServer) server_.renegotiate(now);
        exchange(now);
        const auto keyId = static_cast<std::uint8_t>((round - 1) % 7 + 1);
        ASSERT_FALSE(channel_->end()) << round << ": " << channel_->end()->info;
        ASSERT_EQ(server_.passwordFor(keyId), "T" + std::to_string(round - 1)) << "renegotiation " << round;
        ASSERT_EQ(sendingKeyId(now), keyId) << "renegotiation " << round;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, KeyIds,
                         ::testing::Values(Renegotiation{"ByTheServer", true, false},
                                           Renegotiation{"ByTheClient", false, false},
                                           Renegotiation{"ByTheServerThatHoldsItsToken", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The server starts the session over when a renegotiation missed its handshake window: the
// client answers the hard reset of the new session with a fresh handshake, signed in with its
// token, and the tunnel goes on with the new session's key.
TEST(NewSession, TheServerStartingOverGetsAFreshHandshakeAndTheTunnelGoesOn) {
    InitProcess::Init init;
    RecordingHost host;
    ScriptedServer server;
    Channel channel(scriptedServerConfig(init), host);
    Clock::time_point now = Clock::now();
    channel.start(now);
    exchange(channel, host, server, now);
    ASSERT_TRUE(channel.connected()) << ::testing::PrintToString(host.lines);
    now += 30s;
    server.startOver(now);
    exchange(channel, host, server, now);
    ASSERT_FALSE(channel.end()) << channel.end()->info;
    EXPECT_EQ(server.passwordFor(0), "T0") << "the token stands in for the password";
    const Bytes ipPacket{0x45, 0, 0, 20, 0, 0, 0, 0, 64, 17, 0, 0, 10, 8, 0, 1, 10, 8, 0, 2};
    channel.receive(server.sealData(0, ipPacket), now);
    EXPECT_EQ(host.toTunnel, std::vector<Bytes>{ipPacket});
    // Key ids go on from the new session's.
    server.renegotiate(now + 1s);
    exchange(channel, host, server, now + 1s);
    EXPECT_EQ(server.passwordFor(1), "T1");
    EXPECT_FALSE(channel.end());
}

}  // namespace
}  // namespace ovpn::session
