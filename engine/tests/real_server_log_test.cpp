// The engine's log against Debian's `openvpn` 2.6 server, each in a network namespace of the
// test's own: a session that fails leaves a line naming its event and why, and no session logs
// the secrets it was given.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "engine/tests/EngineHarness.h"
#include "ovpn/tests/support/Harness.h"

namespace quorvi {
namespace {

using namespace std::chrono_literals;
using ovpn::testing::AcceptedCredentials;
using ovpn::testing::ClientProfile;
using ovpn::testing::OpenVPNServer;
using ovpn::testing::PkiFile;
using ovpn::testing::ServerOptions;
using ovpn::testing::TestNetwork;
using ovpn::testing::TestPki;

// Far apart from any text the library or the engine writes by itself.
constexpr const char* kPassword = "pw-Quaint7Lantern";
constexpr auto kPatience = 30s;

struct LogCase {
    const char* label;
    std::function<void(ServerOptions&)> server;
    std::function<void(ClientProfile&)> profile;
    nlohmann::json credentials;
    const char* outcome;  // what the host sees that ends the wait: the session's end or its start
    const char* logged;   // how the engine's log begins the line that tells what happened
    std::string secret;   // a text given to the session that no line may hold
};

void PrintTo(const LogCase& c, std::ostream* os) { *os << c.label; }

std::string pki(PkiFile file) { return TestPki::shared().contents(file); }

void passwordServer(ServerOptions& options) { options.credentials = AcceptedCredentials{"alice", kPassword, {}}; }

class EngineLogWithServer : public ::testing::TestWithParam<LogCase> {};

TEST_P(EngineLogWithServer, SaysWhatHappenedAndHoldsNoSecret) {
    QV_REQUIRE_NAMESPACES();
    const LogCase& c = GetParam();
    TestNetwork network;
    ASSERT_TRUE(network.create());
    ServerOptions options;
    if (c.server) c.server(options);
    OpenVPNServer server(network, options);
    ASSERT_TRUE(server.start());
    ClientProfile profile = ClientProfile::forServer(server);
    if (c.profile) c.profile(profile);

    std::vector<std::string> lines;
    // The engine's session thread starts from the thread that calls start, in that thread's
    // network namespace: the client's, which only this thread enters.
    std::thread client([&] {
        ASSERT_TRUE(network.enterClientNamespace());
        testing::EngineHarness harness(protocolSessions());
        harness.profile = profile.text();
        harness.start(c.credentials, false);
        EXPECT_TRUE(harness.pumpUntilLogged(c.outcome, kPatience)) << ::testing::PrintToString(harness.log);
        harness.stop();
        EXPECT_TRUE(harness.runToEnd());
        lines = harness.engineLog();
    });
    client.join();

    const auto told = std::find_if(lines.begin(), lines.end(),
                                   [&](const std::string& line) { return line.starts_with(c.logged); });
    EXPECT_NE(told, lines.end()) << ::testing::PrintToString(lines);
    for (const std::string& line : lines) {
        EXPECT_EQ(line.find(c.secret), std::string::npos) << line;
        EXPECT_EQ(line.find("-----BEGIN"), std::string::npos) << "no key material: " << line;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Engine, EngineLogWithServer,
    ::testing::Values(
        LogCase{"WrongCa", nullptr, [](ClientProfile& p) { p.ca = pki(PkiFile::otherCaCert); },
                nlohmann::json::object(), "event SESSION_ENDED", "event CERT_VERIFY_FAIL (error, fatal): ", kPassword},
        LogCase{"PasswordRefused", passwordServer, nullptr, {{"username", "alice"}, {"password", "not-Quaint7Lantern"}},
                "event SESSION_ENDED", "event AUTH_FAILED (error, fatal): the server refused the credentials",
                "not-Quaint7Lantern"},
        LogCase{"PasswordAccepted", passwordServer, nullptr, {{"username", "alice"}, {"password", kPassword}}, "started",
                "event CONNECTED", kPassword},
        LogCase{"KeyPasswordRefused", nullptr, [](ClientProfile& p) { p.key = pki(PkiFile::clientKeyEncrypted); },
                {{"privateKeyPassword", "not-the-Key-Phrase9"}}, "event SESSION_ENDED",
                "event PRIVATE_KEY_PASSWORD_WRONG (error, fatal): ", "not-the-Key-Phrase9"}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace quorvi
