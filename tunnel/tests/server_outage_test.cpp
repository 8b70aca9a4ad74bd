// The tunnel host's foreground mode (`--connect`) while its server is away for longer than the
// library tries on its own: it notices the loss (ping-restart, kept short here), tries until its
// connection time runs out, and the library pauses. The host must then try again by itself, with
// no change of the network, until the server is back. A real OpenVPN 2.6 server in namespaces of
// the test's own (client, router, server); the host runs in the client namespace, and the server
// is stopped and started again as an outage would take it away and bring it back.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "ovpn/tests/support/Harness.h"
#include "tunnel/tests/support/DnsResponder.h"

namespace quorvi::tunnel {
namespace {

using namespace std::chrono_literals;
using ovpn::testing::IpFamily;

// The library's own try after ping-restart, or a first connect, runs this long before it pauses.
constexpr auto kOneAttempt = 30s;
// From the server's return until the tunnel is back.
constexpr auto kBackWithin = 45s;
// What the foreground mode prints once connected, and the engine's log line of the library's
// pause (also in the host's log before the host did anything about it).
constexpr const char* kConnectedLine = "tunnel address ";
constexpr const char* kPausedLine = "event PAUSE";
constexpr const char* kServerName = "vpn.outage.test";

class ServerOutage : public ::testing::Test {
protected:
    void SetUp() override {
        QV_REQUIRE_NAMESPACES();
        ASSERT_FALSE(folder_.path().empty());
        ASSERT_TRUE(network_.create(ovpn::testing::Layout::routed));
        ovpn::testing::ServerOptions options;
        // The server pings every second and the client restarts after 3 quiet seconds.
        options.keepalive = std::make_pair(1, 3);
        // The tunnel's DNS server is the server's own tunnel address.
        options.push = {std::string("dhcp-option DNS ") + ovpn::testing::kTunnelServerV4};
        server_.emplace(network_, std::move(options));
    }

    // The host in the client namespace, connecting with `profile`; `prefix` runs first in the
    // namespace (its last word execs the host).
    void startHost(const ovpn::testing::ClientProfile& profile, std::vector<std::string> prefix = {}) {
        const auto path = folder_.path() / "server.ovpn";
        ASSERT_TRUE(ovpn::testing::writeFile(path, profile.text()));
        std::vector<std::string> command = {"ip", "netns", "exec", network_.clientNamespace()};
        command.insert(command.end(), prefix.begin(), prefix.end());
        command.insert(command.end(), {QV_TUNNELD, "--connect", path.string(), "--state",
                                       (folder_.path() / "state.json").string(), "--dns", "resolv-conf",
                                       "--resolv-conf", resolvConf_.string()});
        ASSERT_TRUE(host_.start(command, folder_.path() / "host.log"));
    }

    // The server comes back; the tunnel must be back (connected for the `connection`-th time)
    // within kBackWithin.
    void expectBackAfterTheServerReturns(std::size_t connection) {
        ASSERT_TRUE(server_->start());
        const auto returned = std::chrono::steady_clock::now();
        ASSERT_TRUE(host_.waitForLog(kConnectedLine, kBackWithin, connection)) << "server log:\n"
                                                                               << ovpn::testing::lastLines(server_->log(), 20);
        const auto back = std::chrono::duration<double>(std::chrono::steady_clock::now() - returned).count();
        std::cout << "the tunnel was back " << back << " s after the server's return\n";
        RecordProperty("seconds_after_return", std::to_string(back));
        EXPECT_TRUE(host_.waitForLog("attempt 1: resuming the session", 0s)) << "the host made the attempt";
    }

    std::string hostLog() const { return ovpn::testing::readFile(folder_.path() / "host.log"); }

    ovpn::testing::TempDir folder_{"server-outage"};
    ovpn::testing::TestNetwork network_;
    std::optional<ovpn::testing::OpenVPNServer> server_;
    ovpn::testing::ChildProcess host_;
    std::filesystem::path resolvConf_ = folder_.path() / "resolv.conf";
};

TEST_F(ServerOutage, AFirstConnectToAServerThatStartsLaterConnects) {
    ASSERT_TRUE(ovpn::testing::writeFile(resolvConf_, "nameserver 192.0.2.53\n"));
    startHost(ovpn::testing::ClientProfile::forServer(*server_));
    ASSERT_TRUE(host_.waitForLog(kPausedLine, kOneAttempt + 15s));
    expectBackAfterTheServerReturns(1);
}

// The profile names the server; its address comes from the local network's DNS server (the test's
// responder on the router). Once connected, the host points the resolver at the tunnel's DNS
// server, which is away with the server: no lookup answers until the tunnel is back. The host
// runs in a mount namespace where /etc is an overlay whose changes land in the test's folder, so
// that the resolver reads the resolv.conf the host writes, and this machine's stays as it is.
TEST_F(ServerOutage, AServerGivenByNameComesBackWhileItsNameDoesNotResolve) {
    std::array<std::uint8_t, 4> serverAddress{};
    ASSERT_EQ(::inet_pton(AF_INET, network_.serverAddress(IpFamily::v4).c_str(), serverAddress.data()), 1);
    testing::DnsResponder localDns(serverAddress);
    ASSERT_TRUE(localDns.start(network_.routerNamespace()));
    const auto upper = folder_.path() / "etc";
    const auto work = folder_.path() / "etc-work";
    std::filesystem::create_directories(upper);
    std::filesystem::create_directories(work);
    ASSERT_TRUE(ovpn::testing::writeFile(upper / "resolv.conf",
                                         "nameserver " + network_.routerAddress(IpFamily::v4) + "\n",
                                         std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                             std::filesystem::perms::group_read | std::filesystem::perms::others_read));
    resolvConf_ = "/etc/resolv.conf";
    auto profile = ovpn::testing::ClientProfile::forServer(*server_);
    profile.remotes.front().host = kServerName;

    ASSERT_TRUE(server_->start());
    startHost(profile, {"sh", "-c",
                        "mount -t overlay overlay -o \"lowerdir=/etc,upperdir=$1,workdir=$2\" /etc && shift 2 && exec \"$@\"",
                        "sh", upper.string(), work.string()});
    ASSERT_TRUE(host_.waitForLog(kConnectedLine, 20s)) << "server log:\n" << ovpn::testing::lastLines(server_->log(), 20);
    ASSERT_NE(ovpn::testing::readFile(upper / "resolv.conf").find(ovpn::testing::kTunnelServerV4), std::string::npos)
        << "the resolver asks the tunnel's DNS server:\n" << ovpn::testing::readFile(upper / "resolv.conf");
    ASSERT_EQ(localDns.names(), std::vector<std::string>{kServerName});

    server_->stop();
    ASSERT_TRUE(host_.waitForLog(kPausedLine, 3s + kOneAttempt + 15s));
    expectBackAfterTheServerReturns(2);
    EXPECT_NE(hostLog().find("the server's name did not resolve; trying the address that last worked"), std::string::npos);

    host_.stop();
    EXPECT_EQ(ovpn::testing::readFile(upper / "resolv.conf"), "nameserver " + network_.routerAddress(IpFamily::v4) + "\n");
}

}  // namespace
}  // namespace quorvi::tunnel
