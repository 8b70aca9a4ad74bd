// Our client against Debian's `openvpn` 2.6 server, each in a network namespace of the test's own:
// the server set-ups a profile may meet, the failures a user sees, and the session's life (stop,
// pause, reconnect, a server that goes away, renegotiation).
#include "ovpn/session/ProtocolSession.h"

#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <thread>

#include "ovpn/tests/support/Harness.h"

namespace ovpn::testing {
namespace {

using namespace std::chrono_literals;

constexpr auto kConnectPatience = 20s;

// One connection of our client, on a thread that lives in the client namespace.
class Connection {
public:
    Connection(const TestNetwork& network, bool pauseOnTimeout = false)
        : network_(network), client_(std::make_unique<session::ProtocolSession>(), pauseOnTimeout) {}

    ~Connection() { stop(); }

    ::testing::AssertionResult start(const std::string& profile, ClientAPI::ProvideCreds creds = {},
                                     std::string keyPassword = {}, int connTimeout = 30) {
        ClientAPI::Config config;
        config.content = profile;
        config.guiVersion = "QuorviVPN test";
        config.compressionMode = "no";
        config.connTimeout = connTimeout;
        config.privateKeyPassword = std::move(keyPassword);
        const ClientAPI::EvalConfig evaluation = client_.eval_config(config);
        if (evaluation.error) return ::testing::AssertionFailure() << "profile refused: " << evaluation.message;
        if (client_.provide_creds(creds).error) return ::testing::AssertionFailure() << "credentials refused";
        thread_ = std::thread([this] {
            if (!network_.enterClientNamespace()) return;
            status_ = client_.connect();
            done_ = true;
        });
        return ::testing::AssertionSuccess();
    }

    void stop() {
        client_.stop();
        if (thread_.joinable()) thread_.join();
    }

    // Waits for connect to return (after a fatal event or a stop).
    bool finished(std::chrono::milliseconds patience) {
        const auto end = std::chrono::steady_clock::now() + patience;
        while (!done_ && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(20ms);
        if (!done_) return false;
        thread_.join();
        return true;
    }

    bool waitFor(const std::string& event, std::size_t occurrence = 1, std::chrono::milliseconds patience = kConnectPatience) {
        return client_.waitForEvent(event, patience, occurrence).has_value();
    }

    // The tunnel's IPv4 address the server assigned, from the builder calls.
    std::string tunnelAddress() const {
        static const std::regex address(R"(tun_builder_add_address\(([0-9.]+), )");
        for (const std::string& call : client_.calls()) {
            std::smatch match;
            if (std::regex_search(call, match, address)) return match[1];
        }
        return {};
    }

    ::testing::AssertionResult ping() const {
        return pingThroughTunnel(client_.tunnelFd(), IpFamily::v4, tunnelAddress(), kTunnelServerV4);
    }

    std::string history() const {
        std::string text = "events:";
        for (const std::string& name : client_.eventNames()) text += " " + name;
        text += "\nlog:";
        for (const std::string& line : client_.logLines()) text += "\n  " + line;
        return text;
    }

    // Waits until `count` renegotiations have put a new data channel key in use.
    bool waitForRenegotiations(std::size_t count, std::chrono::milliseconds patience) const {
        const auto renegotiations = [&] {
            const auto lines = client_.logLines();
            return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
                return line.find("data channel key") != std::string::npos;
            }));
        };
        const auto end = std::chrono::steady_clock::now() + patience;
        while (renegotiations() < count && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(100ms);
        return renegotiations() >= count;
    }

    bool hasCall(const std::string& prefix) const {
        for (const std::string& call : client_.calls()) {
            if (call.rfind(prefix, 0) == 0) return true;
        }
        return false;
    }

    RecordingClient& client() { return client_; }
    const ClientAPI::Status& status() const { return status_; }

private:
    const TestNetwork& network_;
    RecordingClient client_;
    std::thread thread_;
    std::atomic<bool> done_{false};
    ClientAPI::Status status_;
};

using ServerChange = std::function<void(ServerOptions&)>;
using ProfileChange = std::function<void(ClientProfile&)>;

struct ServerCase {
    const char* name;
    ServerChange server;
    ProfileChange profile;
    ClientAPI::ProvideCreds creds;
    std::string keyPassword;
    const char* failure;  // the fatal event; null: connects
};

ServerCase connects(const char* name, ServerChange server, ProfileChange profile = [](ClientProfile&) {},
                    ClientAPI::ProvideCreds creds = {}, std::string keyPassword = {}) {
    return {name, std::move(server), std::move(profile), std::move(creds), std::move(keyPassword), nullptr};
}

ServerCase fails(const char* name, const char* event, ServerChange server, ProfileChange profile = [](ClientProfile&) {},
                 ClientAPI::ProvideCreds creds = {}, std::string keyPassword = {}) {
    return {name, std::move(server), std::move(profile), std::move(creds), std::move(keyPassword), event};
}

void none(ServerOptions&) {}

std::string pki(PkiFile file) { return TestPki::shared().contents(file); }

const ServerCase kServerCases[] = {
    connects("Udp", none),
    connects("Tcp", [](ServerOptions& o) { o.transport = Transport::tcp; }),
    connects("Ipv6Transport", [](ServerOptions& o) { o.family = IpFamily::v6; }),
    connects("TcpIpv6Transport", [](ServerOptions& o) { o.family = IpFamily::v6; o.transport = Transport::tcp; }),
    connects("TlsAuth", [](ServerOptions& o) { o.protection = ControlProtection::tlsAuth; o.auth = "SHA256"; }),
    connects("TlsCrypt", [](ServerOptions& o) { o.protection = ControlProtection::tlsCrypt; }),
    connects("TlsCryptV2", [](ServerOptions& o) { o.protection = ControlProtection::tlsCryptV2; }),
    connects("Aes128Gcm", [](ServerOptions& o) { o.dataCiphers = "AES-128-GCM"; }),
    connects("ChaCha20Poly1305", [](ServerOptions& o) { o.dataCiphers = "CHACHA20-POLY1305"; }),
    connects("Aes256CbcOnly", [](ServerOptions& o) { o.dataCiphers = "AES-256-CBC"; o.auth = "SHA256"; },
             [](ClientProfile& p) { p.dataCiphers = "AES-256-CBC"; }),
    connects("Tls12Only", [](ServerOptions& o) { o.tlsVersion = TlsVersionLimit::max12; }),
    connects("Tls13", [](ServerOptions& o) { o.tlsVersion = TlsVersionLimit::min13; },
             [](ClientProfile& p) { p.tlsVersionMin = "1.3"; }),
    connects("Net30", [](ServerOptions& o) { o.topology = Topology::net30; }),
    connects("PasswordAccepted", [](ServerOptions& o) { o.credentials = AcceptedCredentials{"alice", "correct horse", {}}; },
             [](ClientProfile&) {}, {"alice", "correct horse", ""}),
    fails("PasswordRefused", "AUTH_FAILED",
          [](ServerOptions& o) { o.credentials = AcceptedCredentials{"alice", "correct horse", {}}; },
          [](ClientProfile&) {}, {"alice", "wrong", ""}),
    // The server drops a session without a password silently: the client's wait for its key
    // message ends the connection, well within the connection time-out.
    fails("PasswordWantedButNotInTheProfile", "AUTH_FAILED",
          [](ServerOptions& o) { o.credentials = AcceptedCredentials{"alice", "correct horse", {}}; },
          [](ClientProfile& p) { p.authUserPass = false; }),
    connects("StaticChallenge",
             [](ServerOptions& o) { o.credentials = AcceptedCredentials{"bob", "secret", std::string("424242")}; },
             [](ClientProfile& p) { p.staticChallenge = "Enter PIN"; }, {"bob", "secret", "424242"}),
    connects("EncryptedKey", none, [](ClientProfile& p) { p.key = pki(PkiFile::clientKeyEncrypted); }, {},
             std::string(TestPki::kKeyPassword)),
    fails("EncryptedKeyWrongPassword", "PRIVATE_KEY_PASSWORD_WRONG", none,
          [](ClientProfile& p) { p.key = pki(PkiFile::clientKeyEncrypted); }, {}, "not the password"),
    connects("Pkcs12", none,
             [](ClientProfile& p) {
                 p.cert.clear();
                 p.key.clear();
                 p.pkcs12 = pki(PkiFile::clientPkcs12);
             }),
    fails("WrongCa", "CERT_VERIFY_FAIL", none, [](ClientProfile& p) { p.ca = pki(PkiFile::otherCaCert); }),
    fails("ServerWithoutServerUsage", "CERT_VERIFY_FAIL",
          [](ServerOptions& o) { o.certificate = ServerCertificate::noServerAuth; }),
    fails("RevokedServer", "CERT_VERIFY_FAIL", [](ServerOptions& o) { o.certificate = ServerCertificate::revoked; },
          [](ClientProfile& p) { p.crlVerify = pki(PkiFile::crl); }),
};

class ServerSetUp : public ::testing::TestWithParam<ServerCase> {};

TEST_P(ServerSetUp, ConnectsWithThePushedSettingsAndPassesPackets) {
    QV_REQUIRE_NAMESPACES();
    const ServerCase& setUp = GetParam();
    TestNetwork network;
    ASSERT_TRUE(network.create());
    ServerOptions options;
    options.push = {"route 192.168.77.0 255.255.255.0", "dhcp-option DNS 10.8.0.53", "dhcp-option DOMAIN corp.test"};
    setUp.server(options);
    OpenVPNServer server(network, options);
    ASSERT_TRUE(server.start());
    ClientProfile profile = ClientProfile::forServer(server);
    setUp.profile(profile);

    Connection connection(network);
    ASSERT_TRUE(connection.start(profile.text(), setUp.creds, setUp.keyPassword));
    if (setUp.failure) {
        ASSERT_TRUE(connection.finished(kConnectPatience)) << connection.history() << "\nserver:\n" << server.log();
        EXPECT_TRUE(connection.status().error);
        EXPECT_EQ(connection.status().status, setUp.failure) << connection.history();
        const auto event = connection.client().waitForEvent(setUp.failure, 0ms);
        ASSERT_TRUE(event) << connection.history();
        EXPECT_TRUE(event->error && event->fatal);
        EXPECT_FALSE(connection.hasCall("tun_builder_establish"));
        return;
    }
    ASSERT_TRUE(connection.waitFor("CONNECTED")) << connection.history() << "\nserver:\n" << server.log();
    EXPECT_TRUE(connection.hasCall("tun_builder_set_remote_address(" + server.address())) << connection.history();
    EXPECT_TRUE(connection.hasCall(options.topology == Topology::net30 ? "tun_builder_add_address(10.8.0.6, 30"
                                                                       : "tun_builder_add_address(10.8.0.2, 24"));
    EXPECT_TRUE(connection.hasCall("tun_builder_add_route(192.168.77.0, 24"));
    EXPECT_TRUE(connection.hasCall("tun_builder_set_dns_options("));
    EXPECT_TRUE(connection.ping()) << connection.history();
    connection.stop();
    EXPECT_FALSE(connection.status().error);
    EXPECT_TRUE(connection.waitFor("DISCONNECTED", 1, 0ms));
}

INSTANTIATE_TEST_SUITE_P(Table, ServerSetUp, ::testing::ValuesIn(kServerCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The 2.6 server keeps nothing of a client until it hears the ack of its reset, and does not send
// that reset again. The ack first travels with the client's first TLS packet: with exactly that
// datagram lost (the first P_CONTROL_V1 of key id 0, opcode byte 0x20), the connect completes
// through the repeat of that packet. The protections are the ones under which the server keeps
// no state.
class FirstTlsPacketLost : public ::testing::TestWithParam<ControlProtection> {};

TEST_P(FirstTlsPacketLost, TheConnectCompletes) {
    QV_REQUIRE_NAMESPACES();
    TestNetwork network;
    ASSERT_TRUE(network.create());
    ServerOptions options;
    options.protection = GetParam();
    OpenVPNServer server(network, options);
    ASSERT_TRUE(server.start());
    ASSERT_TRUE(network.filterServerInput({"udp dport 1194 @th,64,8 0x20 numgen inc mod 1000000 0 counter drop"}));
    Connection connection(network);
    ASSERT_TRUE(connection.start(ClientProfile::forServer(server).text()));
    ASSERT_TRUE(connection.waitFor("CONNECTED", 1, 10s)) << connection.history() << "\nserver:\n" << server.log();
    EXPECT_NE(network.serverInputRules().find("counter packets 1 "), std::string::npos) << network.serverInputRules();
    EXPECT_TRUE(connection.ping()) << connection.history();
}

INSTANTIATE_TEST_SUITE_P(Table, FirstTlsPacketLost, ::testing::Values(ControlProtection::tlsCrypt, ControlProtection::tlsAuth),
                         [](const auto& info) { return info.param == ControlProtection::tlsCrypt ? "TlsCrypt" : "TlsAuth"; });

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

// A password server that hands out session tokens and renegotiates every 4 s; a token needs a
// handshake window at most half of that. The server sends the renewed token after a
// renegotiation only once traffic flows on the session, as it always does with keepalive.
ServerOptions tokenServer() {
    ServerOptions options;
    options.credentials = AcceptedCredentials{"alice", "correct horse", {}};
    options.authGenToken = true;
    options.renegSec = 4;
    options.extraConfig = {"hand-window 2"};
    options.keepalive = std::make_pair(1, 10);
    return options;
}

TEST(ProtocolSession, AuthTokenCarriesTheSessionThroughRenegotiations) {
    QV_REQUIRE_NAMESPACES();
    TestNetwork network;
    ASSERT_TRUE(network.create());
    OpenVPNServer server(network, tokenServer());
    ASSERT_TRUE(server.start());
    Connection connection(network);
    ASSERT_TRUE(connection.start(ClientProfile::forServer(server).text(), {"alice", "correct horse", ""}));
    ASSERT_TRUE(connection.waitFor("CONNECTED")) << connection.history();
    ASSERT_TRUE(connection.ping());
    // Two renegotiations by the server, each with the token in place of the password (the
    // password check accepts only the first login, with the password itself).
    std::this_thread::sleep_for(9500ms);
    EXPECT_TRUE(connection.ping()) << connection.history() << "\nserver:\n" << server.log();
    EXPECT_EQ(connection.client().eventNames().back(), "CONNECTED") << connection.history();
}

TEST(ProtocolSession, RenegotiationGoesOnAfterTheKeyIdsComeRound) {
    QV_REQUIRE_NAMESPACES();
    TestNetwork network;
    ASSERT_TRUE(network.create());
    ServerOptions options;
    options.protection = ControlProtection::tlsCrypt;
    options.renegSec = 3;
    options.keepalive = std::make_pair(1, 10);
    OpenVPNServer server(network, options);
    ASSERT_TRUE(server.start());
    Connection connection(network);
    ASSERT_TRUE(connection.start(ClientProfile::forServer(server).text()));
    ASSERT_TRUE(connection.waitFor("CONNECTED")) << connection.history();
    // Key ids run 1 to 7, then 1 again while the state of the first 1 is still in its transition
    // window: the eighth renegotiation by the server must complete like the others.
    EXPECT_TRUE(connection.waitForRenegotiations(8, 40s)) << connection.history() << "\nserver:\n" << server.log();
    EXPECT_EQ(server.log().find("TLS key negotiation failed"), std::string::npos) << server.log();
    EXPECT_TRUE(connection.ping()) << connection.history();
    EXPECT_EQ(connection.client().eventNames().back(), "CONNECTED") << connection.history();
}

// The path to the server is cut while the server renegotiates, for longer than its handshake
// window: the server gives up on the key and starts the session over with a hard reset under a
// new session id, every few seconds. The client answers it with a new session, and the tunnel
// goes on without a reconnect.
TEST(ProtocolSession, ServerThatStartsTheSessionOverGetsANewSession) {
    QV_REQUIRE_NAMESPACES();
    TestNetwork network;
    ASSERT_TRUE(network.create());
    ServerOptions options;
    options.protection = ControlProtection::tlsCrypt;
    options.renegSec = 8;
    options.keepalive = std::make_pair(1, 30);
    options.extraConfig = {"hand-window 4"};
    OpenVPNServer server(network, options);
    ASSERT_TRUE(server.start());
    Connection connection(network);
    ASSERT_TRUE(connection.start(ClientProfile::forServer(server).text()));
    ASSERT_TRUE(connection.waitFor("CONNECTED")) << connection.history();
    // From 4 s to 14 s after the connect: the renegotiation at 8 s fails at 12 s.
    std::this_thread::sleep_for(4s);
    ASSERT_TRUE(network.filterServerInput({"udp dport 1194 drop"}));
    std::this_thread::sleep_for(10s);
    ASSERT_TRUE(network.filterServerInput({}));
    EXPECT_NE(server.log().find("TLS key negotiation failed"), std::string::npos) << server.log();
    EXPECT_TRUE(connection.waitForRenegotiations(1, 15s)) << connection.history() << "\nserver:\n" << server.log();
    EXPECT_TRUE(connection.ping()) << connection.history();
    EXPECT_EQ(connection.client().eventNames().back(), "CONNECTED") << connection.history();
}

TEST(ProtocolSession, ExpiredSessionTokenSignsInAgainWithThePassword) {
    QV_REQUIRE_NAMESPACES();
    TestNetwork network;
    ASSERT_TRUE(network.create());
    ServerOptions options = tokenServer();
    // The second renegotiation after each sign-in finds the token run out.
    options.authTokenLifetime = 5;
    OpenVPNServer server(network, options);
    ASSERT_TRUE(server.start());
    Connection connection(network);
    ASSERT_TRUE(connection.start(ClientProfile::forServer(server).text(), {"alice", "correct horse", ""}));
    ASSERT_TRUE(connection.waitFor("CONNECTED")) << connection.history();
    // Two tokens run out; after each the client signs in with the password again.
    ASSERT_TRUE(connection.waitFor("CONNECTED", 3, 30s)) << connection.history() << "\nserver:\n" << server.log();
    const std::string log = server.log();
    EXPECT_GE(occurrences(log, "SESSION: token expired"), 2u) << log;
    EXPECT_FALSE(connection.client().waitForEvent("AUTH_FAILED", 0ms)) << connection.history();
    EXPECT_TRUE(connection.ping()) << connection.history();
    connection.stop();
    EXPECT_FALSE(connection.status().error) << connection.status().status;
}

TEST(ProtocolSession, TheClientRenegotiatesOnItsOwnSchedule) {
    QV_REQUIRE_NAMESPACES();
    TestNetwork network;
    ASSERT_TRUE(network.create());
    ServerOptions options;
    options.keepalive = std::make_pair(1, 10);
    OpenVPNServer server(network, options);
    ASSERT_TRUE(server.start());
    ClientProfile profile = ClientProfile::forServer(server);
    profile.extraLines.push_back("reneg-sec 3");
    Connection connection(network);
    ASSERT_TRUE(connection.start(profile.text()));
    ASSERT_TRUE(connection.waitFor("CONNECTED")) << connection.history();
    // Two renegotiations of its own (every 3 s), then packets still pass.
    EXPECT_TRUE(connection.waitForRenegotiations(2, 20s)) << connection.history();
    EXPECT_TRUE(connection.ping()) << connection.history() << "\nserver:\n" << server.log();
}

// The path to the server is cut while the client renegotiates, past the client's handshake
// window, while the server's keepalive still comes through on the key in use: the client
// renegotiates anew rather than reconnecting, and that one completes once the path is back.
TEST(ProtocolSession, ARenegotiationThatFailsIsTriedAgainWhileTheKeyStillWorks) {
    QV_REQUIRE_NAMESPACES();
    TestNetwork network;
    ASSERT_TRUE(network.create());
    ServerOptions options;
    options.keepalive = std::make_pair(1, 30);
    OpenVPNServer server(network, options);
    ASSERT_TRUE(server.start());
    ClientProfile profile = ClientProfile::forServer(server);
    profile.extraLines.push_back("reneg-sec 4");
    profile.extraLines.push_back("hand-window 3");
    Connection connection(network);
    ASSERT_TRUE(connection.start(profile.text()));
    ASSERT_TRUE(connection.waitFor("CONNECTED")) << connection.history();
    // From 2 s to 8 s after the connect: the renegotiation at 4 s misses its window at 7 s.
    std::this_thread::sleep_for(2s);
    ASSERT_TRUE(network.filterServerInput({"udp dport 1194 drop"}));
    std::this_thread::sleep_for(6s);
    ASSERT_TRUE(network.filterServerInput({}));
    EXPECT_TRUE(connection.waitForRenegotiations(1, 10s)) << connection.history() << "\nserver:\n" << server.log();
    EXPECT_TRUE(connection.ping()) << connection.history();
    EXPECT_EQ(connection.client().eventNames().back(), "CONNECTED") << connection.history();
    EXPECT_FALSE(connection.client().waitForEvent("RECONNECTING", 0ms)) << connection.history();
}

TEST(ProtocolSession, ServerThatGoesAwayIsReconnectedWhenItReturns) {
    QV_REQUIRE_NAMESPACES();
    TestNetwork network;
    ASSERT_TRUE(network.create());
    ServerOptions options;
    options.keepalive = std::make_pair(1, 4);
    OpenVPNServer server(network, options);
    ASSERT_TRUE(server.start());
    Connection connection(network);
    ASSERT_TRUE(connection.start(ClientProfile::forServer(server).text()));
    ASSERT_TRUE(connection.waitFor("CONNECTED")) << connection.history();
    server.stop();
    ASSERT_TRUE(connection.waitFor("RECONNECTING", 1, 15s)) << connection.history();
    ASSERT_TRUE(server.start());
    ASSERT_TRUE(connection.waitFor("CONNECTED", 2, 30s)) << connection.history() << "\nserver:\n" << server.log();
    EXPECT_TRUE(connection.ping()) << connection.history();
}

TEST(ProtocolSession, DeadRemotesAreSkippedAndNothingListeningTimesOut) {
    QV_REQUIRE_NAMESPACES();
    TestNetwork network;
    ASSERT_TRUE(network.create());
    OpenVPNServer server(network, {});
    ASSERT_TRUE(server.start());
    ClientProfile profile = ClientProfile::forServer(server);
    profile.remotes.insert(profile.remotes.begin(), ProfileRemote{network.spareAddress(IpFamily::v4), 1194, "tcp"});
    profile.extraLines.push_back("server-poll-timeout 2");
    {
        Connection connection(network);
        ASSERT_TRUE(connection.start(profile.text()));
        ASSERT_TRUE(connection.waitFor("CONNECTED")) << connection.history();
        const auto error = connection.client().waitForEvent("TRANSPORT_ERROR", 0ms);
        ASSERT_TRUE(error) << connection.history();
        EXPECT_FALSE(error->fatal);
    }
    profile.remotes.erase(profile.remotes.begin() + 1);
    for (const bool pause : {false, true}) {
        Connection connection(network, pause);
        ASSERT_TRUE(connection.start(profile.text(), {}, {}, 3));
        const auto timeout = connection.client().waitForEvent("CONNECTION_TIMEOUT", 10s);
        ASSERT_TRUE(timeout) << connection.history();
        EXPECT_TRUE(timeout->error);
        EXPECT_EQ(timeout->fatal, !pause);
        if (pause) {
            EXPECT_TRUE(connection.waitFor("PAUSE", 1, 2s)) << connection.history();
            connection.stop();
            EXPECT_FALSE(connection.status().error);
        } else {
            ASSERT_TRUE(connection.finished(5s));
            EXPECT_EQ(connection.status().status, "CONNECTION_TIMEOUT");
        }
    }
}

TEST(ProtocolSession, StopEndsTheSessionInEveryPhase) {
    QV_REQUIRE_NAMESPACES();
    TestNetwork network;
    ASSERT_TRUE(network.create());
    ServerOptions options;
    options.protection = ControlProtection::tlsCrypt;
    OpenVPNServer server(network, options);
    ASSERT_TRUE(server.start());
    const std::string profile = ClientProfile::forServer(server).text();
    for (const char* phase : {"RESOLVE", "WAIT", "CONNECTING", "GET_CONFIG", "CONNECTED"}) {
        Connection connection(network);
        ASSERT_TRUE(connection.start(profile));
        ASSERT_TRUE(connection.waitFor(phase)) << phase << "\n" << connection.history();
        connection.client().stop();
        ASSERT_TRUE(connection.finished(5s)) << phase;
        EXPECT_FALSE(connection.status().error) << phase << ": " << connection.status().status;
    }
}

TEST(ProtocolSession, PauseLeavesTheServerAndReconnectComesBack) {
    QV_REQUIRE_NAMESPACES();
    TestNetwork network;
    ASSERT_TRUE(network.create());
    OpenVPNServer server(network, {});
    ASSERT_TRUE(server.start());
    Connection connection(network);
    ASSERT_TRUE(connection.start(ClientProfile::forServer(server).text()));
    ASSERT_TRUE(connection.waitFor("CONNECTED")) << connection.history();
    connection.client().pause("Waiting for network");
    ASSERT_TRUE(connection.waitFor("PAUSE", 1, 5s)) << connection.history();
    // A paused client waits for as long as it takes, with nothing in flight.
    std::this_thread::sleep_for(500ms);
    connection.client().reconnect(0);
    ASSERT_TRUE(connection.waitFor("RESUME", 1, 5s)) << connection.history();
    ASSERT_TRUE(connection.waitFor("CONNECTED", 2)) << connection.history();
    EXPECT_TRUE(connection.ping()) << connection.history();
    const auto stats = connection.client().transport_stats();
    EXPECT_GT(stats.bytesIn, 0);
    EXPECT_GT(stats.bytesOut, 0);
}

TEST(ProtocolSession, FeaturesOutOfReachEndTheSessionAtOnce) {
    const std::string base = "client\ndev tun\nremote 192.0.2.1 1194\n<ca>\n" + pki(PkiFile::caCert) + "</ca>\n";
    for (const char* line : {"dev tap\n", "fragment 1300\n", "http-proxy 192.0.2.2 8080\n"}) {
        RecordingClient client(std::make_unique<session::ProtocolSession>());
        ClientAPI::Config config;
        config.content = base + line;
        ASSERT_FALSE(client.eval_config(config).error) << line;
        const ClientAPI::Status status = client.connect();
        EXPECT_EQ(status.status, "UNSUPPORTED_FEATURE") << line;
        EXPECT_EQ(client.eventNames(), std::vector<std::string>{"UNSUPPORTED_FEATURE"}) << line;
    }
}

}  // namespace
}  // namespace ovpn::testing
