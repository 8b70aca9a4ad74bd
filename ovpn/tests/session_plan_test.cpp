/*
 * Tests session::readSessionPlan on parsed profiles. It checks the remotes in file order with
 * their port, transport and family, names the features the plan refuses as UNSUPPORTED_FEATURE,
 * and reads timers, ciphers, control-channel protection and credential prompts. It also checks the
 * other names for the same settings, and that unusable values leave the defaults in place. Each
 * profile goes through read(), which parses it and then builds the plan.
 */
#include "ovpn/session/SessionPlan.h"

#include <gtest/gtest.h>

namespace ovpn::session {
namespace {

// The parse check does not stop the test, so a bad profile still reaches readSessionPlan with
// whatever list came back.
PlanReading read(const std::string& profile) {
    const ProfileParse parse = parseProfile(profile);
    EXPECT_TRUE(parse.ok()) << parse.error;
    return readSessionPlan(parse.list);
}

// Unlike the protocol names in remote_list_test, this shows only the transport and the family. Any
// transport other than tcp prints as udp, so tcp-client appears as "/tcp", and udp6 as "/udp6".
std::string describe(const std::vector<Remote>& remotes) {
    std::string text;
    for (const Remote& remote : remotes) {
        text += remote.host + ":" + std::to_string(remote.port) + (remote.transport == transport::Protocol::tcp ? "/tcp" : "/udp");
        text += remote.family == Remote::Family::v4 ? "4" : remote.family == Remote::Family::v6 ? "6" : "";
        text += " ";
    }
    return text;
}

TEST(SessionPlan, RemotesInFileOrderWithTheirScopesPortAndProtocol) {
    struct Case {
        std::string profile;
        std::string remotes;
    };
    // In the last case the top-level tcp-client reaches c and d, e's own udp4 wins, and c's block
    // port 5000 stays inside its block.
    const Case cases[] = {
        {"remote a\n", "a:1194/udp "},
        {"port 443\nproto tcp\nremote a\nremote b 1195 udp6\n", "a:443/tcp b:1195/udp6 "},
        // A later top-level port still applies to earlier remotes, as for every profile option.
        {"remote a\nport 2000\n", "a:2000/udp "},
        {"proto tcp-client\n<connection>\nremote c\nport 5000\n</connection>\nremote d\n<connection>\nremote e 6000 "
         "udp4\n</connection>\n",
         "c:5000/tcp d:1194/tcp e:6000/udp4 "},
    };
    for (const Case& c : cases) {
        const PlanReading reading = read(c.profile);
        EXPECT_EQ(reading.unsupported, "") << c.profile;
        EXPECT_EQ(describe(reading.plan.remotes), c.remotes) << c.profile;
    }
}

TEST(SessionPlan, FeaturesOutOfReachAreNamed) {
    for (const char* line : {"dev tap\n", "dev-type tap\n", "fragment 1300\n", "socks-proxy 10.0.0.1 1080\n",
                             "http-proxy 10.0.0.1 8080\n", "pkcs11-id abc\n", "management-external-key\n",
                             "tls-auth ta.key 1\n"}) {
        // A working remote comes first, so the refusal can come only from the appended line.
        const PlanReading reading = read(std::string("remote a\n") + line);
        EXPECT_EQ(reading.unsupported, "UNSUPPORTED_FEATURE") << line;
    }
    // Without any remote the plan is refused with TRANSPORT_ERROR rather than a feature name.
    EXPECT_EQ(read("client\n").unsupported, "TRANSPORT_ERROR");
}

TEST(SessionPlan, TimersProtectionAndCiphers) {
    // keepalive 5 30 sets ping to 5 and ping-restart to 30. static-challenge with a trailing 1
    // turns on echo. The inline tls-auth block becomes the protection key with its newline,
    // "key\n".
    const PlanReading reading = read(
        "remote a\nkeepalive 5 30\nreneg-sec 7\nreneg-bytes 1000\nserver-poll-timeout 4\nconnect-retry 3\n"
        "data-ciphers AES-128-GCM:CHACHA20-POLY1305\ncipher AES-256-CBC\nauth SHA256\nkey-direction 1\n"
        "auth-user-pass\nstatic-challenge \"PIN\" 1\n<tls-auth>\nkey\n</tls-auth>\n");
    const SessionPlan& plan = reading.plan;
    EXPECT_EQ(plan.channel.ping.count(), 5);
    EXPECT_EQ(plan.channel.pingRestart.count(), 30);
    EXPECT_EQ(plan.channel.renegotiateAfter.count(), 7);
    EXPECT_EQ(plan.channel.renegotiateBytes, 1000u);
    EXPECT_EQ(plan.channel.serverPollTimeout.count(), 4);
    EXPECT_EQ(plan.connectRetry.count(), 3);
    EXPECT_EQ(plan.dataCiphers, (std::vector<std::string>{"AES-128-GCM", "CHACHA20-POLY1305"}));
    EXPECT_EQ(plan.fallbackCipher, "AES-256-CBC");
    EXPECT_EQ(plan.channel.authDigest, "SHA256");
    EXPECT_EQ(plan.keyDirection, 1);
    EXPECT_EQ(plan.protection, ControlProtection::tlsAuth);
    EXPECT_EQ(plan.protectionKey, "key\n");
    EXPECT_TRUE(plan.userPassword);
    EXPECT_TRUE(plan.staticChallenge);
    EXPECT_TRUE(plan.staticChallengeEcho);
}

// The other names the plan reads, and values it cannot use, which keep what it had.
TEST(SessionPlan, OtherNamesAndUnusableValues) {
    // These are alternative names: connect-timeout sets the server poll timeout, ncp-ciphers sets
    // the data ciphers, and data-ciphers-fallback sets the fallback cipher. tls-crypt-v2 [inline]
    // takes its key from the block.
    const SessionPlan taken = read("remote a\nping 4\nping-restart 9\nreneg-pkts 50\nhand-window 20\ntun-mtu 1400\n"
                                   "connect-timeout 6\nncp-ciphers AES-128-GCM\ndata-ciphers-fallback BF-CBC\n"
                                   "tls-crypt-v2 [inline]\n<tls-crypt-v2>\nv2\n</tls-crypt-v2>\n")
                                  .plan;
    EXPECT_EQ(taken.channel.ping.count(), 4);
    EXPECT_EQ(taken.channel.pingRestart.count(), 9);
    EXPECT_EQ(taken.channel.renegotiatePackets, 50u);
    EXPECT_EQ(taken.channel.handshakeWindow.count(), 20);
    EXPECT_EQ(taken.tunMtu, 1400);
    EXPECT_EQ(taken.channel.serverPollTimeout.count(), 6);
    EXPECT_EQ(taken.dataCiphers, std::vector<std::string>{"AES-128-GCM"});
    EXPECT_EQ(taken.fallbackCipher, "BF-CBC");
    EXPECT_EQ(taken.protection, ControlProtection::tlsCryptV2);

    // Each value here is rejected: zero windows, an MTU of 100, keepalive with one argument, a
    // reneg-sec too large, a non-numeric retry and key-direction 2. None of them refuses the
    // profile, and each setting keeps its default.
    const PlanReading kept = read("remote a\nhand-window 0\ntun-mtu 100\nserver-poll-timeout 0\nkeepalive 5\n"
                                  "reneg-sec 99999999999\nconnect-retry x\nkey-direction 2\n");
    EXPECT_EQ(kept.unsupported, "");
    // A default-constructed plan supplies the expected values, so the test keeps up if the
    // defaults change.
    const SessionPlan defaults;
    EXPECT_EQ(kept.plan.channel.handshakeWindow, defaults.channel.handshakeWindow);
    EXPECT_EQ(kept.plan.tunMtu, defaults.tunMtu);
    EXPECT_EQ(kept.plan.channel.serverPollTimeout, defaults.channel.serverPollTimeout);
    EXPECT_EQ(kept.plan.channel.ping, defaults.channel.ping);
    EXPECT_EQ(kept.plan.channel.renegotiateAfter, defaults.channel.renegotiateAfter);
    EXPECT_EQ(kept.plan.connectRetry, defaults.connectRetry);
    EXPECT_EQ(kept.plan.keyDirection, std::nullopt);
}

}  // namespace
}  // namespace ovpn::session
