// What the provider makes of tunnel settings before it touches the system: the routes, rules and
// addresses it plans, the DNS it writes, and the state file it keeps.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <map>

#include "tunnel/provider/ChangeRecord.h"
#include "tunnel/provider/ResolvConf.h"
#include "tunnel/provider/ResolvedDns.h"
#include "tunnel/provider/TunnelPlan.h"

namespace quorvi::tunnel {
namespace {

// Every tunnel route the helpers build uses this interface index; excluded routes use 0 instead.
constexpr int kTunnel = 9;
// Table and mark are given the same value here. The helpers use `table` for planned routes and for
// the table a tunnel rule points at, and `mark` for the transport's rule and for the mark a tunnel
// rule skips.
constexpr PolicyRouting kRouting{0x1071, 0x1071};

// The parse result is dereferenced without a check, so each literal passed here must be a valid
// address.
IpAddress ip(const char* text) { return *parseIpAddress(text); }

// A route in our table through the tunnel interface, with no gateway and the last flag false.
Route viaTunnel(const char* destination, int prefix) {
    return {ip(destination), prefix, std::nullopt, kTunnel, kRouting.table, false};
}
// An excluded network keeps our table but has interface 0 and the last flag true, as the plan's
// expected routes show.
Route excluded(const char* destination, int prefix) {
    return {ip(destination), prefix, std::nullopt, 0, kRouting.table, true};
}
// The destination and prefix pair that a rule's `to` carries: the per-network rules that the bound
// test counts.
Network net(const char* destination, int prefix) { return {ip(destination), prefix}; }
// The transport's packets to the main table, then for each prefix length of our routes, longest
// first: the machine's routes at least that long, ours of that length for every packet without
// the transport's mark, then the networks of that length excluded (`excluded` by length) to the
// main table, and those refused (`refused` by length).
std::vector<PolicyRule> rulesOf(int family, std::vector<std::uint32_t> lengths,
                                std::map<std::uint32_t, std::vector<Network>> refused = {},
                                std::map<std::uint32_t, std::vector<Network>> excluded = {}) {
    std::vector<PolicyRule> rules;
    // Priorities start at kFirstRulePriority again on each call, so the rules of each family
    // numbered separately begin at the same value.
    std::uint32_t priority = kFirstRulePriority;
    rules.push_back({family, priority++, kMainTable, std::nullopt, std::nullopt, kRouting.mark});
    for (std::uint32_t length : lengths) {
        // `length` is unsigned, so 0 is guarded: 0 - 1 would wrap to 4294967295.
        const std::uint32_t shorter = length == 0 ? 0 : length - 1;
        // This rule's fifth field is one less than the length. For lengths {24, 16} the main-table
        // rules get 23 and 15.
        rules.push_back({family, priority++, kMainTable, std::nullopt, shorter});
        // At length 0 the rule into our table has no fifth field, while the main-table rule above
        // still gets 0.
        rules.push_back({family, priority++, kRouting.table, kRouting.mark,
                         length == 0 ? std::nullopt : std::optional<std::uint32_t>(shorter)});
        // Excluded and refused networks of one length share a single priority. Excluded ones go
        // first, to the main table, and refused ones follow with table 0.
        for (const Network& network : excluded[length]) {
            rules.push_back({family, priority, kMainTable, std::nullopt, std::nullopt, std::nullopt, network});
        }
        for (const Network& network : refused[length]) {
            rules.push_back({family, priority, 0, std::nullopt, std::nullopt, std::nullopt, network});
        }
        // The shared priority is used up even when no network has this length. So with lengths
        // {24, 16} and start P, length 16 takes P+4, P+5 and P+6.
        ++priority;
    }
    return rules;
}

// Each case runs planTunnel with the same interface and routing. It compares the routes, rules and
// redirect flag in order, so the order in which the plan lists them matters.
TEST(TunnelPlan, RoutesGoToOurTableBehindTheRules) {
    struct Case {
        const char* name;
        PacketTunnelNetworkSettings settings;
        std::vector<Route> routes;
        std::vector<PolicyRule> rules;
        bool redirectsAll;
    };
    const auto v4 = [](std::vector<IPv4Route> included, std::vector<IPv4Route> excluded = {}) {
        return IPv4Settings{{"10.8.0.2"}, {"255.255.255.0"}, std::move(included), std::move(excluded)};
    };
    const std::vector<Case> cases = {
        {"split routes: no route for the server, whose transport is marked",
         {"203.0.113.5", 1400, v4({{"10.20.0.0", "255.255.0.0"}, {"172.16.3.7", "255.255.255.0"}}), {}, {}},
         {viaTunnel("10.20.0.0", 16), viaTunnel("172.16.3.0", 24)},
         rulesOf(AF_INET, {24, 16}, {{24, {net("172.16.3.0", 24)}}, {16, {net("10.20.0.0", 16)}}}),
         false},
        {"a route that covers the server's own address stays a tunnel route",
         {"10.234.0.1", 0, v4({{"10.234.0.1", "255.255.255.255"}}), {}, {}},
         {viaTunnel("10.234.0.1", 32)},
         rulesOf(AF_INET, {32}, {{32, {net("10.234.0.1", 32)}}}),
         false},
        {"redirect-gateway with an exclusion: one default route, the exclusion thrown back",
         {"192.168.1.20", 0, v4({IPv4Route::defaultRoute()}, {{"198.51.100.0", "255.255.255.0"}}), {}, {}},
         {excluded("198.51.100.0", 24), viaTunnel("0.0.0.0", 0)},
         rulesOf(AF_INET, {24, 0}, {{0, {net("0.0.0.0", 0)}}}, {{24, {net("198.51.100.0", 24)}}}),
         true},
        {"IPv6 default route",
         {"2001:db8::5", 0, {}, IPv6Settings{{"fd00:8::2"}, {64}, {IPv6Route::defaultRoute()}, {}}, {}},
         {viaTunnel("::", 0)},
         rulesOf(AF_INET6, {0}, {{0, {net("::", 0)}}}),
         true},
        {"IPv6 refused beside an IPv4 redirect: no route of its own, only rules that refuse it",
         {"192.168.1.20", 0, v4({IPv4Route::defaultRoute()}),
          IPv6Settings{{}, {}, {}, {{"2001:db8:5::", 48}}, {{"2001:db8:1::", 48}, IPv6Route::defaultRoute()}}, {}},
         {viaTunnel("0.0.0.0", 0), excluded("2001:db8:5::", 48)},
         [] {
             // IPv4 rules come before IPv6 rules, and both families' numbering starts at
             // kFirstRulePriority. The IPv6 settings have no addresses and the plan still
             // succeeds.
             auto rules = rulesOf(AF_INET, {0}, {{0, {net("0.0.0.0", 0)}}});
             // The refused 2001:db8:1::/48 and the IPv6 default get only table-0 rules and no
             // route. The excluded 2001:db8:5::/48 gets both an excluded route and a main-table
             // rule.
             const auto v6 = rulesOf(AF_INET6, {48, 0}, {{48, {net("2001:db8:1::", 48)}}, {0, {net("::", 0)}}},
                                     {{48, {net("2001:db8:5::", 48)}}});
             rules.insert(rules.end(), v6.begin(), v6.end());
             return rules;
         }(),
         true},
        {"no routes: no rules", {"203.0.113.5", 0, v4({}), {}, {}}, {}, {}, false},
    };
    for (const Case& c : cases) {
        // With no included, excluded or refused routes there are no rules at all, not even the
        // transport's rule at the first priority.
        auto plan = planTunnel(c.settings, kTunnel, kRouting);
        ASSERT_TRUE(plan.ok()) << c.name << ": " << plan.failure().description;
        EXPECT_EQ(plan->routes, c.routes) << c.name;
        EXPECT_EQ(plan->rules, c.rules) << c.name;
        EXPECT_EQ(plan->redirectsAll, c.redirectsAll) << c.name;
    }
}

TEST(TunnelPlan, AddressesCarryTheirPrefixes) {
    PacketTunnelNetworkSettings settings;
    settings.ipv4Settings = IPv4Settings{{"10.8.0.2"}, {"255.255.252.0"}, {}, {}};
    settings.ipv6Settings = IPv6Settings{{"fd00:8::1000"}, {64}, {}, {}};
    auto plan = planTunnel(settings, kTunnel, kRouting);
    ASSERT_TRUE(plan.ok());
    // IPv4 addresses come before IPv6 ones. Addresses alone plan no route.
    EXPECT_EQ(plan->addresses, (std::vector<AddressAssignment>{{ip("10.8.0.2"), 22}, {ip("fd00:8::1000"), 64}}));
    EXPECT_TRUE(plan->routes.empty());
}

TEST(TunnelPlan, RefusesWhatIsNoAddressOrMask) {
    // Each case fails in kTunnelSettingsDomain: a host name as server, a non-contiguous mask, an
    // address without a mask, an IPv6 address in the IPv4 list, a route holding a newline, and an
    // IPv6 prefix above 128.
    const std::map<std::string, PacketTunnelNetworkSettings> cases = {
        {"server", {"vpn.example.com", 0, {}, {}, {}}},
        {"mask with a gap", {"", 0, IPv4Settings{{"10.8.0.2"}, {"255.0.255.0"}, {}, {}}, {}, {}}},
        {"fewer masks than addresses", {"", 0, IPv4Settings{{"10.8.0.2"}, {}, {}, {}}, {}, {}}},
        {"IPv6 address among IPv4", {"", 0, IPv4Settings{{"fd00::2"}, {"255.255.255.0"}, {}, {}}, {}, {}}},
        {"route", {"", 0, IPv4Settings{{}, {}, {{"10.0.0.0\nx", "255.0.0.0"}}, {}}, {}, {}}},
        {"IPv6 prefix", {"", 0, {}, IPv6Settings{{"fd00::2"}, {129}, {}, {}}, {}}},
    };
    for (const auto& [name, settings] : cases) {
        auto plan = planTunnel(settings, kTunnel, kRouting);
        ASSERT_FALSE(plan.ok()) << name;
        EXPECT_EQ(plan.failure().domain, kTunnelSettingsDomain) << name;
    }
}

TEST(TunnelPlan, RoutesAreBounded) {
    // Split between the families and between included, excluded and refused routes: all of them count.
    const auto settingsWith = [](std::size_t count) {
        PacketTunnelNetworkSettings settings;
        settings.ipv4Settings = IPv4Settings{{"10.8.0.2"}, {"255.255.255.0"}, {}, {}};
        settings.ipv6Settings = IPv6Settings{{"fd00:8::2"}, {64}, {}, {}};
        for (std::size_t i = 0; i < count; ++i) {
            // i % 256 keeps the third octet in range. The IPv6 routes use the full i.
            const std::string third = std::to_string(i % 256);
            // i % 4 spreads the count over IPv4 included, excluded and refused routes and IPv6
            // included routes, so the bound is checked on their sum.
            switch (i % 4) {
                case 0: settings.ipv4Settings->includedRoutes.push_back({"10.20." + third + ".0", "255.255.255.0"}); break;
                case 1: settings.ipv4Settings->excludedRoutes.push_back({"172.20." + third + ".0", "255.255.255.0"}); break;
                case 2: settings.ipv4Settings->refusedRoutes.push_back({"172.21." + third + ".0", "255.255.255.0"}); break;
                default: settings.ipv6Settings->includedRoutes.push_back({"2001:db8:" + std::to_string(i) + "::", 48}); break;
            }
        }
        return settings;
    };
    // What the bound counts is the settings' routes, a default route too: each becomes a rule, an
    // included or excluded one a route of our table too.
    auto withDefault = settingsWith(kMaxTunnelRoutes - 1);
    withDefault.ipv4Settings->includedRoutes.push_back(IPv4Route::defaultRoute());
    for (const auto& settings : {settingsWith(kMaxTunnelRoutes), withDefault}) {
        auto plan = planTunnel(settings, kTunnel, kRouting);
        ASSERT_TRUE(plan.ok()) << plan.failure().description;
        // Each settings route yields exactly one rule with `to`, the default route included
        // through its table-0 rule. That count equals the limit, both for kMaxTunnelRoutes plain
        // routes and for kMaxTunnelRoutes - 1 plus a default.
        const std::size_t perNetwork = std::count_if(plan->rules.begin(), plan->rules.end(),
                                                     [](const PolicyRule& rule) { return rule.to.has_value(); });
        EXPECT_EQ(perNetwork, kMaxTunnelRoutes);
        // All planned routes are in our table, none in the main table.
        for (const Route& route : plan->routes) EXPECT_EQ(route.table, kRouting.table);
    }
    // One more excluded IPv6 route puts withDefault at kMaxTunnelRoutes + 1, the same total as
    // settingsWith(kMaxTunnelRoutes + 1). Both fail, and the description names that total followed
    // by " routes".
    withDefault.ipv6Settings->excludedRoutes.push_back({"2001:db8:ffff::", 48});
    for (const auto& settings : {settingsWith(kMaxTunnelRoutes + 1), withDefault}) {
        auto plan = planTunnel(settings, kTunnel, kRouting);
        ASSERT_FALSE(plan.ok());
        EXPECT_EQ(plan.failure().domain, kTunnelSettingsDomain);
        EXPECT_NE(plan.failure().description.find(std::to_string(kMaxTunnelRoutes + 1) + " routes"), std::string::npos)
            << plan.failure().description;
    }
}

TEST(IpAddressText, MasksAndNetworks) {
    // The prefix is the run of leading one bits. A mask with a gap, or an IPv6 text, gives
    // nullopt.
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
    // An entry holding a newline is dropped whole, not cut at the newline. That applies to the
    // third server and the second search domain. The third field of the settings adds nothing to
    // the file.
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
    // Passing true appends "." as routing-only.
    EXPECT_EQ(resolvedDomains(split, true), (Domains{{"corp.example", false}, {"lab.example", true}, {".", true}}));
    // An empty domain in the third field also becomes ".", even when false is passed.
    EXPECT_EQ(resolvedDomains(DNSSettings{{"10.8.0.1"}, {}, {""}}, false), (Domains{{".", true}}));
}

TEST(ChangeRecordFile, RoundTripsAndRefusesOtherText) {
    RecordedChanges changes;
    changes.tunnelName = "qvpn0";
    changes.tunnelIndex = kTunnel;
    // The third route gives a gateway and interface 2 and leaves table and flag to their defaults,
    // so those defaults must round-trip too.
    changes.routes = {viaTunnel("::", 0), excluded("198.51.100.0", 24), {ip("2001:db8::5"), 128, ip("fe80::1"), 2}};
    changes.rules = rulesOf(AF_INET, {24, 0}, {{0, {net("0.0.0.0", 0)}}}, {{24, {net("198.51.100.0", 24)}}});
    changes.rules.push_back({AF_INET6, 7, 0xfffffff0, 0xffffffff, 128});
    changes.kernelSettings = {{KernelSetting::sourceValidMark, 0}, {KernelSetting::reversePathFilter, 1}};
    // The explicit length 22 covers the 19 text bytes, the 0xff byte, the embedded NUL and the
    // literal's terminating NUL. A C-string constructor would stop at the first NUL, so the
    // encoding must carry arbitrary bytes.
    changes.resolvConf = ResolvConfBackup{"/tmp/x/resolv.conf", {true, std::string("nameserver 1.1.1.1\n\xff\x00", 22), ""},
                                          "nameserver 10.8.0.1\n"};
    changes.resolvedLink = 7;
    auto decoded = decodeChanges(encodeChanges(changes));
    ASSERT_TRUE(decoded.ok()) << decoded.failure().description;
    EXPECT_EQ(*decoded, changes);

    // A header reused by most rejected texts, with a valid name and index, so that each text fails
    // on one field only.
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
          "{\"version\":1," + tunnel + "\"routes\":[],\"resolvedLink\":-1}",
          "{\"version\":1," + tunnel + "\"routes\":[{\"destination\":\"1.2.3.4\",\"prefix\":32,"
          "\"interface\":1,\"table\":-1}]}",
          "{\"version\":1," + tunnel + "\"routes\":[],\"rules\":[{\"family\":\"inet\",\"priority\":1}]}",
          "{\"version\":1," + tunnel + "\"routes\":[],\"rules\":[{\"family\":\"inet\",\"priority\":1,"
          "\"table\":0,\"to\":{\"destination\":\"fd00::\",\"prefix\":8}}]}",
          "{\"version\":1," + tunnel + "\"routes\":[],\"rules\":[{\"family\":\"inet\",\"priority\":1,"
          "\"table\":0,\"to\":{\"destination\":\"10.0.0.0\",\"prefix\":33}}]}",
          "{\"version\":1," + tunnel + "\"routes\":[],\"resolvConf\":{\"path\":\"p\",\"existed\":true,"
          "\"original\":\"\",\"linkTarget\":\"\",\"written\":\"0g\"}}",
          "{\"version\":1," + tunnel + "\"routes\":[],\"rules\":[{\"family\":\"ipx\",\"priority\":1,"
          "\"table\":2}]}",
          "{\"version\":1," + tunnel + "\"routes\":[],\"rules\":[{\"family\":\"inet\",\"priority\":1,"
          "\"table\":2,\"unlessMark\":4294967296}]}",
          "{\"version\":1," + tunnel + "\"routes\":[],\"kernelSettings\":{\"rp_filter\":3}}",
          // Only the settings the host changes, by name: never a path of the machine's settings.
          "{\"version\":1," + tunnel + "\"routes\":[],\"kernelSettings\":{\"forwarding\":1}}",
          "{\"version\":1," + tunnel + "\"routes\":[],\"kernelSettings\":{\"../../../kernel/core_pattern\":1}}",
          "{\"version\":1," + tunnel + "\"routes\":[],\"kernelSettings\":{\"eth0/rp_filter\":1}}"}) {
        // Each text must fail to decode, for reasons such as these: empty text, an array, version
        // 2, a prefix of 33, negative numbers, a `to` of the wrong family, an unknown family, a
        // mark of 2^32 (one past the uint32 range), an rp_filter value of 3, or an unknown or
        // path-like setting name.
        EXPECT_FALSE(decodeChanges(text).ok()) << text;
    }
}

TEST(ChangeRecordFile, ARecordOfTheMainTableAloneStillReads) {
    // What a host before the policy rules left behind: its routes were all in the main table.
    auto decoded = decodeChanges(
        "{\"version\":1,\"tunnel\":\"qvpn0\",\"tunnelIndex\":9,\"routes\":[{\"destination\":\"203.0.113.5\",\"prefix\":32,"
        "\"interface\":2,\"gateway\":\"192.168.1.1\"}]}");
    ASSERT_TRUE(decoded.ok()) << decoded.failure().description;
    ASSERT_EQ(decoded->routes.size(), 1u);
    // Fields missing from the old record decode as the main table with the flag false, and as
    // empty rules and kernel settings.
    EXPECT_EQ(decoded->routes[0], (Route{ip("203.0.113.5"), 32, ip("192.168.1.1"), 2, kMainTable, false}));
    EXPECT_TRUE(decoded->rules.empty());
    EXPECT_TRUE(decoded->kernelSettings.empty());
}

}  // namespace
}  // namespace quorvi::tunnel
