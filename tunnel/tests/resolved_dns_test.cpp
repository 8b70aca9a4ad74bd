// The tunnel's DNS through systemd-resolved, as on a desktop that runs it. Debian's own
// systemd-resolved runs on a private system bus in the client namespace (PrivateResolved), with
// the local network's DNS server set on the client's link, as a network manager sets it. The
// tunnel host runs in its foreground mode in the client namespace, where it finds resolved on the
// bus and uses it, connected to a real OpenVPN 2.6 server that pushes a DNS server and a domain.
// A DNS responder of the test stands on each side, the local network's on the router and the
// tunnel's in the server namespace (reached at the server's tunnel address); each name is looked
// up with resolvectl, and the responders tell which server each query reached. One more test
// drives the provider itself, to see settings applied again take back what the earlier ones set.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <cstdlib>
#include <optional>
#include <thread>

#include "ovpn/tests/support/Harness.h"
#include "tunnel/provider/LinuxPacketTunnelProvider.h"
#include "tunnel/provider/TunDevice.h"
#include "tunnel/tests/support/DnsResponder.h"
#include "tunnel/tests/support/LanWatch.h"
#include "tunnel/tests/support/NamespaceRouting.h"
#include "tunnel/tests/support/PrivateResolved.h"

namespace quorvi::tunnel {
namespace {

using namespace std::chrono_literals;
using ovpn::testing::IpFamily;

constexpr const char* kPushedDomain = "corp.example";
// What each side's server answers, so that an answer tells who gave it.
constexpr std::array<std::uint8_t, 4> kLocalAnswer{192, 0, 2, 1};
constexpr std::array<std::uint8_t, 4> kTunnelAnswer{192, 0, 2, 2};
constexpr const char* kLocal = "local";
constexpr const char* kTunnel = "tunnel";
// The host's --resolv-conf, which it must leave alone while resolved runs.
constexpr const char* kUntouchedResolvConf = "nameserver 192.0.2.53\n";

std::string dotted(const std::array<std::uint8_t, 4>& address) {
    return std::to_string(address[0]) + "." + std::to_string(address[1]) + "." + std::to_string(address[2]) + "." +
           std::to_string(address[3]);
}

std::vector<std::string> pushedDns(bool redirectGateway) {
    std::vector<std::string> push = {std::string("dhcp-option DNS ") + ovpn::testing::kTunnelServerV4,
                                     std::string("dhcp-option DOMAIN ") + kPushedDomain};
    if (redirectGateway) push.push_back("redirect-gateway def1");
    return push;
}

// A look-up and the side whose server should answer it. A single label is asked with the
// pushed domain appended, which only the tunnel's search domain does.
struct Lookup {
    std::string name;
    const char* side;
    std::string asked() const { return name.find('.') == std::string::npos ? name + "." + kPushedDomain : name; }
};

class ResolvedDnsEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        QV_REQUIRE_NAMESPACES();
        QV_REQUIRE_RESOLVED();
        ASSERT_FALSE(folder_.path().empty());
        ASSERT_TRUE(ovpn::testing::writeFile(folder_.path() / "resolv.conf", kUntouchedResolvConf));
        ASSERT_TRUE(network_.create(ovpn::testing::Layout::routed));
        ASSERT_TRUE(localDns_.start(network_.routerNamespace()));
        ASSERT_TRUE(tunnelDns_.start(network_.serverNamespace()));
        ASSERT_TRUE(resolved_.start(network_));
        const auto set = resolved_.resolvectl({"dns", network_.clientLink(), network_.routerAddress(IpFamily::v4)});
        ASSERT_EQ(set.exitCode, 0) << set.output;
    }

    void startServer(bool redirectGateway) {
        ovpn::testing::ServerOptions options;
        options.push = pushedDns(redirectGateway);
        server_.emplace(network_, std::move(options));
        ASSERT_TRUE(server_->start());
    }

    // The host connected to the server (after undoing what an earlier host left in the state file).
    void startHost() {
        const auto profile = folder_.path() / "server.ovpn";
        ASSERT_TRUE(ovpn::testing::writeFile(profile, ovpn::testing::ClientProfile::forServer(*server_).text()));
        ASSERT_TRUE(host_.start({"ip", "netns", "exec", network_.clientNamespace(), "env",
                                 "DBUS_SYSTEM_BUS_ADDRESS=" + resolved_.busAddress(), QV_TUNNELD, "--connect",
                                 profile.string(), "--state", statePath().string(), "--resolv-conf",
                                 (folder_.path() / "resolv.conf").string()},
                                folder_.path() / "host.log"));
        ASSERT_TRUE(host_.waitForLog("tunnel address ", 20s))
            << "server log:\n" << ovpn::testing::lastLines(server_->log(), 20);
    }

    std::filesystem::path statePath() const { return folder_.path() / "state.json"; }

    // Which side's server answered `name`; resolvectl's output when neither did.
    std::string answerTo(const std::string& name) {
        const auto found = resolved_.resolvectl({"query", "-4", "--legend=no", name});
        if (found.exitCode == 0 && found.output.find(dotted(kTunnelAnswer)) != std::string::npos) return kTunnel;
        if (found.exitCode == 0 && found.output.find(dotted(kLocalAnswer)) != std::string::npos) return kLocal;
        return "no answer: " + found.output + "\nresolved:\n" + resolved_.resolvectl({"status"}).output;
    }

    // Looks each name up, in order, and notes what each side's server should have been asked.
    void expectAnswers(const std::vector<Lookup>& lookups) {
        for (const Lookup& lookup : lookups) {
            EXPECT_EQ(answerTo(lookup.name), lookup.side) << lookup.name;
            (lookup.side == std::string(kTunnel) ? tunnelAsked_ : localAsked_).push_back(lookup.asked());
        }
    }

    // Each server was asked exactly what its side should have been. The last look-up of each side
    // came after every one that could have gone to it wrongly, so a stray query is there by now.
    void expectEachServerAskedOnlyItsOwn() {
        EXPECT_EQ(tunnelDns_.names(), tunnelAsked_) << "asked of the tunnel's DNS server";
        EXPECT_EQ(localDns_.names(), localAsked_) << "asked of the local network's DNS server";
    }

    // resolved forgets a link when it goes; the host's TUN link goes with the host.
    void expectTunnelLinkGone() {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        std::string status = resolved_.resolvectl({"status"}).output;
        while (status.find(std::string("(") + kTunNamePrefix) != std::string::npos &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(20ms);
            status = resolved_.resolvectl({"status"}).output;
        }
        EXPECT_EQ(status.find(std::string("(") + kTunNamePrefix), std::string::npos) << status;
    }

    ovpn::testing::TempDir folder_{"resolved-dns"};
    ovpn::testing::TestNetwork network_;
    tunnel::testing::DnsResponder localDns_{kLocalAnswer};
    tunnel::testing::DnsResponder tunnelDns_{kTunnelAnswer};
    tunnel::testing::PrivateResolved resolved_;
    std::optional<ovpn::testing::OpenVPNServer> server_;
    ovpn::testing::ChildProcess host_;
    std::vector<std::string> tunnelAsked_;
    std::vector<std::string> localAsked_;
};

struct RoutingCase {
    const char* label;
    bool redirectGateway;
    std::vector<Lookup> whileConnected;
};

// gtest names each case after this.
void PrintTo(const RoutingCase& c, std::ostream* os) { *os << c.label; }

class QueryRouting : public ResolvedDnsEndToEnd, public ::testing::WithParamInterface<RoutingCase> {};

TEST_P(QueryRouting, QueriesGoWhereThePushSaysAndReturnHomeWhenTheHostStops) {
    const RoutingCase& c = GetParam();
    startServer(c.redirectGateway);
    if (!HasFatalFailure()) startHost();
    if (HasFatalFailure()) return;

    expectAnswers(c.whileConnected);

    host_.stop();
    expectTunnelLinkGone();
    expectAnswers({{"after.example.net", kLocal}, {std::string("after.") + kPushedDomain, kLocal}});
    expectEachServerAskedOnlyItsOwn();
    EXPECT_EQ(ovpn::testing::readFile(folder_.path() / "resolv.conf"), kUntouchedResolvConf);
    EXPECT_FALSE(std::filesystem::exists(statePath()));
}

// The names the local side answers come first, so that the tunnel's last answer follows them.
INSTANTIATE_TEST_SUITE_P(
    ResolvedDns, QueryRouting,
    ::testing::Values(
        RoutingCase{"redirectGatewaySendsEveryQueryThroughTheTunnel", true,
                    {{"www.example.net", kTunnel}, {std::string("host.") + kPushedDomain, kTunnel}, {"intranet", kTunnel}}},
        RoutingCase{"withoutRedirectGatewayOnlyThePushedDomainGoesThroughTheTunnel", false,
                    {{"www.example.net", kLocal}, {std::string("host.") + kPushedDomain, kTunnel}, {"intranet", kTunnel}}}),
    [](const auto& info) { return std::string(info.param.label); });

// After the kill, resolved asks the local network's server (on the LAN, reached directly), but
// nothing that the tunnel carried leaves by the LAN's router: neither a packet to the world nor
// one to the tunnel's DNS server. A new start undoes it all.
TEST_F(ResolvedDnsEndToEnd, AKilledHostsLinkLosesItsDnsAndTheNextStartRecovers) {
    const std::string routingBefore = testing::namespaceRouting(network_.clientNamespace());
    testing::LanWatch lan;
    ASSERT_TRUE(lan.start(network_, {"198.51.100.7", ovpn::testing::kTunnelServerV4}));
    startServer(true);
    if (!HasFatalFailure()) startHost();
    if (HasFatalFailure()) return;
    expectAnswers({{"before.example.net", kTunnel}});

    host_.kill();
    expectTunnelLinkGone();
    expectAnswers({{"crashed.example.net", kLocal}});
    EXPECT_TRUE(std::filesystem::exists(statePath())) << "the killed host left no record";
    EXPECT_EQ(lan.countsAfterSending(), (std::vector<int>{0, 0}))
        << "after the kill:\n" << testing::namespaceRouting(network_.clientNamespace());

    // A new start with the same state undoes the killed host's record and connects anew.
    startHost();
    if (HasFatalFailure()) return;
    expectAnswers({{"again.example.net", kTunnel}});
    host_.stop();
    expectTunnelLinkGone();
    expectAnswers({{"stopped.example.net", kLocal}});
    expectEachServerAskedOnlyItsOwn();
    EXPECT_FALSE(std::filesystem::exists(statePath()));
    EXPECT_EQ(testing::namespaceRouting(network_.clientNamespace()), routingBefore);
    EXPECT_EQ(lan.countsAfterSending(), (std::vector<int>{1, 1})) << "the machine's own routes take them again";
}

// Settings applied again (after a reconnect) first take back what the earlier ones set on the
// link: a push without DNS leaves the link with none. The provider runs on a thread that entered
// the client namespace, and reaches resolved on its private bus.
TEST(ResolvedDnsProvider, SettingsAppliedAgainWithoutDnsTakeTheLinksDnsBack) {
    QV_REQUIRE_NAMESPACES();
    QV_REQUIRE_RESOLVED();
    ovpn::testing::TempDir folder("resolved-provider");
    ovpn::testing::TestNetwork network;
    ASSERT_TRUE(network.create());
    tunnel::testing::PrivateResolved resolved;
    ASSERT_TRUE(resolved.start(network));
    ASSERT_EQ(::setenv("DBUS_SYSTEM_BUS_ADDRESS", resolved.busAddress().c_str(), 1), 0);

    PacketTunnelNetworkSettings settings;
    settings.tunnelRemoteAddress = network.serverAddress(IpFamily::v4);
    settings.ipv4Settings = IPv4Settings{{"10.8.0.2"}, {"255.255.255.0"}, {}, {}};
    settings.dnsSettings = DNSSettings{{ovpn::testing::kTunnelServerV4}, {kPushedDomain}, {kPushedDomain}};
    std::string withDns;
    std::string withoutDns;
    std::thread thread([&] {
        ASSERT_TRUE(network.enterClientNamespace());
        auto provider = LinuxPacketTunnelProvider::create(
            {folder.path() / "state.json", DnsMode::resolved, folder.path() / "resolv.conf"});
        ASSERT_TRUE(provider.ok()) << provider.failure().description;
        const auto apply = [&](PacketTunnelNetworkSettings applied) {
            std::optional<Failure> failure = Failure{"not called", 0, ""};
            (*provider)->setTunnelNetworkSettings(std::move(applied), [&](std::optional<Failure> f) { failure = f; });
            EXPECT_EQ(failure, std::nullopt);
            const std::string tun = (*provider)->tunnelName();
            return resolved.resolvectl({"dns", tun}).output + resolved.resolvectl({"domain", tun}).output;
        };
        withDns = apply(settings);
        settings.dnsSettings.reset();
        withoutDns = apply(settings);
        EXPECT_TRUE((*provider)->undo().ok());
    });
    thread.join();
    EXPECT_NE(withDns.find(ovpn::testing::kTunnelServerV4), std::string::npos) << withDns;
    EXPECT_NE(withDns.find(kPushedDomain), std::string::npos) << withDns;
    EXPECT_EQ(withoutDns.find(ovpn::testing::kTunnelServerV4), std::string::npos) << withoutDns;
    EXPECT_EQ(withoutDns.find(kPushedDomain), std::string::npos) << withoutDns;
}

}  // namespace
}  // namespace quorvi::tunnel
