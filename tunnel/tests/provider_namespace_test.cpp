// The provider against a real kernel, inside a network namespace the test makes: a client
// namespace whose default routes lead through a router (the harness's server namespace, which is
// also the client's LAN). The provider runs on a thread that entered the client namespace; the
// test reads the namespace's links, routes, rules, src_valid_mark and resolv.conf (in its
// temporary folder) from outside, and asks the kernel which way a packet would take.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <glib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

#include "ovpn/PacketFraming.h"
#include "ovpn/tests/support/Harness.h"
#include "ovpn/tests/support/LeftoverSweep.h"
#include "system/JSONReading.h"
#include "tunnel/provider/LinuxPacketTunnelProvider.h"
#include "tunnel/provider/NetworkWatch.h"

namespace quorvi::tunnel {
namespace {

using ovpn::testing::IpFamily;
using ovpn::testing::runChecked;
using ovpn::testing::runCommand;
using namespace std::chrono_literals;

constexpr const char* kOriginalResolvConf = "# the local network's resolver\nnameserver 192.168.77.53\nsearch home.lan\n";
// Addresses behind the router: the server, and a network the tunnel excludes.
constexpr const char* kServer = "198.18.0.10";
constexpr const char* kExcluded = "198.51.100.0/24";

class ProviderInNamespace : public ::testing::Test {
protected:
    void SetUp() override {
        QV_REQUIRE_NAMESPACES();
        ASSERT_TRUE(network_.create());
        router_ = network_.serverAddress(IpFamily::v4);
        router6_ = network_.serverAddress(IpFamily::v6);
        ASSERT_TRUE(runChecked({"ip", "-n", network_.clientNamespace(), "route", "add", "default", "via", router_}));
        ASSERT_FALSE(folder_.path().empty());
        ASSERT_TRUE(ovpn::testing::writeFile(resolvConf(), kOriginalResolvConf,
                                             std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                                 std::filesystem::perms::group_read | std::filesystem::perms::others_read));
    }

    std::filesystem::path resolvConf() const { return folder_.path() / "resolv.conf"; }
    std::filesystem::path statePath() const { return folder_.path() / "state.json"; }
    ProviderOptions options() const { return {statePath(), DnsMode::resolvConf, resolvConf()}; }

    // Runs `work` on a thread of its own inside the client namespace, and waits for it.
    void inNamespace(const std::function<void()>& work) {
        std::thread thread([&] {
            ASSERT_TRUE(network_.enterClientNamespace());
            work();
        });
        thread.join();
    }

    // The routes of one family in a table of the namespace as "destination [via gateway] dev
    // link" lines (throw routes as "throw destination"), sorted.
    std::vector<std::string> routes(const char* family, const std::string& table = "main") const {
        const auto listed = runCommand({"ip", "-j", family, "-n", network_.clientNamespace(), "route", "show", "table", table});
        auto document = parseJSON(listed.output);
        std::vector<std::string> lines;
        if (!document || !document->is_array()) return {"unreadable: " + listed.output};
        for (const auto& route : *document) {
            if (route.value("type", "") == "throw") {
                lines.push_back("throw " + route.value("dst", "?"));
                continue;
            }
            std::string line = route.value("dst", "?");
            if (route.contains("gateway")) line += " via " + route.value("gateway", "");
            line += " dev " + route.value("dev", "");
            lines.push_back(line);
        }
        std::sort(lines.begin(), lines.end());
        return lines;
    }

    // The namespace's policy rules of both families, as `ip rule` prints them.
    std::string rules() const {
        return runCommand({"ip", "-4", "-n", network_.clientNamespace(), "rule", "show"}).output +
               runCommand({"ip", "-6", "-n", network_.clientNamespace(), "rule", "show"}).output;
    }

    // net.ipv4.conf.<interface>.<name> of the client namespace, as the kernel prints it.
    std::string kernelSetting(const std::string& name, const std::string& interface = "all") const {
        return runCommand({"ip", "netns", "exec", network_.clientNamespace(), "cat",
                           "/proc/sys/net/ipv4/conf/" + interface + "/" + name})
            .output;
    }

    // The LAN link filters strictly, as a careful administrator may set it; the server's replies
    // pass only once the provider has loosened it.
    void filterStrictlyOnTheLan() {
        ASSERT_TRUE(runChecked({"ip", "netns", "exec", network_.clientNamespace(), "sysctl", "-q", "-w",
                                "net.ipv4.conf." + network_.clientLink() + ".rp_filter=1"}));
    }

    // The way the kernel would send a packet to `address`, with or without `mark`: "via gateway
    // dev link", "dev link", or "unreachable" when it answers that there is no route.
    std::string wayTo(const std::string& address, std::optional<std::uint32_t> mark = std::nullopt) const {
        std::vector<std::string> command{"ip", "-n", network_.clientNamespace(), "route", "get", address};
        if (mark) command.insert(command.end(), {"mark", std::to_string(*mark)});
        const auto answer = runCommand(command);
        if (answer.exitCode != 0 && answer.output.find("Network is unreachable") != std::string::npos) return "unreachable";
        std::istringstream words(answer.output);
        std::string way;
        for (std::string word; words >> word;) {
            if (word != "via" && word != "dev") continue;
            std::string value;
            words >> value;
            way += (way.empty() ? "" : " ") + word + " " + value;
        }
        return way;
    }

    std::string link(const std::string& name) const {
        return runCommand({"ip", "-n", network_.clientNamespace(), "address", "show", "dev", name}).output;
    }

    std::string viaRouter(IpFamily family) const {
        return "via " + (family == IpFamily::v4 ? router_ : router6_) + " dev " + network_.clientLink();
    }

    PacketTunnelNetworkSettings redirectingSettings() const {
        PacketTunnelNetworkSettings settings;
        settings.tunnelRemoteAddress = kServer;
        settings.mtu = 1400;
        settings.ipv4Settings = IPv4Settings{{"10.8.0.2"}, {"255.255.255.0"},
                                             {IPv4Route::defaultRoute(), {"10.20.0.0", "255.255.0.0"}},
                                             {{"198.51.100.0", "255.255.255.0"}}};
        settings.ipv6Settings = IPv6Settings{{"fd00:8::2"}, {64}, {{"2001:db8:1::", 48}}, {}};
        settings.dnsSettings = DNSSettings{{"10.8.0.1"}, {"corp.example"}, {""}};
        return settings;
    }

    ovpn::testing::TestNetwork network_;
    ovpn::testing::TempDir folder_{"provider"};
    std::string router_;
    std::string router6_;
};

std::optional<Failure> applySettings(LinuxPacketTunnelProvider& provider, PacketTunnelNetworkSettings settings) {
    std::optional<Failure> result = Failure{"not called", 0, ""};
    provider.setTunnelNetworkSettings(std::move(settings), [&](std::optional<Failure> error) { result = std::move(error); });
    return result;
}

bool contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Packets the flow hands out, collected until one matches.
class FlowReader {
public:
    explicit FlowReader(PacketFlow& flow) : flow_(flow) {}

    std::optional<std::pair<Packet, std::uint32_t>> next(const std::function<bool(const Packet&)>& wanted) {
        const auto deadline = std::chrono::steady_clock::now() + 3s;
        while (std::chrono::steady_clock::now() < deadline) {
            auto state = std::make_shared<Read>();
            flow_.readPackets([state](std::vector<Packet> packets, std::vector<std::uint32_t> protocols,
                                       std::optional<Failure>) {
                std::lock_guard lock(state->mutex);
                state->packets = std::move(packets);
                state->protocols = std::move(protocols);
                state->done = true;
                state->arrived.notify_one();
            });
            std::unique_lock lock(state->mutex);
            if (!state->arrived.wait_until(lock, deadline, [&] { return state->done; })) return std::nullopt;
            for (std::size_t i = 0; i < state->packets.size(); ++i) {
                if (wanted(state->packets[i])) return std::make_pair(state->packets[i], state->protocols[i]);
            }
        }
        return std::nullopt;
    }

private:
    struct Read {
        std::mutex mutex;
        std::condition_variable arrived;
        std::vector<Packet> packets;
        std::vector<std::uint32_t> protocols;
        bool done = false;
    };
    PacketFlow& flow_;
};

TEST_F(ProviderInNamespace, AppliesReplacesAndUndoesEverything) {
    const auto v4Before = routes("-4");
    const auto v6Before = routes("-6");
    const std::string rulesBefore = rules();
    filterStrictlyOnTheLan();
    ASSERT_EQ(kernelSetting("src_valid_mark"), "0\n");
    ASSERT_EQ(kernelSetting("rp_filter"), "0\n");
    inNamespace([&] {
        auto provider = LinuxPacketTunnelProvider::create(options());
        ASSERT_TRUE(provider.ok()) << provider.failure().description;
        const std::string tun = (*provider)->tunnelName();
        const std::string table = std::to_string((*provider)->routing().table);
        EXPECT_EQ(tun.rfind("qvpn", 0), 0u);
        ASSERT_EQ(applySettings(**provider, redirectingSettings()), std::nullopt);

        // The tunnel's routes are all in its own table; the main table gains only the kernel's
        // route of the tunnel's own network.
        EXPECT_EQ(routes("-4", table), (std::vector<std::string>{"10.20.0.0/16 dev " + tun, "default dev " + tun,
                                                                  std::string("throw ") + kExcluded}));
        EXPECT_EQ(routes("-6", table), (std::vector<std::string>{"2001:db8:1::/48 dev " + tun}));
        auto v4Main = v4Before;
        v4Main.push_back("10.8.0.0/24 dev " + tun);
        std::sort(v4Main.begin(), v4Main.end());
        EXPECT_EQ(routes("-4"), v4Main);
        // The transport's packets to the main table, then one pair of rules per prefix length of
        // the table's routes, longest first, each followed by the rules that refuse the tunnel's
        // networks of that length when its routes are gone.
        const std::string mark = "fwmark 0x" + [&] {
            std::ostringstream hex;
            hex << std::hex << (*provider)->routing().mark;
            return hex.str();
        }();
        const std::string withRules = rules();
        for (const std::string& expected : std::vector<std::string>
             {"32000:\tfrom all " + mark + " lookup main proto 81\n",
              std::string("32001:\tfrom all lookup main suppress_prefixlength 23"), "32002:\tnot from all " + mark + " lookup " + table +
                  " suppress_prefixlength 23",
              "32003:\tfrom all to 198.51.100.0/24 lookup main proto 81\n",
              "32004:\tfrom all lookup main suppress_prefixlength 15", "32006:\tfrom all to 10.20.0.0/16 unreachable proto 81\n",
              "32007:\tfrom all lookup main suppress_prefixlength 0", "32008:\tnot from all " + mark + " lookup " + table + " proto 81\n",
              "32009:\tfrom all unreachable proto 81\n"}) {
            EXPECT_NE(withRules.find(expected), std::string::npos) << expected << " missing from:\n" << withRules;
        }
        EXPECT_NE(withRules.find("32002:\tnot from all " + mark + " lookup " + table + " suppress_prefixlength 47"),
                  std::string::npos)
            << withRules;
        EXPECT_EQ(kernelSetting("src_valid_mark"), "1\n");
        EXPECT_EQ(kernelSetting("rp_filter"), "2\n");
        EXPECT_EQ(kernelSetting("rp_filter", network_.clientLink()), "1\n") << "the link's own value stays";
        const std::string linkText = link(tun);
        EXPECT_NE(linkText.find("mtu 1400"), std::string::npos) << linkText;
        EXPECT_NE(linkText.find(",UP"), std::string::npos) << linkText;
        EXPECT_NE(linkText.find("inet 10.8.0.2/24"), std::string::npos) << linkText;
        EXPECT_NE(linkText.find("inet6 fd00:8::2/64"), std::string::npos) << linkText;
        EXPECT_EQ(ovpn::testing::readFile(resolvConf()),
                  "# Written by Quorvi VPN for its tunnel; the previous file returns when the tunnel ends.\n"
                  "nameserver 10.8.0.1\nsearch corp.example\n");
        struct stat state{};
        ASSERT_EQ(::stat(statePath().c_str(), &state), 0);
        EXPECT_EQ(state.st_mode & 0777, 0600u);

        // A reconnect with split IPv4 routes only: nothing of the first settings stays.
        PacketTunnelNetworkSettings split = redirectingSettings();
        split.ipv4Settings = IPv4Settings{{"10.8.0.6"}, {"255.255.255.0"}, {{"10.30.0.0", "255.255.0.0"}}, {}};
        split.ipv6Settings.reset();
        ASSERT_EQ(applySettings(**provider, split), std::nullopt);
        EXPECT_EQ(routes("-4", table), (std::vector<std::string>{"10.30.0.0/16 dev " + tun}));
        EXPECT_EQ(routes("-6", table), (std::vector<std::string>{}));
        EXPECT_EQ(rules().find("suppress_prefixlength 47"), std::string::npos) << "the IPv6 rules stay:\n" << rules();
        EXPECT_EQ(link(tun).find("10.8.0.2"), std::string::npos);

        ASSERT_TRUE((*provider)->undo().ok());
        EXPECT_EQ(link(tun).find("mtu"), std::string::npos) << "the TUN link is still there";
    });
    EXPECT_EQ(routes("-4"), v4Before);
    EXPECT_EQ(routes("-6"), v6Before);
    EXPECT_EQ(rules(), rulesBefore);
    EXPECT_EQ(kernelSetting("src_valid_mark"), "0\n");
    EXPECT_EQ(kernelSetting("rp_filter"), "0\n");
    EXPECT_EQ(ovpn::testing::readFile(resolvConf()), kOriginalResolvConf);
    EXPECT_FALSE(std::filesystem::exists(statePath()));
}

// Which way each packet takes under redirect-gateway, with a profile that also routes the
// server's own addresses and a network wider than the LAN into the tunnel: a plain packet follows
// the tunnel wherever the tunnel has the longest route (the server's address included, so a DNS
// server there is reached through the tunnel), the LAN and the excluded network stay outside,
// and a packet with the transport's mark never sees the tunnel's routes.
TEST_F(ProviderInNamespace, OnlyTheMarkedTransportBypassesTheTunnel) {
    const std::string lan = network_.spareAddress(IpFamily::v4);
    const std::string lan6 = network_.spareAddress(IpFamily::v6);
    ASSERT_TRUE(runChecked({"ip", "-6", "-n", network_.clientNamespace(), "route", "add", "default", "via", router6_}));
    inNamespace([&] {
        auto provider = LinuxPacketTunnelProvider::create(options());
        ASSERT_TRUE(provider.ok()) << provider.failure().description;
        PacketTunnelNetworkSettings settings = redirectingSettings();
        settings.ipv4Settings->includedRoutes.push_back({kServer, "255.255.255.255"});
        // Wider than the LAN, which stays the LAN's: the longer route wins, whichever table.
        settings.ipv4Settings->includedRoutes.push_back({"10.0.0.0", "255.0.0.0"});
        settings.ipv6Settings->includedRoutes.push_back(IPv6Route::defaultRoute());
        ASSERT_EQ(applySettings(**provider, settings), std::nullopt);
        const std::string tunnel = "dev " + (*provider)->tunnelName();
        const std::uint32_t mark = (*provider)->routing().mark;
        const std::string onLan = "dev " + network_.clientLink();
        struct Case {
            const char* what;
            std::string address;
            std::string plain;
            std::string marked;
        };
        const std::vector<Case> cases = {
            {"the server, behind the router", kServer, tunnel, viaRouter(IpFamily::v4)},
            {"anywhere else", "203.0.113.9", tunnel, viaRouter(IpFamily::v4)},
            {"a pushed network", "10.20.1.1", tunnel, viaRouter(IpFamily::v4)},
            {"a wider pushed network", "10.99.0.1", tunnel, viaRouter(IpFamily::v4)},
            {"the excluded network", "198.51.100.7", viaRouter(IpFamily::v4), viaRouter(IpFamily::v4)},
            {"the LAN", lan, onLan, onLan},
            {"IPv6 anywhere", "2001:db8:99::1", tunnel, viaRouter(IpFamily::v6)},
            {"a pushed IPv6 network", "2001:db8:1::1", tunnel, viaRouter(IpFamily::v6)},
            {"the IPv6 LAN", lan6, onLan, onLan},
        };
        for (const Case& c : cases) {
            EXPECT_EQ(wayTo(c.address), c.plain) << c.what;
            EXPECT_EQ(wayTo(c.address, mark), c.marked) << c.what << ", marked";
        }

        // The TUN link gone, as when the kernel takes it from a killed host, and its routes with
        // it: what went into the tunnel is refused rather than sent by the router in the clear;
        // the rest goes as before.
        ASSERT_TRUE(runChecked({"ip", "-n", network_.clientNamespace(), "link", "del", (*provider)->tunnelName()}));
        for (const Case& c : cases) {
            EXPECT_EQ(wayTo(c.address), c.plain == tunnel ? "unreachable" : c.plain) << c.what << ", without the link";
            EXPECT_EQ(wayTo(c.address, mark), c.marked) << c.what << ", marked, without the link";
        }
        ASSERT_TRUE((*provider)->undo().ok());
    });
}

// A family that the tunnel does not carry (here IPv6: no address, as from a server without
// IPv6, or blocked by the profile) while its traffic was to go into the tunnel: refused on this
// machine, the LAN and the marked transport aside, never sent by the router.
TEST_F(ProviderInNamespace, ARefusedFamilyIsAnsweredWithNoRoute) {
    const std::string lan6 = network_.spareAddress(IpFamily::v6);
    ASSERT_TRUE(runChecked({"ip", "-6", "-n", network_.clientNamespace(), "route", "add", "default", "via", router6_}));
    inNamespace([&] {
        auto provider = LinuxPacketTunnelProvider::create(options());
        ASSERT_TRUE(provider.ok()) << provider.failure().description;
        PacketTunnelNetworkSettings settings = redirectingSettings();
        settings.ipv6Settings = IPv6Settings{{}, {}, {}, {}, {{"2001:db8:1::", 48}, IPv6Route::defaultRoute()}};
        ASSERT_EQ(applySettings(**provider, settings), std::nullopt);
        const std::uint32_t mark = (*provider)->routing().mark;
        for (const char* address : {"2001:db8:99::1", "2001:db8:1::1", "2606:4700::1111"}) {
            EXPECT_EQ(wayTo(address), "unreachable") << address;
            EXPECT_EQ(wayTo(address, mark), viaRouter(IpFamily::v6)) << address << ", marked";
        }
        EXPECT_EQ(wayTo(lan6), "dev " + network_.clientLink());
        EXPECT_EQ(wayTo("203.0.113.9"), "dev " + (*provider)->tunnelName());
        ASSERT_TRUE((*provider)->undo().ok());
    });
    EXPECT_EQ(wayTo("2001:db8:99::1"), viaRouter(IpFamily::v6));
}

// The server on the LAN, and a pushed host route to that very address: the transport's packets
// once followed that route into the tunnel they carry, round and round.
TEST_F(ProviderInNamespace, ARouteCoveringAnOnLinkServerNeverTakesItsTransport) {
    const std::string server = network_.spareAddress(IpFamily::v4);
    inNamespace([&] {
        auto provider = LinuxPacketTunnelProvider::create(options());
        ASSERT_TRUE(provider.ok()) << provider.failure().description;
        PacketTunnelNetworkSettings settings;
        settings.tunnelRemoteAddress = server;
        settings.ipv4Settings = IPv4Settings{{"10.8.0.2"}, {"255.255.255.0"}, {{server, "255.255.255.255"}}, {}};
        ASSERT_EQ(applySettings(**provider, settings), std::nullopt);
        EXPECT_EQ(wayTo(server, (*provider)->routing().mark), "dev " + network_.clientLink());

        // Real sockets: the protected one's datagram leaves by the LAN, the plain one's enters
        // the tunnel; had the first entered the tunnel too, it would come out of the flow first.
        FlowReader reader((*provider)->packetFlow());
        const auto send = [&](bool protect, const char* payload) {
            const int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            ASSERT_GE(udp, 0);
            if (protect) {
                ASSERT_TRUE((*provider)->protectSocket(udp));
            }
            sockaddr_in peer{};
            peer.sin_family = AF_INET;
            peer.sin_port = htons(1194);
            ASSERT_EQ(::inet_pton(AF_INET, server.c_str(), &peer.sin_addr), 1);
            ASSERT_EQ(::connect(udp, reinterpret_cast<sockaddr*>(&peer), sizeof peer), 0);
            ASSERT_EQ(::send(udp, payload, 4, 0), 4);
            ::close(udp);
        };
        send(true, "mark");
        send(false, "flat");
        const auto payloadIs = [](const Packet& p, const char* text) {
            return p.size() >= 32 && p[9] == IPPROTO_UDP && std::equal(text, text + 4, p.begin() + 28);
        };
        auto first = reader.next([&](const Packet& p) { return payloadIs(p, "mark") || payloadIs(p, "flat"); });
        ASSERT_TRUE(first.has_value()) << "the plain datagram did not enter the tunnel";
        EXPECT_TRUE(payloadIs(first->first, "flat")) << "the protected datagram entered the tunnel";
        ASSERT_TRUE((*provider)->undo().ok());
    });
}

// A table or mark number that another program's rule or route uses already is left to it.
TEST_F(ProviderInNamespace, TakesTheNextNumberWhenOursIsInUse) {
    inNamespace([&] {
        auto first = LinuxPacketTunnelProvider::create(options());
        ASSERT_TRUE(first.ok()) << first.failure().description;
        ASSERT_EQ(applySettings(**first, redirectingSettings()), std::nullopt);
        const std::uint32_t taken = (*first)->routing().table;
        // Another program's route in the next table.
        ASSERT_TRUE(runChecked({"ip", "-n", network_.clientNamespace(), "route", "add", "192.0.2.0/24", "dev", "lo",
                                "table", std::to_string(taken + 1)}));

        ProviderOptions second = options();
        second.statePath = folder_.path() / "second-state.json";
        auto other = LinuxPacketTunnelProvider::create(second);
        ASSERT_TRUE(other.ok()) << other.failure().description;
        EXPECT_EQ((*other)->routing().table, taken + 2);
        EXPECT_EQ((*other)->routing().mark, taken + 2);
        ASSERT_TRUE((*other)->undo().ok());
        ASSERT_TRUE((*first)->undo().ok());
    });
}

TEST_F(ProviderInNamespace, RecoveryUndoesWhatAKilledHostLeft) {
    const auto v4Before = routes("-4", "all");
    const auto v6Before = routes("-6", "all");
    const std::string rulesBefore = rules();
    filterStrictlyOnTheLan();
    pid_t child = -1;
    inNamespace([&] {
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        // The child has only this thread, so it runs in the client namespace.
        child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(ready[0]);
            auto provider = LinuxPacketTunnelProvider::create(options());
            if (!provider.ok() || applySettings(**provider, redirectingSettings()) != std::nullopt) ::_exit(1);
            [[maybe_unused]] const auto written = ::write(ready[1], "!", 1);
            for (;;) ::pause();
        }
        ::close(ready[1]);
        char byte = 0;
        const auto got = ::read(ready[0], &byte, 1);
        ::close(ready[0]);
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        ASSERT_EQ(got, 1) << "the child could not apply the settings";
    });
    // The TUN link and its routes went with the process; the rules, the throw and unreachable
    // routes (they have no link), the kernel settings and resolv.conf stay. What the tunnel took
    // is refused, rather than sent by the router; the LAN is still reached directly.
    EXPECT_TRUE(contains(routes("-4", "all"), std::string("throw ") + kExcluded));
    EXPECT_EQ(wayTo("203.0.113.9"), "unreachable");
    EXPECT_EQ(wayTo("10.20.1.1"), "unreachable");
    EXPECT_EQ(wayTo(network_.spareAddress(IpFamily::v4)), "dev " + network_.clientLink());
    EXPECT_NE(rules(), rulesBefore);
    EXPECT_EQ(kernelSetting("src_valid_mark"), "1\n");
    EXPECT_EQ(kernelSetting("rp_filter"), "2\n");
    EXPECT_NE(ovpn::testing::readFile(resolvConf()), kOriginalResolvConf);

    inNamespace([&] {
        auto recovered = recoverAfterCrash(statePath(), resolvConf());
        EXPECT_TRUE(recovered.ok()) << recovered.failure().description;
    });
    EXPECT_EQ(routes("-4", "all"), v4Before);
    EXPECT_EQ(routes("-6", "all"), v6Before);
    EXPECT_EQ(rules(), rulesBefore);
    EXPECT_EQ(kernelSetting("src_valid_mark"), "0\n");
    EXPECT_EQ(kernelSetting("rp_filter"), "0\n");
    EXPECT_EQ(ovpn::testing::readFile(resolvConf()), kOriginalResolvConf);
    EXPECT_FALSE(std::filesystem::exists(statePath()));
}

// Someone rewrote resolv.conf while the tunnel ran (a DHCP client renewing its lease, a network
// manager): theirs is the newer file, so the tunnel's end leaves it as it is, and the host's log
// says so, where the original would have overwritten it.
TEST_F(ProviderInNamespace, AResolvConfRewrittenWhileTheTunnelRanStays) {
    const std::filesystem::path elsewhere = folder_.path() / "resolv.conf.dhcp";
    ASSERT_TRUE(ovpn::testing::writeFile(elsewhere, "nameserver 192.168.77.1\n"));
    struct Case {
        const char* what;
        std::function<void()> change;
        std::function<bool()> stays;
    };
    const std::vector<Case> cases = {
        {"rewritten by a DHCP client",
         [&] {
             // As a DHCP client writes it: a new file renamed over the old.
             const auto fresh = folder_.path() / "resolv.conf.new";
             ASSERT_TRUE(ovpn::testing::writeFile(fresh, "# renewed lease\nnameserver 192.168.77.1\n"));
             std::filesystem::rename(fresh, resolvConf());
         },
         [&] { return ovpn::testing::readFile(resolvConf()) == "# renewed lease\nnameserver 192.168.77.1\n"; }},
        {"replaced by a link",
         [&] {
             std::filesystem::remove(resolvConf());
             std::filesystem::create_symlink(elsewhere, resolvConf());
         },
         [&] { return std::filesystem::is_symlink(resolvConf()) && std::filesystem::read_symlink(resolvConf()) == elsewhere; }},
        {"removed", [&] { std::filesystem::remove(resolvConf()); },
         [&] { return !std::filesystem::exists(std::filesystem::symlink_status(resolvConf())); }},
    };
    struct Messages {
        std::mutex mutex;
        std::vector<std::string> lines;
    } messages;
    const guint handler = g_log_set_handler(
        nullptr, G_LOG_LEVEL_MESSAGE,
        [](const gchar*, GLogLevelFlags, const gchar* message, gpointer data) {
            auto* seen = static_cast<Messages*>(data);
            std::lock_guard lock(seen->mutex);
            seen->lines.emplace_back(message);
        },
        &messages);
    for (const Case& c : cases) {
        std::filesystem::remove(resolvConf());
        ASSERT_TRUE(ovpn::testing::writeFile(resolvConf(), kOriginalResolvConf));
        messages.lines.clear();
        inNamespace([&] {
            auto provider = LinuxPacketTunnelProvider::create(options());
            ASSERT_TRUE(provider.ok()) << provider.failure().description;
            ASSERT_EQ(applySettings(**provider, redirectingSettings()), std::nullopt);
            ASSERT_NE(ovpn::testing::readFile(resolvConf()), kOriginalResolvConf);
            c.change();
            EXPECT_TRUE((*provider)->undo().ok()) << c.what;
        });
        EXPECT_TRUE(c.stays()) << c.what << ": " << ovpn::testing::readFile(resolvConf());
        ASSERT_EQ(messages.lines.size(), 1u) << c.what;
        EXPECT_NE(messages.lines[0].find(resolvConf().string() + " was rewritten while the tunnel ran"), std::string::npos)
            << messages.lines[0];
        EXPECT_FALSE(std::filesystem::exists(statePath())) << c.what;
    }
    g_log_remove_handler(nullptr, handler);
}

// Counts the state file's writes: each makes a new file of a unique name beside it, which then
// replaces it (AtomicFile.h). Unique names, since the kernel merges equal events left unread.
class StateWrites {
public:
    explicit StateWrites(const std::filesystem::path& folder) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (fd_ >= 0) ::inotify_add_watch(fd_, folder.c_str(), IN_CREATE);
    }
    ~StateWrites() {
        if (fd_ >= 0) ::close(fd_);
    }
    // The writes since the last call (the events are queued when the rename happens).
    int take(const std::string& name) {
        int count = 0;
        alignas(inotify_event) char buffer[64 * 1024];
        for (ssize_t got; (got = ::read(fd_, buffer, sizeof buffer)) > 0;) {
            for (char* at = buffer; at < buffer + got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                if (event->len > 0 && std::string_view(event->name).starts_with(name + ".")) ++count;
                at += sizeof(inotify_event) + event->len;
            }
        }
        return count;
    }

private:
    int fd_;
};

// The rules and kernel settings go in the same write as the routes.
TEST_F(ProviderInNamespace, EachApplyOfSettingsIsOneWriteOfTheRecord) {
    filterStrictlyOnTheLan();
    PacketTunnelNetworkSettings settings = redirectingSettings();
    for (int network = 0; network < 300; ++network) {
        settings.ipv4Settings->includedRoutes.push_back(
            {"10." + std::to_string(100 + network / 200) + "." + std::to_string(network % 200) + ".0", "255.255.255.0"});
    }
    StateWrites writes(folder_.path());
    inNamespace([&] {
        auto provider = LinuxPacketTunnelProvider::create(options());
        ASSERT_TRUE(provider.ok()) << provider.failure().description;
        writes.take("state.json");
        ASSERT_EQ(applySettings(**provider, settings), std::nullopt);
        EXPECT_EQ(writes.take("state.json"), 1);
        const std::string table = std::to_string((*provider)->routing().table);
        EXPECT_TRUE(contains(routes("-4", table), "10.101.99.0/24 dev " + (*provider)->tunnelName()));
        EXPECT_NE(rules().find("lookup " + table), std::string::npos) << rules();
        EXPECT_EQ(kernelSetting("src_valid_mark"), "1\n");
        EXPECT_EQ(kernelSetting("rp_filter"), "2\n");
        ASSERT_EQ(applySettings(**provider, settings), std::nullopt);
        EXPECT_EQ(writes.take("state.json"), 1);
        EXPECT_EQ(kernelSetting("rp_filter"), "2\n");
        ASSERT_TRUE((*provider)->undo().ok());
        EXPECT_EQ(writes.take("state.json"), 0);
    });
}

// Someone's own route in the tunnel's table, put there after the table was chosen, equal to one
// the tunnel plans, and someone's own rule equal to one of the tunnel's: the tunnel's undo asks
// for its own routing protocol, so both stay.
TEST_F(ProviderInNamespace, ARouteOrRuleThatWasThereAlreadyStaysAfterTheTunnel) {
    const std::string theirRule = "32000:\tfrom all lookup main suppress_prefixlength 23 proto static";
    ASSERT_TRUE(runChecked({"ip", "-n", network_.clientNamespace(), "rule", "add", "priority", "32000", "lookup", "main",
                            "suppress_prefixlength", "23", "proto", "static"}));
    std::string table;
    inNamespace([&] {
        auto provider = LinuxPacketTunnelProvider::create(options());
        ASSERT_TRUE(provider.ok()) << provider.failure().description;
        table = std::to_string((*provider)->routing().table);
        ASSERT_TRUE(runChecked({"ip", "-n", network_.clientNamespace(), "route", "add", "10.20.0.0/16", "via", router_,
                                "table", table, "proto", "static"}));
        ASSERT_EQ(applySettings(**provider, redirectingSettings()), std::nullopt);
        ASSERT_EQ(applySettings(**provider, redirectingSettings()), std::nullopt);
        ASSERT_TRUE((*provider)->undo().ok());
    });
    EXPECT_EQ(routes("-4", table), (std::vector<std::string>{"10.20.0.0/16 " + viaRouter(IpFamily::v4)}));
    EXPECT_NE(rules().find(theirRule), std::string::npos) << rules();
}

TEST_F(ProviderInNamespace, ARouteThatWasThereAlreadyStaysAfterTheTunnel) {
    // Someone's own route to the server, of the common kind: the tunnel's transport needs no
    // route of its own, and the tunnel leaves this one be.
    ASSERT_TRUE(runChecked({"ip", "-n", network_.clientNamespace(), "route", "add", std::string(kServer) + "/32", "via",
                            router_, "dev", network_.clientNamespace(), "proto", "static"}));
    inNamespace([&] {
        auto provider = LinuxPacketTunnelProvider::create(options());
        ASSERT_TRUE(provider.ok()) << provider.failure().description;
        ASSERT_EQ(applySettings(**provider, redirectingSettings()), std::nullopt);
        ASSERT_EQ(applySettings(**provider, redirectingSettings()), std::nullopt);
        ASSERT_TRUE((*provider)->undo().ok());
    });
    EXPECT_TRUE(contains(routes("-4"), std::string(kServer) + " " + viaRouter(IpFamily::v4)));
}

TEST_F(ProviderInNamespace, AMissingStateFolderIsMadeForRootAlone) {
    const auto statePath = folder_.path() / "run" / "state" / "state.json";
    inNamespace([&] {
        auto provider = LinuxPacketTunnelProvider::create({statePath, DnsMode::resolvConf, resolvConf()});
        ASSERT_TRUE(provider.ok()) << provider.failure().description;
        struct stat folder {};
        ASSERT_EQ(::stat(statePath.parent_path().c_str(), &folder), 0);
        EXPECT_EQ(folder.st_mode & 07777, 0700u);
        EXPECT_TRUE(std::filesystem::exists(statePath));
        ASSERT_TRUE((*provider)->undo().ok());
    });
}

TEST_F(ProviderInNamespace, PacketsCrossTheFlowBothWays) {
    inNamespace([&] {
        auto provider = LinuxPacketTunnelProvider::create(options());
        ASSERT_TRUE(provider.ok()) << provider.failure().description;
        ASSERT_EQ(applySettings(**provider, redirectingSettings()), std::nullopt);
        PacketFlow& flow = (*provider)->packetFlow();
        FlowReader reader(flow);

        // Out of the kernel: a datagram to an address of the tunnel's network.
        const int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(udp, 0);
        sockaddr_in peer{};
        peer.sin_family = AF_INET;
        peer.sin_port = htons(9);
        peer.sin_addr.s_addr = htonl(0x0a080001);  // 10.8.0.1
        ASSERT_EQ(::sendto(udp, "hello", 5, 0, reinterpret_cast<sockaddr*>(&peer), sizeof peer), 5);
        ::close(udp);
        auto datagram = reader.next([](const Packet& p) { return p.size() >= 20 && p[9] == IPPROTO_UDP; });
        ASSERT_TRUE(datagram.has_value()) << "no datagram came out of the TUN device";
        EXPECT_EQ(datagram->second, ovpn::kPacketFamilyIPv4);
        EXPECT_EQ(std::vector<std::uint8_t>(datagram->first.begin() + 16, datagram->first.begin() + 20),
                  (std::vector<std::uint8_t>{10, 8, 0, 1}));

        // Into the kernel and back: an echo request from the tunnel's far end is answered.
        struct Case {
            IpFamily family;
            const char* far;
            const char* near;
            std::uint32_t protocol;
        };
        for (const Case& c : {Case{IpFamily::v4, "10.8.0.1", "10.8.0.2", ovpn::kPacketFamilyIPv4},
                              Case{IpFamily::v6, "fd00:8::1", "fd00:8::2", ovpn::kPacketFamilyIPv6}}) {
            const Packet request = ovpn::testing::echoRequest(c.family, c.far, c.near, 77, 1);
            ASSERT_TRUE(flow.writePackets({request}, {c.protocol}));
            auto reply = reader.next([&](const Packet& p) {
                return ovpn::testing::isEchoReply(p, c.family, c.near, c.far, 77, 1);
            });
            ASSERT_TRUE(reply.has_value()) << "no echo reply from " << c.near;
            EXPECT_EQ(reply->second, c.protocol);
        }
        EXPECT_FALSE(flow.writePackets({Packet{0x00, 0x01}}, {ovpn::kPacketFamilyIPv4}));
        ASSERT_TRUE((*provider)->undo().ok());
    });
}

TEST_F(ProviderInNamespace, NetworkWatchSeesTheDefaultRouteGoAndReturn) {
    std::vector<std::string> heard;
    const std::string& client = network_.clientNamespace();
    inNamespace([&] {
        GMainContext* context = g_main_context_new();
        {
            auto watch = NetworkWatch::start(context, {[&] { heard.push_back("lost"); }, [&] { heard.push_back("returned"); }});
            ASSERT_TRUE(watch.ok()) << watch.failure().description;
            EXPECT_TRUE((*watch)->hasDefaultRoute());
            const auto iterateUntil = [&](std::size_t count) {
                const auto deadline = std::chrono::steady_clock::now() + 3s;
                while (heard.size() < count && std::chrono::steady_clock::now() < deadline) {
                    if (!g_main_context_iteration(context, FALSE)) std::this_thread::sleep_for(5ms);
                }
            };
            // Routes other than the default one are not what it waits for.
            ASSERT_TRUE(runChecked({"ip", "-n", client, "route", "add", "203.0.113.0/24", "via", router_}));
            ASSERT_TRUE(runChecked({"ip", "-n", client, "route", "del", "default"}));
            iterateUntil(1);
            ASSERT_TRUE(runChecked({"ip", "-n", client, "route", "add", "default", "via", router_}));
            iterateUntil(2);
            EXPECT_TRUE((*watch)->hasDefaultRoute());
        }
        g_main_context_unref(context);
    });
    EXPECT_EQ(heard, (std::vector<std::string>{"lost", "returned"}));
}

}  // namespace
}  // namespace quorvi::tunnel
