/*
 * Tests the client wrapper with a recording owner whose tunnel is one end of a Unix datagram
 * socket pair, driven by scripted sessions or, for the key-opening case, the real protocol
 * session. Connect blocks, so the tests that steer a running connection call it through
 * std::async. The test thread then calls pause, reconnect or stop and waits on the recorded events
 * with a ten-second bound. The steps of a script run in order on the connect thread, and each
 * waiting step turns the request it gets into an event. The exact event list therefore shows that
 * each call reached the session, and in which order.
 */
#include "ovpn/ClientAPI.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <thread>

#include "ovpn/PacketFraming.h"
#include "ovpn/KeyDerivationBudget.h"
#include "ovpn/ScriptedSession.h"
#include "ovpn/session/ProtocolSession.h"
#include "ovpn/tests/HeldSteps.h"
#include "ovpn/tests/KeyDerivationFixtures.h"

namespace ovpn::ClientAPI {
namespace {

// Reads the whole fixture byte for byte. If the file is missing, the iterators meet at once and
// the result is empty.
std::string validProfile() {
    std::ifstream in(std::string(QV_SOURCE_DIR) + "/tests/fixtures/profiles/user-pass.ovpn", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A client owner that records events and hands out one end of a socket pair as the tunnel.
class RecordingClient final : public OpenVPNClient {
public:
    using OpenVPNClient::OpenVPNClient;
    // The library closes its own end.
    ~RecordingClient() override {
        // host_ stays -1 until establish succeeds, so only a created host end is closed.
        if (host_ >= 0) ::close(host_);
    }

    // Every builder step reports success, so a script's establish reaches tun_builder_establish.
    bool tun_builder_new() override { return true; }
    bool tun_builder_set_layer(int) override { return true; }
    bool tun_builder_set_remote_address(const std::string&, bool) override { return true; }
    bool tun_builder_add_address(const std::string&, int, const std::string&, bool, bool) override { return true; }
    bool tun_builder_reroute_gw(bool, bool, unsigned int) override { return true; }
    bool tun_builder_add_route(const std::string&, int, int, bool) override { return true; }
    bool tun_builder_exclude_route(const std::string&, int, int, bool) override { return true; }
    bool tun_builder_set_dns_options(const DnsOptions&) override { return true; }
    bool tun_builder_set_mtu(int) override { return true; }
    bool tun_builder_set_session_name(const std::string&) override { return true; }
    int tun_builder_establish() override {
        int ends[2];
        // Datagram sockets keep each framed packet whole, which the framing test relies on.
        // ends[0] goes to the library as its tunnel and ends[1] stays with the test. On failure
        // host_ stays -1.
        if (::socketpair(AF_UNIX, SOCK_DGRAM, 0, ends) != 0) return -1;
        host_ = ends[1];
        return ends[0];
    }
    bool tun_builder_persist() override { return false; }
    void tun_builder_teardown(bool) override {}
    bool socket_protect(int, std::string, bool) override { return true; }
    bool pause_on_connection_timeout() override { return false; }
    void log(const LogInfo&) override {}
    void external_pki_cert_request(ExternalPKICertRequest&) override {}
    void external_pki_sign_request(ExternalPKISignRequest&) override {}

    // Records the name under the mutex and wakes every waitForEvent.
    void event(const Event& event) override {
        std::lock_guard lock(mutex_);
        events_.push_back(event.name);
        changed_.notify_all();
    }

    // Searches all the recorded events, so an event that came before the call still counts. It
    // returns false after ten seconds, so a missing event fails the test instead of hanging it.
    bool waitForEvent(const std::string& name) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] {
            return std::find(events_.begin(), events_.end(), name) != events_.end();
        });
    }
    // Returns a copy, so the caller can read it while the connect thread keeps appending.
    std::vector<std::string> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    // Read by the test thread while the connect thread establishes.
    int hostEnd() const { return host_; }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> events_;
    // Atomic because establish writes it on the connect thread while the test thread polls
    // hostEnd.
    std::atomic<int> host_{-1};
};

// `end` is the status that connect returns once the script has run out, as the AUTH_FAILED test
// shows.
std::unique_ptr<Session> scripted(std::vector<ScriptStep> steps, Status end = {}) {
    return std::make_unique<ScriptedSession>(std::move(steps), std::move(end));
}

Config configOf(std::string content) {
    Config config;
    config.content = std::move(content);
    return config;
}

// Before eval_config succeeds, both calls answer CONFIG_ERROR. A profile without a CA fails
// evaluation and still leaves connect refused.
TEST(Client, RefusesCredentialsAndConnectWithoutAnEvaluatedConfiguration) {
    RecordingClient client(scripted({script::event("CONNECTED")}));
    EXPECT_EQ(client.provide_creds({}).status, "CONFIG_ERROR");
    EXPECT_EQ(client.connect().status, "CONFIG_ERROR");
    EXPECT_TRUE(client.eval_config(configOf("remote a 1194\n")).error) << "no CA";
    EXPECT_TRUE(client.connect().error);
    EXPECT_TRUE(client.events().empty()) << "the session never ran";
}

TEST(Client, ConnectReturnsTheSessionsStatusAndHandsItTheConfigurationAndCredentials) {
    // Shared because the step lambda is moved into the session the client owns, while the test
    // reads the result after connect returns.
    auto seen = std::make_shared<std::pair<Config, ProvideCreds>>();
    RecordingClient client(scripted({[seen](ScriptContext& context) { *seen = {context.config, context.creds}; }},
                                    Status{true, "AUTH_FAILED", "details"}));
    Config config = configOf(validProfile());
    config.connTimeout = 30;
    ASSERT_FALSE(client.eval_config(config).error);
    ASSERT_FALSE(client.provide_creds({"alice", "secret", "123"}).error);
    const Status status = client.connect();
    EXPECT_TRUE(status.error);
    EXPECT_EQ(status.status, "AUTH_FAILED");
    EXPECT_EQ(seen->first.connTimeout, 30);
    EXPECT_EQ(seen->second.password, "secret");
}

TEST(Client, StopPauseAndReconnectFromAnotherThreadReachTheBlockedConnect) {
    RecordingClient client(scripted({
        script::event("CONNECTED"),
        script::awaitRequest([](const SessionControl::Request& request, ScriptContext& context) {
            context.client.event(Event{false, false, request.kind == SessionControl::Request::Kind::pause ? "PAUSE:" + request.reason : "?", ""});
        }),
        script::awaitRequest([](const SessionControl::Request& request, ScriptContext& context) {
            context.client.event(Event{false, false, "RECONNECTING:" + std::to_string(request.seconds), ""});
        }),
        script::awaitStop(),
        script::event("DISCONNECTED"),
    }));
    ASSERT_FALSE(client.eval_config(configOf(validProfile())).error);
    // Connect blocks until the script ends, so it runs on its own thread.
    auto connected = std::async(std::launch::async, [&] { return client.connect(); });
    ASSERT_TRUE(client.waitForEvent("CONNECTED"));
    client.pause("Waiting for network");
    ASSERT_TRUE(client.waitForEvent("PAUSE:Waiting for network"));
    client.reconnect(0);
    ASSERT_TRUE(client.waitForEvent("RECONNECTING:0"));
    (void)client.transport_stats();
    // Releases awaitStop, after which the script emits DISCONNECTED and connect returns.
    client.stop();
    EXPECT_FALSE(connected.get().error);
    EXPECT_EQ(client.events(),
              (std::vector<std::string>{"CONNECTED", "PAUSE:Waiting for network", "RECONNECTING:0", "DISCONNECTED"}));
}

TEST(Client, AStopBeforeConnectEndsTheConnectionAtOnce) {
    // The stop comes before connect, so awaitStop must find it already made. Otherwise connect
    // would never return.
    RecordingClient client(scripted({script::awaitStop()}));
    ASSERT_FALSE(client.eval_config(configOf(validProfile())).error);
    client.stop();
    EXPECT_FALSE(client.connect().error);
}

TEST(Client, AStopDuringTheKeyDerivationEndsConnectWithoutWaitingForIt) {
    // The profile's key needs a derivation near the bound on one profile's derivations.
    std::string profile = ovpn::fixture("profiles/encrypted-key.ovpn");
    // The replaced range starts at "<key>\n" and ends just before "</key>", so the opening tag is
    // written back and the closing tag is kept.
    const auto keyBegin = profile.find("<key>\n");
    const auto keyEnd = profile.find("</key>");
    ASSERT_NE(keyBegin, std::string::npos);
    ASSERT_NE(keyEnd, std::string::npos);
    profile.replace(keyBegin, keyEnd - keyBegin,
                    "<key>\n" + ovpn::testing::encryptedKeyPem("key password", kMaxKeyDerivationIterations - 1000));
    // The real protocol session, so evaluating and connecting open the encrypted key.
    RecordingClient client(std::make_unique<session::ProtocolSession>());
    Config config = configOf(profile);
    config.privateKeyPassword = "key password";
    ASSERT_FALSE(client.eval_config(config).error);

    bool returned = false;
    std::future<Status> connected;
    {
        ovpn::testing::HeldSteps held;
        connected = std::async(std::launch::async, [&] { return client.connect(); });
        ASSERT_TRUE(held.waitBegun()) << "the key was never opened";
        client.stop();
        // Checked before `held` leaves scope, so a connect that waited for the derivation to
        // finish shows as false.
        returned = ovpn::testing::returnedWhileHeld(connected);
    }
    EXPECT_TRUE(returned) << "connect waited for the key derivation";
    const Status status = connected.get();
    // A stop during the derivation is not an error, and it reports no event.
    EXPECT_FALSE(status.error) << status.status;
    EXPECT_TRUE(client.events().empty()) << "a stop is no failure";
}

TEST(Client, TheScriptExchangesFramedDatagramsAndCountsThem) {
    auto received = std::make_shared<std::vector<FramedPacket>>();
    RecordingClient client(scripted({
        script::establish([](TunBuilderBase&) {}),
        script::send({{kPacketFamilyIPv4, {0x45, 1, 2}}, {kPacketFamilyIPv6, {0x60}}}),
        script::receive(1, received),
    }));
    ASSERT_FALSE(client.eval_config(configOf(validProfile())).error);
    auto connected = std::async(std::launch::async, [&] { return client.connect(); });
    // The host's side: read the two datagrams, answer with one.
    std::vector<std::vector<std::uint8_t>> datagrams;
    // The host end exists only after establish has run on the connect thread, so the loop polls
    // for it every millisecond.
    while (datagrams.size() < 2) {
        const int host = client.hostEnd();
        if (host < 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        std::vector<std::uint8_t> buffer(100);
        // Each recv returns one whole datagram. The 100-byte buffer holds the 7- and 5-byte
        // frames.
        const ssize_t length = ::recv(host, buffer.data(), buffer.size(), 0);
        ASSERT_GT(length, 0);
        buffer.resize(static_cast<std::size_t>(length));
        datagrams.push_back(buffer);
    }
    // Each packet is preceded by its family as a four-byte big-endian word: 2 for the IPv4 packet,
    // giving 0,0,0,2,0x45,1,2, and 30 for the IPv6 one.
    EXPECT_EQ(datagrams[0], (std::vector<std::uint8_t>{0, 0, 0, 2, 0x45, 1, 2}));
    EXPECT_EQ(datagrams[1], (std::vector<std::uint8_t>{0, 0, 0, 30, 0x60}));
    // A four-byte IPv6 header and two payload bytes, which the script should read as one packet
    // {0x60, 7}.
    const std::vector<std::uint8_t> answer = {0, 0, 0, 30, 0x60, 7};
    ASSERT_EQ(::send(client.hostEnd(), answer.data(), answer.size(), 0), 6);
    EXPECT_FALSE(connected.get().error);
    // MSG_DONTWAIT keeps this check from blocking.
    EXPECT_EQ(::send(client.hostEnd(), answer.data(), answer.size(), MSG_DONTWAIT), -1);
    EXPECT_EQ(errno, ECONNREFUSED) << "the connection closed its end of the tunnel when it ended";
    EXPECT_EQ(*received, (std::vector<FramedPacket>{{kPacketFamilyIPv6, {0x60, 7}}}));
    const TransportStats stats = client.transport_stats();
    // The expected totals count payload bytes without the four-byte headers: 3 + 1 = 4 for the two
    // packets the script sends, and 2 for the one it receives.
    EXPECT_EQ(stats.bytesIn, 4);
    EXPECT_EQ(stats.bytesOut, 2);
}

}  // namespace
}  // namespace ovpn::ClientAPI
