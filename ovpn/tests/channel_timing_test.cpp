// The session's timing rules, driven directly with a scripted server and a clock the test moves:
// each rule fires at its time and not a moment before, and the wake-up the channel asks for
// brings its tick on time. Also what lost, reordered or broken control packets do. No network,
// no root, no sleeping.
#include "ovpn/session/Channel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>

#include "ovpn/EventNames.h"
#include "ovpn/tests/ScriptedServer.h"

namespace ovpn::session {
namespace {

using namespace std::chrono_literals;

const Bytes kIpPacket{0x45, 0, 0, 20, 0, 0, 0, 0, 64, 17, 0, 0, 10, 8, 0, 1, 10, 8, 0, 2};

std::uint8_t opcodeOf(const Bytes& packet) { return packet.empty() ? 0xff : packet[0] >> 3; }

class Session {
public:
    explicit Session(const std::function<void(ChannelConfig&)>& configure, ServerBehaviour behaviour)
        : server(behaviour) {
        ChannelConfig config = scriptedServerConfig(init_);
        configure(config);
        channel = std::make_unique<Channel>(std::move(config), host);
    }

    // Started and connected at `now`; what the client sent on the way is forgotten.
    void connect(Clock::time_point now) {
        channel->start(now);
        exchange(*channel, host, server, now);
        ASSERT_TRUE(channel->connected()) << ::testing::PrintToString(host.lines);
        host.toServer.clear();
    }

    bool sent(wire::Opcode opcode, std::optional<std::uint8_t> keyId = std::nullopt) const {
        return std::any_of(host.toServer.begin(), host.toServer.end(), [&](const Bytes& packet) {
            return opcodeOf(packet) == static_cast<std::uint8_t>(opcode) && (!keyId || (packet[0] & 0x07) == *keyId);
        });
    }

    std::size_t pushRequestsHeard() {
        for (const Bytes& packet : std::exchange(host.toServer, {})) server.receive(packet, lastTick);
        server.take();  // its acks: the client is not meant to hear them
        const std::string text = server.plaintextOf(0);
        std::size_t count = 0;
        for (std::size_t at = text.find("PUSH_REQUEST"); at != std::string::npos; at = text.find("PUSH_REQUEST", at + 1)) ++count;
        return count;
    }

    void tick(Clock::time_point now) {
        lastTick = now;
        channel->tick(now);
    }

    InitProcess::Init init_;
    RecordingHost host;
    ScriptedServer server;
    std::unique_ptr<Channel> channel;
    Clock::time_point lastTick{};
};

using Check = std::function<bool(Session&)>;

Check endedWith(const char* event, bool fatal, bool sameServer) {
    return [=](Session& session) {
        const auto& end = session.channel->end();
        return end && end->event == event && end->fatal == fatal && end->sameServer == sameServer;
    };
}

struct TimingRule {
    const char* name;
    std::function<void(ChannelConfig&)> configure;
    ServerBehaviour server;
    // Brings the session to where the rule starts counting (from `start`) and says when that is.
    std::function<Clock::time_point(Session&, Clock::time_point start)> setUp;
    Clock::duration after;  // the rule's time, counted from the moment setUp returned
    Check fired;            // looked at right after a tick
};

auto unchanged = [](ChannelConfig&) {};

// Keys that last 5 s, and 20 s for each handshake.
void shortKeyLife(ChannelConfig& config) {
    config.settings.renegotiateAfter = 5s;
    config.settings.handshakeWindow = 20s;
}

// Connected at `start`, the client renegotiates 5 s later, but the server never hears of it.
Clock::time_point renegotiationLost(Session& session, Clock::time_point start) {
    session.connect(start);
    session.tick(start + 5s);
    EXPECT_TRUE(session.sent(wire::Opcode::controlSoftResetV1, 1));
    session.host.toServer.clear();
    return start + 5s;
}

const TimingRule kRules[] = {
    {"ResetIsSentAgainWhenUnanswered", unchanged, {},
     [](Session& s, Clock::time_point start) {
         s.channel->start(start);
         s.host.toServer.clear();  // lost on the way
         return start;
     },
     2s, [](Session& s) { return s.sent(wire::Opcode::controlHardResetClientV2); }},
    {"SilentServerIsLeftForTheNext", [](ChannelConfig& c) { c.settings.serverPollTimeout = 7s; }, {},
     [](Session& s, Clock::time_point start) {
         s.channel->start(start);
         return start;
     },
     7s, endedWith(event::kTransportError, false, false)},
    {"HandshakeWindowClosesOnAnAnsweredButUnfinishedHandshake",
     [](ChannelConfig& c) {
         c.settings.serverPollTimeout = 5s;
         c.settings.handshakeWindow = 20s;
     },
     {},
     [](Session& s, Clock::time_point start) {
         // The server answers the reset, then hears nothing more: the TLS exchange never ends.
         s.channel->start(start);
         for (const Bytes& packet : std::exchange(s.host.toServer, {})) s.server.receive(packet, start);
         for (const Bytes& packet : s.server.take()) s.channel->receive(packet, start);
         EXPECT_TRUE(s.channel->answered());
         return start;
     },
     20s, endedWith(event::kTransportError, false, false)},
    {"PushRequestIsRepeated", unchanged, {.pushesUnasked = false},
     [](Session& s, Clock::time_point start) {
         s.channel->start(start);
         exchange(*s.channel, s.host, s.server, start);
         EXPECT_EQ(s.pushRequestsHeard(), 1u);
         return start;
     },
     2s, [](Session& s) { return s.pushRequestsHeard() == 2; }},
    {"PingAfterSendingNothing", [](ChannelConfig& c) { c.settings.ping = 3s; }, {},
     [](Session& s, Clock::time_point start) {
         s.connect(start);
         return start;
     },
     3s, [](Session& s) { return s.sent(wire::Opcode::dataV2); }},
    {"PingRestartAfterHearingNothing", [](ChannelConfig& c) { c.settings.pingRestart = 10s; }, {},
     [](Session& s, Clock::time_point start) {
         s.connect(start);
         return start;
     },
     10s, endedWith("", false, true)},
    {"RenegotiationAfterTheKeysLifetime", [](ChannelConfig& c) { c.settings.renegotiateAfter = 5s; }, {},
     [](Session& s, Clock::time_point start) {
         s.connect(start);
         return start;
     },
     5s, [](Session& s) { return s.sent(wire::Opcode::controlSoftResetV1); }},
    {"RenegotiationThatDoesNotFinishInTheHandshakeWindow", shortKeyLife, {}, renegotiationLost, 20s,
     endedWith(event::kTransportError, false, true)},
    // The server's data on the key in use shows it still carries the tunnel: a new renegotiation
    // on the next key id, rather than a new connection.
    {"RenegotiationThatFailsWhileTheKeyStillWorksIsTriedAgain", shortKeyLife, {},
     [](Session& s, Clock::time_point start) {
         const Clock::time_point lost = renegotiationLost(s, start);
         s.channel->receive(s.server.sealData(0, kIpPacket), start + 10s);
         return lost;
     },
     20s, [](Session& s) { return !s.channel->end() && s.sent(wire::Opcode::controlSoftResetV1, 2); }},
    {"ReplacedKeyRetiresAfterTheTransitionWindow", unchanged, {},
     [](Session& s, Clock::time_point start) {
         s.connect(start);
         const auto renegotiated = start + 1s;
         s.server.renegotiate(renegotiated);
         exchange(*s.channel, s.host, s.server, renegotiated);
         EXPECT_FALSE(s.channel->end());
         return renegotiated;
     },
     60s,
     [](Session& s) {
         // Until then the old key still opens what the server sends with it.
         const std::size_t before = s.host.toTunnel.size();
         s.channel->receive(s.server.sealData(0, kIpPacket), s.lastTick);
         return s.host.toTunnel.size() == before;
     }},
};

class TimingRules : public ::testing::TestWithParam<TimingRule> {};

TEST_P(TimingRules, FireAtTheirTimeAndNotBefore) {
    const TimingRule& rule = GetParam();
    Session session(rule.configure, rule.server);
    const Clock::time_point from = rule.setUp(session, Clock::now());
    ASSERT_FALSE(HasFailure());
    session.tick(from + rule.after - 1ms);
    EXPECT_FALSE(rule.fired(session)) << "a moment early";
    session.tick(from + rule.after);
    EXPECT_TRUE(rule.fired(session)) << "on time";
}

// What the driver does: sleep until the wake-up the channel asks for, then tick. Every time here
// is a whole number of seconds from the start, as the channel's one-second heartbeat is: a wake-up
// taken from another clock than the `now` given, or one past a due retransmission or push
// request, brings the tick late.
TEST_P(TimingRules, WakeUpsBringTheTickOnTime) {
    const TimingRule& rule = GetParam();
    Session session(rule.configure, rule.server);
    const Clock::time_point from = rule.setUp(session, Clock::now());
    ASSERT_FALSE(HasFailure());
    const Clock::time_point due = from + rule.after;
    Clock::time_point now = from;
    for (int wakeUps = 0; wakeUps < 1000 && now < due; ++wakeUps) {
        const Clock::time_point wake = session.channel->nextWake(now);
        ASSERT_GT(wake, now) << "a wake-up that is already past never lets the loop sleep";
        now = std::min(wake, due + 1s);
        session.tick(now);
        if (now < due) ASSERT_FALSE(rule.fired(session)) << "fired " << (due - now) / 1ms << " ms early";
    }
    EXPECT_EQ(now, due) << "the tick came " << (now - due) / 1ms << " ms late";
    EXPECT_TRUE(rule.fired(session));
}

INSTANTIATE_TEST_SUITE_P(Table, TimingRules, ::testing::ValuesIn(kRules),
                         [](const auto& info) { return std::string(info.param.name); });

// The ways a datagram network mistreats control packets: reliable delivery must see through them.
struct NetworkFault {
    const char* name;
    bool reorders;   // each burst arrives back to front
    double loss;     // the share of packets lost, in either direction
};

// The losses follow a seeded sequence, the same in every run: a fixed pattern such as every third
// packet can fall in step with the exchange and lose the same message every time, which no
// network does for long.
const NetworkFault kFaults[] = {{"Reordered", true, 0.0}, {"HalfLost", false, 0.5}, {"ThirdLostAndReordered", true, 0.33}};

class ControlPackets : public ::testing::TestWithParam<NetworkFault> {};

// What of a burst of packets arrives at the other side.
using Path = std::function<std::vector<Bytes>(std::vector<Bytes>)>;

// Runs the session from its start until it connects or ends, moving time as the driver would;
// both sides send again what went unanswered. Returns how long that took.
Clock::duration handshake(Session& session, const Path& toServer, const Path& toClient) {
    const Clock::time_point start = Clock::now();
    session.channel->start(start);
    Clock::time_point now = start;
    for (int wakeUps = 0; wakeUps < 200 && !session.channel->connected() && !session.channel->end(); ++wakeUps) {
        for (const Bytes& packet : toServer(std::exchange(session.host.toServer, {}))) session.server.receive(packet, now);
        for (const Bytes& packet : toClient(session.server.take())) session.channel->receive(packet, now);
        if (session.channel->connected()) break;
        now = session.channel->nextWake(now);
        session.tick(now);
        session.server.tick(now);
    }
    return now - start;
}

TEST_P(ControlPackets, StillConnectWithinTheHandshakeWindow) {
    const NetworkFault& fault = GetParam();
    Session session(unchanged, {});
    std::minstd_rand chance(20260101);
    std::bernoulli_distribution lost(fault.loss);
    std::size_t losses = 0;
    const Path through = [&](std::vector<Bytes> burst) {
        if (fault.reorders) std::reverse(burst.begin(), burst.end());
        std::vector<Bytes> arriving;
        for (Bytes& packet : burst) {
            if (lost(chance)) {
                ++losses;
            } else {
                arriving.push_back(std::move(packet));
            }
        }
        return arriving;
    };
    const Clock::duration took = handshake(session, through, through);
    ASSERT_FALSE(session.channel->end()) << session.channel->end()->info;
    EXPECT_TRUE(session.channel->connected());
    EXPECT_LT(took, 60s);
    if (fault.loss > 0) EXPECT_GT(losses, 0u);
}

INSTANTIATE_TEST_SUITE_P(Table, ControlPackets, ::testing::ValuesIn(kFaults),
                         [](const auto& info) { return std::string(info.param.name); });

// The 2.6 server keeps nothing of a client until it has the ack of its reset, and never sends
// that reset again. That ack first travels with our first TLS packet: when this packet is lost,
// only its repeat carrying the ack again lets the handshake go on.
TEST(ControlPackets, TheAckOfTheServersResetIsRepeatedUntilTheServerAnswers) {
    Session session(unchanged, {.waitsForResetAck = true});
    bool lost = false;
    const Path losingTheFirstTlsPacket = [&](std::vector<Bytes> burst) {
        const auto first = std::find_if(burst.begin(), burst.end(), [](const Bytes& packet) {
            return opcodeOf(packet) == static_cast<std::uint8_t>(wire::Opcode::controlV1);
        });
        if (!lost && first != burst.end()) {
            burst.erase(first);
            lost = true;
        }
        return burst;
    };
    const Clock::duration took = handshake(session, losingTheFirstTlsPacket, [](std::vector<Bytes> burst) { return burst; });
    ASSERT_TRUE(lost);
    ASSERT_FALSE(session.channel->end()) << session.channel->end()->info;
    EXPECT_TRUE(session.channel->connected());
    EXPECT_LT(took, 6s) << "the first repeat of the lost packet, 2 s later, goes through";
}

// A handshake the server's side breaks (here with bytes that are no TLS at all) is a certificate
// matter for the user, like the server refusing ours, and only ends this server's turn.
TEST(ChannelTlsFailure, BrokenHandshakeIsReportedAsACertificateFailureAndTriesTheNextServer) {
    Session session(unchanged, {});
    const Clock::time_point now = Clock::now();
    session.channel->start(now);
    for (const Bytes& packet : std::exchange(session.host.toServer, {})) session.server.receive(packet, now);
    session.server.sendControl(0, Bytes(64, 'x'), now);
    for (const Bytes& packet : session.server.take()) session.channel->receive(packet, now);
    ASSERT_TRUE(session.channel->end());
    EXPECT_EQ(session.channel->end()->event, event::kCertVerifyFail);
    EXPECT_FALSE(session.channel->end()->fatal);
    EXPECT_FALSE(session.channel->end()->sameServer);
    EXPECT_EQ(session.channel->end()->info.rfind("TLS: ", 0), 0u) << session.channel->end()->info;
}

}  // namespace
}  // namespace ovpn::session
