// What the provider makes of tunnel settings before it touches the system: the routes and
// addresses it plans, the DNS it writes, and the state file it keeps.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <map>

#include "tunnel/provider/ChangeRecord.h"
#include "tunnel/provider/ResolvConf.h"
#include "tunnel/provider/ResolvedDns.h"
#include "tunnel/provider/TunnelPlan.h"

namespace quorvi::tunnel {
namespace {

constexpr int kTunnel = 9;
constexpr int kLan = 2;

IpAddress ip(const char* text) { return *parseIpAddress(text); }

// The machine before the tunnel: a LAN 192.168.1.0/24 with its router, and an IPv6 router.
Result<std::optional<Path>> lanLookup(const IpAddress& destination) {
    if (destination.family == AF_INET6) return std::optional<Path>(Path{ip("fe80::1"), kLan});
    if (destination.bytes[0] == 192 && destination.bytes[1] == 168 && destination.bytes[2] == 1)
        return std::optional<Path>(Path{std::nullopt, kLan});
    return std::optional<Path>(Path{ip("192.168.1.1"), kLan});
}

Route viaTunnel(const char* destination, int prefix) { return {ip(destination), prefix, std::nullopt, kTunnel}; }
Route viaRouter(const char* destination, int prefix) { return {ip(destination), prefix, ip("192.168.1.1"), kLan}; }

TEST(TunnelPlan, RoutesFollowTheSettings) {
    struct Case {
        const char* name;
        PacketTunnelNetworkSettings settings;
        std::vector<Route> routes;
        bool redirectsAll;
    };
    const auto v4 = [](std::vector<IPv4Route> included, std::vector<IPv4Route> excluded = {}) {
        return IPv4Settings{{"10.8.0.2"}, {"255.255.255.0"}, std::move(included), std::move(excluded)};
    };
    const std::vector<Case> cases = {
        {"split routes, the server behind the router",
         {"203.0.113.5", 1400, v4({{"10.20.0.0", "255.255.0.0"}, {"172.16.3.7", "255.255.255.0"}}), {}, {}},
         {viaRouter("203.0.113.5", 32), viaTunnel("10.20.0.0", 16), viaTunnel("172.16.3.0", 24)},
         false},
        {"redirect-gateway with an exclusion, the server on the local link",
         {"192.168.1.20", 0, v4({IPv4Route::defaultRoute()}, {{"198.51.100.0", "255.255.255.0"}}), {}, {}},
         {viaRouter("198.51.100.0", 24), viaTunnel("0.0.0.0", 1), viaTunnel("128.0.0.0", 1)},
         true},
        {"IPv6 default route, the server behind the IPv6 router",
         {"2001:db8::5", 0, {}, IPv6Settings{{"fd00:8::2"}, {64}, {IPv6Route::defaultRoute()}, {}}, {}},
         {{ip("2001:db8::5"), 128, ip("fe80::1"), kLan}, viaTunnel("::", 1), viaTunnel("8000::", 1)},
         true},
    };
    for (const Case& c : cases) {
        auto plan = planTunnel(c.settings, kTunnel, &lanLookup);
        ASSERT_TRUE(plan.ok()) << c.name << ": " << plan.failure().description;
        EXPECT_EQ(plan->routes, c.routes) << c.name;
        EXPECT_EQ(plan->redirectsAll, c.redirectsAll) << c.name;
    }
}

TEST(TunnelPlan, AddressesCarryTheirPrefixes) {
    PacketTunnelNetworkSettings settings;
    settings.ipv4Settings = IPv4Settings{{"10.8.0.2"}, {"255.255.252.0"}, {}, {}};
    settings.ipv6Settings = IPv6Settings{{"fd00:8::1000"}, {64}, {}, {}};
    auto plan = planTunnel(settings, kTunnel, &lanLookup);
    ASSERT_TRUE(plan.ok());
    EXPECT_EQ(plan->addresses, (std::vector<AddressAssignment>{{ip("10.8.0.2"), 22}, {ip("fd00:8::1000"), 64}}));
    EXPECT_TRUE(plan->routes.empty());
}

TEST(TunnelPlan, RefusesWhatIsNoAddressOrMask) {
    const std::map<std::string, PacketTunnelNetworkSettings> cases = {
        {"server", {"vpn.example.com", 0, {}, {}, {}}},
        {"mask with a gap", {"", 0, IPv4Settings{{"10.8.0.2"}, {"255.0.255.0"}, {}, {}}, {}, {}}},
        {"fewer masks than addresses", {"", 0, IPv4Settings{{"10.8.0.2"}, {}, {}, {}}, {}, {}}},
        {"IPv6 address among IPv4", {"", 0, IPv4Settings{{"fd00::2"}, {"255.255.255.0"}, {}, {}}, {}, {}}},
        {"route", {"", 0, IPv4Settings{{}, {}, {{"10.0.0.0\nx", "255.0.0.0"}}, {}}, {}, {}}},
        {"IPv6 prefix", {"", 0, {}, IPv6Settings{{"fd00::2"}, {129}, {}, {}}, {}}},
    };
    for (const auto& [name, settings] : cases) {
        auto plan = planTunnel(settings, kTunnel, &lanLookup);
        ASSERT_FALSE(plan.ok()) << name;
        EXPECT_EQ(plan.failure().domain, kTunnelSettingsDomain) << name;
    }
}

TEST(TunnelPlan, RoutesAreBounded) {
    // Split between the families and between included and excluded routes: all of them count.
    const auto settingsWith = [](std::size_t count) {
        PacketTunnelNetworkSettings settings;
        settings.ipv4Settings = IPv4Settings{{"10.8.0.2"}, {"255.255.255.0"}, {}, {}};
        settings.ipv6Settings = IPv6Settings{{"fd00:8::2"}, {64}, {}, {}};
        for (std::size_t i = 0; i < count; ++i) {
            const std::string third = std::to_string(i % 256);
            switch (i % 3) {
                case 0: settings.ipv4Settings->includedRoutes.push_back({"10.20." + third + ".0", "255.255.255.0"}); break;
                case 1: settings.ipv4Settings->excludedRoutes.push_back({"172.20." + third + ".0", "255.255.255.0"}); break;
                default: settings.ipv6Settings->includedRoutes.push_back({"2001:db8:" + std::to_string(i) + "::", 48}); break;
            }
        }
        return settings;
    };
    EXPECT_TRUE(planTunnel(settingsWith(kMaxTunnelRoutes), kTunnel, &lanLookup).ok());
    int lookups = 0;
    auto plan = planTunnel(settingsWith(kMaxTunnelRoutes + 1), kTunnel, [&](const IpAddress& destination) {
        ++lookups;
        return lanLookup(destination);
    });
    ASSERT_FALSE(plan.ok());
    EXPECT_EQ(plan.failure().domain, kTunnelSettingsDomain);
    EXPECT_NE(plan.failure().description.find(std::to_string(kMaxTunnelRoutes + 1) + " routes"), std::string::npos)
        << plan.failure().description;
    EXPECT_EQ(lookups, 0);
}

TEST(TunnelPlan, AFailedLookupIsTheFailure) {
    PacketTunnelNetworkSettings settings{"203.0.113.5", 0, {}, {}, {}};
    auto plan = planTunnel(settings, kTunnel, [](const IpAddress&) -> Result<std::optional<Path>> {
        return posixFailure(EPERM);
    });
    ASSERT_FALSE(plan.ok());
    EXPECT_EQ(plan.failure(), posixFailure(EPERM));
}

TEST(IpAddressText, MasksAndNetworks) {
    EXPECT_EQ(prefixOfMask("255.255.255.0"), 24);
    EXPECT_EQ(prefixOfMask("0.0.0.0"), 0);
    EXPECT_EQ(prefixOfMask("255.255.255.255"), 32);
    EXPECT_EQ(prefixOfMask("255.255.128.0"), 17);
    EXPECT_EQ(prefixOfMask("255.0.0.255"), std::nullopt);
    EXPECT_EQ(prefixOfMask("ffff::"), std::nullopt);
    EXPECT_EQ(networkOf(ip("10.1.2.3"), 12), ip("10.0.0.0"));
    EXPECT_EQ(networkOf(ip("fd00:8:1::5"), 33), ip("fd00:8::"));
}

TEST(ResolvConf, WritesOnlyAddressesAndPlainDomains) {
    DNSSettings settings{{"10.8.0.1", "fd00:8::1", "10.8.0.1\noptions ndots:15"}, {"corp.example", "evil\nnameserver 6.6.6.6"}, {}};
    EXPECT_EQ(resolvConfText(settings),
              "# Written by Quorvi VPN for its tunnel; the previous file returns when the tunnel ends.\n"
              "nameserver 10.8.0.1\nnameserver fd00:8::1\nsearch corp.example\n");
}

TEST(ResolvedDns, RoutingDomainsFollowTheRoutes) {
    using Domains = std::vector<std::pair<std::string, bool>>;
    const DNSSettings split{{"10.8.0.1"}, {"corp.example"}, {"corp.example", "lab.example"}};
    // A search domain is not listed again as routing-only: resolved would keep only that flag.
    EXPECT_EQ(resolvedDomains(split, false), (Domains{{"corp.example", false}, {"lab.example", true}}));
    EXPECT_EQ(resolvedDomains(split, true), (Domains{{"corp.example", false}, {"lab.example", true}, {".", true}}));
    EXPECT_EQ(resolvedDomains(DNSSettings{{"10.8.0.1"}, {}, {""}}, false), (Domains{{".", true}}));
}

TEST(ChangeRecordFile, RoundTripsAndRefusesOtherText) {
    RecordedChanges changes;
    changes.tunnelName = "qvpn0";
    changes.tunnelIndex = kTunnel;
    changes.routes = {viaRouter("203.0.113.5", 32), viaTunnel("::", 1), {ip("2001:db8::5"), 128, ip("fe80::1"), kLan}};
    changes.resolvConf = ResolvConfBackup{"/tmp/x/resolv.conf", {true, std::string("nameserver 1.1.1.1\n\xff\x00", 22), ""}};
    changes.resolvedLink = 7;
    auto decoded = decodeChanges(encodeChanges(changes));
    ASSERT_TRUE(decoded.ok()) << decoded.failure().description;
    EXPECT_EQ(*decoded, changes);

    const std::string tunnel = "\"tunnel\":\"qvpn0\",\"tunnelIndex\":9,";
    for (const std::string& text :
         {std::string(), std::string("[]"), "{\"version\":2," + tunnel + "\"routes\":[]}",
          // The host's own links only: a name of the host's pattern, with the index it had.
          std::string("{\"version\":1,\"tunnel\":\"eth0\",\"tunnelIndex\":2,\"routes\":[]}"),
          std::string("{\"version\":1,\"tunnel\":\"qvpn\",\"tunnelIndex\":2,\"routes\":[]}"),
          std::string("{\"version\":1,\"tunnel\":\"qvpn0;x\",\"tunnelIndex\":2,\"routes\":[]}"),
          std::string("{\"version\":1,\"tunnel\":\"qvpn0\",\"routes\":[]}"),
          "{\"version\":1," + tunnel + "\"routes\":[{\"destination\":\"1.2.3.4\",\"prefix\":33,\"interface\":1}]}",
          "{\"version\":1," + tunnel + "\"routes\":[],\"resolvConf\":{\"path\":\"p\",\"existed\":true,"
          "\"original\":\"0g\",\"linkTarget\":\"\"}}",
          "{\"version\":1," + tunnel + "\"routes\":[],\"resolvedLink\":-1}"}) {
        EXPECT_FALSE(decodeChanges(text).ok()) << text;
    }
}

}  // namespace
}  // namespace quorvi::tunnel
