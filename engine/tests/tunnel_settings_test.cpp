/*
 * Checks how the engine turns what the library describes through its tunnel builder into the
 * network settings it asks the provider to apply. Each test sets the harness's scripted steps,
 * which act as the library: one step describes a tunnel through TunBuilderBase calls and
 * establishes it, and later steps read the descriptor or the engine's state. The test then
 * compares the settings requests the provider recorded. Parameterised suites cover default-route
 * redirects per family, DNS options, and provider answers that leave the settings unapplied.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "engine/tests/EngineHarness.h"

namespace quorvi {
namespace {

using ovpn::ScriptContext;
using ovpn::TunBuilderBase;
using testing::EngineHarness;
namespace script = ovpn::script;
using Strings = std::vector<std::string>;

// Runs one session whose library describes a tunnel with `describe` and establishes it; returns
// the settings the provider was asked to apply.
struct Established {
    PacketTunnelNetworkSettings settings;
    // Stays -1 when the step after establish never ran; otherwise it holds the descriptor
    // establish handed the library.
    int descriptor = -1;
};

// EXPECT rather than ASSERT, since gtest's ASSERT macros cannot be used in a function that returns
// a value.
Established establishWith(std::function<void(TunBuilderBase&)> describe) {
    EngineHarness harness;
    // Shared with the step's closure, so the value it writes is still readable here after the run.
    auto descriptor = std::make_shared<int>(-1);
    harness.steps = {script::establish(std::move(describe)),
                     [descriptor](ScriptContext& context) { *descriptor = context.tunnel; }};
    harness.start();
    EXPECT_TRUE(harness.runToEnd());
    const auto requests = harness.provider->settingsRequests();
    EXPECT_EQ(requests.size(), 1u);
    // With no request, a default-constructed value is returned, so the caller's comparison fails
    // instead of front() reading an empty vector.
    return {requests.empty() ? PacketTunnelNetworkSettings{} : requests.front(), *descriptor};
}

TEST(TunnelSettings, AddressesAndRoutesBecomeTheProvidersSettings) {
    const auto established = establishWith([](TunBuilderBase& builder) {
        builder.tun_builder_set_remote_address("203.0.113.9", false);
        builder.tun_builder_set_mtu(1400);
        builder.tun_builder_add_address("10.8.0.6", 24, "10.8.0.1", false, false);
        builder.tun_builder_add_address("10.9.0.6", 32, "", false, true);
        builder.tun_builder_add_address("fd00::6", 64, "", true, false);
        builder.tun_builder_add_route("192.168.0.0", 16, 5, false);
        builder.tun_builder_add_route("0.0.0.0", 0, 0, false);
        builder.tun_builder_exclude_route("192.168.7.0", 24, 0, false);
        builder.tun_builder_add_route("fd01::", 48, 0, true);
        builder.tun_builder_exclude_route("fd01:1::", 56, 0, true);
    });
    // A descriptor of 0 or more shows establish handed the library a tunnel.
    EXPECT_GE(established.descriptor, 0);
    PacketTunnelNetworkSettings expected;
    expected.tunnelRemoteAddress = "203.0.113.9";
    expected.mtu = 1400;
    expected.ipv4Settings = IPv4Settings{{"10.8.0.6", "10.9.0.6"},
                                         {"255.255.255.0", "255.255.255.255"},
                                         {{"192.168.0.0", "255.255.0.0"}, {"0.0.0.0", "0.0.0.0"}},
                                         {{"192.168.7.0", "255.255.255.0"}}};
    expected.ipv6Settings = IPv6Settings{{"fd00::6"}, {64}, {{"fd01::", 48}}, {{"fd01:1::", 56}}};
    EXPECT_EQ(established.settings, expected);
}

TEST(TunnelSettings, WithoutAnythingDescribedTheServerAddressAndMtuHaveTheirStartValues) {
    PacketTunnelNetworkSettings expected;
    expected.tunnelRemoteAddress = "127.0.0.1";
    expected.mtu = 1500;
    EXPECT_EQ(establishWith([](TunBuilderBase&) {}).settings, expected);
}

// Prefixes of 33 and 40 exceed IPv4's 32, and -1 is negative, so each builder call answers false.
TEST(TunnelSettings, PrefixLengthsOutsideIPv4AreRefused) {
    auto answers = std::make_shared<std::vector<bool>>();
    establishWith([answers](TunBuilderBase& builder) {
        answers->push_back(builder.tun_builder_add_address("10.0.0.1", 33, "", false, false));
        answers->push_back(builder.tun_builder_add_route("10.0.0.0", -1, 0, false));
        answers->push_back(builder.tun_builder_exclude_route("10.0.0.0", 40, 0, false));
    });
    EXPECT_EQ(*answers, (std::vector<bool>{false, false, false}));
}

TEST(TunnelSettings, EstablishingAgainWithoutANewDescriptionAppliesTheSameSettings) {
    EngineHarness harness;
    harness.steps = {[](ScriptContext& context) {
        auto& builder = context.client;
        builder.tun_builder_new();
        builder.tun_builder_add_address("10.8.0.6", 24, "", false, false);
        builder.tun_builder_add_address("fd00::6", 64, "", true, false);
        builder.tun_builder_reroute_gw(true, true, 0);
        builder.tun_builder_add_route("192.168.0.0", 16, 0, false);
        // Each pass makes its own settings request, which the size check of 2 below counts.
        for (int i = 0; i < 2; ++i) {
            // The library owns what establish returns: this step closes it.
            if (const int descriptor = builder.tun_builder_establish(); descriptor >= 0) ::close(descriptor);
        }
    }};
    harness.start();
    ASSERT_TRUE(harness.runToEnd());
    const auto requests = harness.provider->settingsRequests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1], requests[0]);
    ASSERT_TRUE(requests[1].ipv4Settings);
    EXPECT_EQ(requests[1].ipv4Settings->includedRoutes,
              (std::vector<IPv4Route>{{"192.168.0.0", "255.255.0.0"}, IPv4Route::defaultRoute()}));
    ASSERT_TRUE(requests[1].ipv6Settings);
    EXPECT_EQ(requests[1].ipv6Settings->includedRoutes, std::vector<IPv6Route>{IPv6Route::defaultRoute()});
}

// What the settings of one family say of the redirect: "none" (no settings), "address" (the
// family is carried, without its default route), "default" (carried, with it), "refused" (not
// carried: no address, its default route refused).
template <typename Settings, typename Route>
std::string familyShape(const std::optional<Settings>& settings) {
    if (!settings) return "none";
    const std::vector<Route> defaultOnly{Route::defaultRoute()};
    // Without addresses, only a refused list that is exactly the default route counts as
    // "refused"; any other list gives "other", so an unexpected shape shows in the failure.
    if (settings->addresses.empty()) return settings->refusedRoutes == defaultOnly ? "refused" : "other";
    if (!settings->refusedRoutes.empty()) return "other";
    // With an address and nothing refused, included routes that are exactly the default route give
    // "default", none gives "address", and anything else gives "other".
    return settings->includedRoutes == defaultOnly ? "default" : settings->includedRoutes.empty() ? "address" : "other";
}

struct DefaultRouteCase {
    const char* label;
    // full4 and full6 go to reroute_gw. haveV4 and haveV6 add an address of that family. block6
    // blocks IPv6 before the redirect.
    bool full4, full6, haveV4, haveV6, block6;
    // v4 and v6 are the expected familyShape results; scope and address are the engine's expected
    // routeScope() and address() texts.
    const char* v4;
    const char* v6;
    const char* scope;
    const char* address;
};

// gtest names each case after this.
void PrintTo(const DefaultRouteCase& c, std::ostream* os) { *os << c.label; }

class DefaultRoutes : public ::testing::TestWithParam<DefaultRouteCase> {};

// A redirect of a family that the tunnel does not carry (no address of it, or blocked) refuses
// that family's traffic instead of letting it take the machine's own way out.
TEST_P(DefaultRoutes, GoIntoTheTunnelOrAreRefused) {
    const auto& c = GetParam();
    EngineHarness harness;
    harness.steps = {script::establish([c](TunBuilderBase& builder) {
        if (c.haveV4) builder.tun_builder_add_address("10.8.0.6", 24, "", false, false);
        if (c.haveV6) builder.tun_builder_add_address("fd00::6", 64, "", true, false);
        if (c.block6) builder.tun_builder_block_family(true);
        builder.tun_builder_reroute_gw(c.full4, c.full6, 0);
    })};
    harness.start();
    ASSERT_TRUE(harness.runToEnd());
    // at(0) throws when no request was made, so that case fails the test instead of reading past
    // the end.
    const auto settings = harness.provider->settingsRequests().at(0);
    EXPECT_EQ((familyShape<IPv4Settings, IPv4Route>(settings.ipv4Settings)), c.v4);
    EXPECT_EQ((familyShape<IPv6Settings, IPv6Route>(settings.ipv6Settings)), c.v6);
    EXPECT_EQ(harness.engine->routeScope(), c.scope);
    // The engine's address is the IPv4 one when the tunnel has it, else the IPv6 one. For example,
    // "ipv6OnlyTunnelBlocked" drops fd00::6 by blocking and expects an empty text.
    EXPECT_EQ(harness.engine->address(), c.address);
}

// Compare "bothWithIPv6Blocked" with "ipv4WithIPv6Blocked". With full6 true, the blocked IPv6 gets
// a refused default route ("refused"). With full6 false, it gets no IPv6 settings at all ("none").
INSTANTIATE_TEST_SUITE_P(
    TunnelSettings, DefaultRoutes,
    ::testing::Values(
        DefaultRouteCase{"both", true, true, true, true, false, "default", "default", "IPv4 and IPv6 traffic through VPN",
                         "10.8.0.6"},
        DefaultRouteCase{"ipv4", true, false, true, true, false, "default", "address", "IPv4 traffic through VPN",
                         "10.8.0.6"},
        DefaultRouteCase{"ipv6only", false, true, true, true, false, "address", "default",
                         "Only server-defined routes use this VPN", "10.8.0.6"},
        DefaultRouteCase{"ipv4WithoutIPv4Address", true, false, false, true, false, "refused", "address",
                         "Only server-defined routes use this VPN; IPv4 blocked", "fd00::6"},
        DefaultRouteCase{"bothWithoutIPv4Address", true, true, false, true, false, "refused", "default",
                         "IPv6 traffic through VPN; IPv4 blocked", "fd00::6"},
        DefaultRouteCase{"bothWithoutIPv6Address", true, true, true, false, false, "default", "refused",
                         "IPv4 traffic through VPN; IPv6 blocked", "10.8.0.6"},
        DefaultRouteCase{"bothWithIPv6Blocked", true, true, true, true, true, "default", "refused",
                         "IPv4 traffic through VPN; IPv6 blocked", "10.8.0.6"},
        DefaultRouteCase{"ipv6OnlyTunnelBlocked", true, true, false, true, true, "refused", "refused",
                         "Only server-defined routes use this VPN; IPv4 and IPv6 blocked", ""},
        DefaultRouteCase{"ipv4WithIPv6Blocked", true, false, true, true, true, "default", "none",
                         "IPv4 traffic through VPN", "10.8.0.6"},
        DefaultRouteCase{"split", false, false, true, true, false, "address", "address",
                         "Only server-defined routes use this VPN", "10.8.0.6"}),
    [](const auto& info) { return std::string(info.param.label); });

// A blocked family keeps no address in the tunnel, and what its pushed routes ask for is refused;
// its excluded routes stay excluded, so that they keep their way out.
TEST(TunnelSettings, TheRoutesOfABlockedFamilyAreRefused) {
    const auto established = establishWith([](TunBuilderBase& builder) {
        builder.tun_builder_add_address("10.8.0.6", 24, "", false, false);
        builder.tun_builder_add_address("fd00::6", 64, "", true, false);
        // block_family answers true when it accepts the block.
        EXPECT_TRUE(builder.tun_builder_block_family(true));
        builder.tun_builder_reroute_gw(true, true, 0);
        builder.tun_builder_add_route("fd01::", 48, 0, true);
        builder.tun_builder_exclude_route("fd01:1::", 56, 0, true);
        builder.tun_builder_add_route("192.168.0.0", 16, 0, false);
    });
    // IPv6Settings fields run: addresses, prefix lengths, included, excluded, refused. The address
    // and included routes are emptied, fd01::/48 and the default route move to refused, and
    // fd01:1::/56 stays excluded. IPv4 keeps its route plus the default.
    ASSERT_TRUE(established.settings.ipv6Settings);
    EXPECT_EQ(*established.settings.ipv6Settings,
              (IPv6Settings{{}, {}, {}, {{"fd01:1::", 56}}, {{"fd01::", 48}, IPv6Route::defaultRoute()}}));
    ASSERT_TRUE(established.settings.ipv4Settings);
    EXPECT_EQ(established.settings.ipv4Settings->includedRoutes,
              (std::vector<IPv4Route>{{"192.168.0.0", "255.255.0.0"}, IPv4Route::defaultRoute()}));
}

// Puts the servers (each with its addresses and their own domains) and the search domains into the
// library's DNS options.
ovpn::DnsOptions dnsOptions(std::vector<ovpn::DnsServer> servers, Strings search = {}) {
    return ovpn::DnsOptions{std::move(servers), std::move(search)};
}

// full4 goes to reroute_gw; accepted is what set_dns_options must return; expected is nullopt when
// no DNS settings may reach the provider.
struct DnsCase {
    const char* label;
    ovpn::DnsOptions options;
    bool full4;
    bool accepted;
    std::optional<DNSSettings> expected;
};

class Dns : public ::testing::TestWithParam<DnsCase> {};

TEST_P(Dns, ServersAndDomainsBecomeTheProvidersDnsSettings) {
    const auto& c = GetParam();
    auto accepted = std::make_shared<bool>(false);
    const auto settings = establishWith([c, accepted](TunBuilderBase& builder) {
        builder.tun_builder_add_address("10.8.0.6", 24, "", false, false);
        builder.tun_builder_reroute_gw(c.full4, false, 0);
        *accepted = builder.tun_builder_set_dns_options(c.options);
    }).settings;
    EXPECT_EQ(*accepted, c.accepted);
    EXPECT_EQ(settings.dnsSettings, c.expected);
}

// DNSSettings lists servers, search domains, then match domains, where {""} matches every domain.
// Servers are flattened in order across entries. In a split tunnel, the match domains are the
// servers' domains plus the search domains; without any domains they match everything. Without
// servers, no DNS settings are made, even with a search domain. Port 853 makes the call return
// false.
INSTANTIATE_TEST_SUITE_P(
    TunnelSettings, Dns,
    ::testing::Values(
        DnsCase{"fullTunnelAppliesToAllDomains",
                dnsOptions({{{{"10.8.0.1", 0}}, {"corp.example"}}}, {"example.test"}), true, true,
                DNSSettings{{"10.8.0.1"}, {"corp.example", "example.test"}, {""}}},
        DnsCase{"splitTunnelWithDomainsLimitsToThem",
                dnsOptions({{{{"10.8.0.1", 53}, {"fd00::1", 0}}, {"corp.example"}}, {{{"10.8.0.2", 0}}, {}}},
                           {"example.test"}),
                false, true,
                DNSSettings{{"10.8.0.1", "fd00::1", "10.8.0.2"},
                            {"corp.example", "example.test"},
                            {"corp.example", "example.test"}}},
        DnsCase{"splitTunnelWithoutDomainsAppliesToAll", dnsOptions({{{{"10.8.0.1", 0}}, {}}}), false, true,
                DNSSettings{{"10.8.0.1"}, {}, {""}}},
        DnsCase{"noServerNoSettings", dnsOptions({}, {"example.test"}), false, true, std::nullopt},
        DnsCase{"port853Refused",
                dnsOptions({{{{"10.8.0.1", 53}, {"10.8.0.9", 853}}, {"corp.example"}}}), false, false,
                // What came before the refused address stays; the library fails the tunnel anyway.
                DNSSettings{{"10.8.0.1"}, {}, {""}}}),
    [](const auto& info) { return std::string(info.param.label); });

struct SettingsAnswerCase {
    const char* label;
    // answer sets how the provider answers the settings request; providerGone drops the harness's
    // provider before the library describes the tunnel.
    PacketTunnelProviderDouble::SettingsAnswer answer;
    bool providerGone;
};

class UnappliedSettings : public ::testing::TestWithParam<SettingsAnswerCase> {};

TEST_P(UnappliedSettings, GiveTheLibraryNoDescriptor) {
    EngineHarness harness;
    harness.provider->answerSettings(GetParam().answer);
    // Keeps the "hold" case short: the engine waits only 50 ms for an answer before giving up.
    harness.engine->setSettingsWait(std::chrono::milliseconds(50));
    // Starts at 0, so -1 afterwards proves the step wrote the value the library was given.
    auto descriptor = std::make_shared<int>(0);
    testing::Signal described;
    // The first step blocks until described.set(), so the provider can be dropped before establish
    // runs.
    harness.steps = {described.waitStep(), script::establish([](TunBuilderBase&) {}),
                     [descriptor](ScriptContext& context) { *descriptor = context.tunnel; }};
    harness.start();
    // Watches the provider without keeping it alive, so the providerGone case can release its own
    // reference.
    std::weak_ptr<PacketTunnelProviderDouble> provider = harness.provider;
    if (GetParam().providerGone) harness.provider.reset();
    described.set();
    ASSERT_TRUE(harness.runToEnd());
    EXPECT_EQ(*descriptor, -1);
    if (const auto stillThere = provider.lock()) {
        // An answer after the engine gave up reaches a cell that still exists.
        stillThere->releaseSettings();
        // Zero reads shows no packet flow was started for settings that were not applied.
        EXPECT_EQ(stillThere->readsRequested(), 0) << "no packet path was set up";
    }
}

INSTANTIATE_TEST_SUITE_P(
    TunnelSettings, UnappliedSettings,
    ::testing::Values(SettingsAnswerCase{"refused", PacketTunnelProviderDouble::SettingsAnswer::refuse, false},
                      SettingsAnswerCase{"unanswered", PacketTunnelProviderDouble::SettingsAnswer::hold, false},
                      SettingsAnswerCase{"providerGone", PacketTunnelProviderDouble::SettingsAnswer::accept, true}),
    [](const auto& info) { return std::string(info.param.label); });

// Expected generations 0, 2, 4, 5: each establish adds two and the teardown adds one. The peer
// descriptor is -1 before the first establish, 0 or more after each, and -1 again after the
// teardown.
TEST(TunnelSettings, EachEstablishRaisesTheGenerationByTwoAndSetsUpANewPath) {
    EngineHarness harness;
    struct Seen {
        std::vector<std::uint64_t> generations;
        std::vector<int> peers;
    };
    auto seen = std::make_shared<Seen>();
    // Reads the generation and peer descriptor through the engine's packet queue with runSync, so
    // both values are read there together.
    auto look = [seen, engine = std::weak_ptr<QVOpenVPN>(harness.engine)](ScriptContext&) {
        const auto self = engine.lock();
        self->packetQueue()->runSync([&] {
            seen->generations.push_back(self->generation());
            seen->peers.push_back(self->peerFD());
        });
    };
    const auto describe = [](TunBuilderBase& builder) { builder.tun_builder_add_address("10.8.0.6", 24, "", false, false); };
    harness.steps = {look, script::establish(describe), look, script::establish(describe), look,
                     [](ScriptContext& context) { context.client.tun_builder_teardown(true); }, look};
    harness.start();
    ASSERT_TRUE(harness.runToEnd());
    EXPECT_EQ(seen->generations, (std::vector<std::uint64_t>{0, 2, 4, 5}));
    EXPECT_EQ(seen->peers[0], -1);
    EXPECT_GE(seen->peers[1], 0);
    EXPECT_GE(seen->peers[2], 0);
    EXPECT_EQ(seen->peers[3], -1) << "the teardown closed the path";
    // Two establishes give two reads requested; the teardown starts none.
    EXPECT_EQ(harness.provider->readsRequested(), 2) << "each path starts its own flow loop";
}

}  // namespace
}  // namespace quorvi
