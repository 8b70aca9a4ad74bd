// Push replies as an OpenVPN 2.6 server sends them, the profile's pull-filter and route-nopull,
// and the tunnel-builder calls that follow, checked on a builder that records every call.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ovpn/negotiation/Negotiation.h"

namespace ovpn::negotiation {
namespace {

using Calls = std::vector<std::string>;

// Records each call as one line of text; refuses the call named in `refuse`.
class RecordingBuilder : public TunBuilderBase {
public:
    // An empty refuse_ refuses nothing. Otherwise every call whose recorded text starts with it is
    // refused, so "add_route" refuses each add_route call but not add_address.
    explicit RecordingBuilder(std::string refuse = {}) : refuse_(std::move(refuse)) {}
    // One text line per builder call, in call order; tests compare whole lists or single
    // positions.
    Calls calls;

    bool tun_builder_new() override { return record("new"); }
    bool tun_builder_set_layer(int layer) override { return record("set_layer " + std::to_string(layer)); }
    bool tun_builder_set_remote_address(const std::string& address, bool ipv6) override {
        return record("set_remote_address " + address + (ipv6 ? " ipv6" : ""));
    }
    bool tun_builder_add_address(const std::string& address, int prefix, const std::string& gateway, bool ipv6,
                                 bool net30) override {
        return record("add_address " + address + "/" + std::to_string(prefix) + " gw " + gateway +
                      (ipv6 ? " ipv6" : "") + (net30 ? " net30" : ""));
    }
    bool tun_builder_reroute_gw(bool ipv4, bool ipv6, unsigned int flags) override {
        return record(std::string("reroute_gw") + (ipv4 ? " ipv4" : "") + (ipv6 ? " ipv6" : "") + " flags " +
                      std::to_string(flags));
    }
    bool tun_builder_block_family(bool ipv6) override { return record(std::string("block_family") + (ipv6 ? " ipv6" : "")); }
    bool tun_builder_add_route(const std::string& address, int prefix, int metric, bool ipv6) override {
        return record("add_route " + route(address, prefix, metric, ipv6));
    }
    bool tun_builder_exclude_route(const std::string& address, int prefix, int metric, bool ipv6) override {
        return record("exclude_route " + route(address, prefix, metric, ipv6));
    }
    bool tun_builder_set_dns_options(const DnsOptions& options) override {
        std::string text = "set_dns_options";
        for (const auto& server : options.servers) {
            text += " [";
            // A zero port prints no port. An IPv6 address with port 853 prints as "fd00::53:853",
            // without brackets, which the DNS test expects.
            for (const auto& a : server.addresses) text += " " + a.address + (a.port ? ":" + std::to_string(a.port) : "");
            for (const auto& d : server.domains) text += " @" + d;
            text += " ]";
        }
        for (const auto& d : options.searchDomains) text += " search " + d;
        return record(text);
    }
    bool tun_builder_set_mtu(int mtu) override { return record("set_mtu " + std::to_string(mtu)); }
    bool tun_builder_set_session_name(const std::string& name) override { return record("set_session_name " + name); }
    // Recorded lists never include these three calls; the expected call lists in these tests end
    // at set_session_name.
    int tun_builder_establish() override { return -1; }
    bool tun_builder_persist() override { return false; }
    void tun_builder_teardown(bool) override {}

private:
    static std::string route(const std::string& address, int prefix, int metric, bool ipv6) {
        return address + "/" + std::to_string(prefix) + " metric " + std::to_string(metric) + (ipv6 ? " ipv6" : "");
    }
    bool record(std::string call) {
        // The empty check matters because every string starts with the empty string, which would
        // refuse every call.
        const bool refused = !refuse_.empty() && call.starts_with(refuse_);
        // A refused call is still recorded before false is returned, so it is the last entry; the
        // refusal test relies on that.
        calls.push_back(std::move(call));
        return !refused;
    }
    std::string refuse_;
};

// A parse failure is reported without stopping the test, and the list is returned anyway.
OptionList profileOf(std::string_view text) {
    const ProfileParse parse = parseProfile(text);
    EXPECT_TRUE(parse.ok()) << parse.error;
    return parse.list;
}

// What an OpenVPN 2.6 server with "server 10.8.0.0 255.255.255.0" and "topology subnet" sends.
constexpr std::string_view kSubnetReply =
    "route-gateway 10.8.0.1,topology subnet,ping 10,ping-restart 120,ifconfig 10.8.0.2 255.255.255.0,"
    "peer-id 0,cipher AES-256-GCM,protocol-flags cc-exit tls-ekm dyn-tls-crypt,tun-mtu 1500";

// The reply must be complete in one message; an empty profile means no pull-filter and no
// route-nopull.
PushedOptions collect(std::string_view reply, const OptionList& profile = {}) {
    PushReplyCollector collector(profile);
    EXPECT_EQ(collector.add(reply), PushReplyCollector::Result::complete) << collector.error();
    return collector.options();
}

Calls describe(const PushedOptions& options, const OptionList& profile = {}) {
    RecordingBuilder builder;
    const auto reason = describeTunnel(options, profile, "198.51.100.7", false, builder);
    EXPECT_FALSE(reason.has_value()) << *reason;
    return builder.calls;
}

// protocol-flags sets three separate flags from its words. Zero ignored options means every option
// in a stock server reply is understood.
TEST(PushReply, ServerDefaultsAreRead) {
    const PushedOptions options = collect(kSubnetReply);
    EXPECT_EQ(options.routeGateway, "10.8.0.1");
    EXPECT_EQ(options.topology, Topology::subnet);
    EXPECT_EQ(options.ping, 10);
    EXPECT_EQ(options.pingRestart, 120);
    ASSERT_TRUE(options.ifconfig.has_value());
    EXPECT_EQ(options.ifconfig->local, "10.8.0.2");
    // ifconfig's second operand is kept as given: a netmask under subnet topology, a peer address
    // under net30 or p2p.
    EXPECT_EQ(options.ifconfig->second, "255.255.255.0");
    EXPECT_EQ(options.peerId, 0u);
    EXPECT_EQ(options.cipher, "AES-256-GCM");
    EXPECT_TRUE(options.ccExit);
    EXPECT_TRUE(options.keyDerivationTlsEkm);
    EXPECT_TRUE(options.dynamicTlsCrypt);
    EXPECT_EQ(options.tunMtu, 1500);
    EXPECT_EQ(options.ignoredOptions, 0u);
}

TEST(PushReply, EveryKindOfOptionIsRead) {
    const PushedOptions options = collect(
        "ifconfig-ipv6 fd00:8::1000/64 fd00:8::1,route-ipv6 fd00:99::/48,route-ipv6 2000::/3 net_gateway 5,"
        "route 192.168.7.0 255.255.255.0,route 10.9.0.0 255.255.0.0 vpn_gateway 20,"
        "redirect-gateway def1 bypass-dhcp ipv6,redirect-private local,"
        "dhcp-option DNS 10.8.0.1,dhcp-option DNS6 fd00:8::1,dhcp-option DOMAIN corp.example,"
        "dhcp-option DOMAIN-SEARCH lab.example,dhcp-option ADAPTER_DOMAIN_SUFFIX ad.example,dhcp-option WINS 10.8.0.9,"
        "dns server 1 address 10.8.0.53 [fd00:8::53]:5353 10.8.0.54:53,dns server 1 resolve-domains corp.example,"
        "dns server 1 dnssec yes,dns search-domains a.example b.example,"
        "auth cipher-none-SHA256,auth-token SESS_ID_abc,auth-token-user YWxpY2U=,key-derivation tls-ekm,"
        "explicit-exit-notify 3,compress stub-v2,comp-lzo no,block-outside-dns,setenv-safe X 1");
    ASSERT_TRUE(options.ifconfigIpv6.has_value());
    EXPECT_EQ(options.ifconfigIpv6->local, "fd00:8::1000");
    EXPECT_EQ(options.ifconfigIpv6->prefix, 64);
    EXPECT_EQ(options.ifconfigIpv6->remote, "fd00:8::1");
    ASSERT_EQ(options.routes.size(), 4u);
    EXPECT_EQ(options.routes[1].gateway, "net_gateway");
    EXPECT_EQ(options.routes[1].metric, 5);
    EXPECT_EQ(options.routes[2].prefix, 24);
    EXPECT_EQ(options.routes[3].metric, 20);
    EXPECT_EQ(options.redirectGateway, RedirectFlag::def1 | RedirectFlag::bypassDhcp | RedirectFlag::ipv6);
    EXPECT_EQ(options.redirectPrivate, RedirectFlag::local);
    EXPECT_EQ(options.dhcpDns.servers, (std::vector<std::string>{"10.8.0.1", "fd00:8::1"}));
    // DOMAIN and ADAPTER_DOMAIN_SUFFIX both land in domains, while DOMAIN-SEARCH goes to
    // searchDomains.
    EXPECT_EQ(options.dhcpDns.domains, (std::vector<std::string>{"corp.example", "ad.example"}));
    EXPECT_EQ(options.dhcpDns.searchDomains, std::vector<std::string>{"lab.example"});
    ASSERT_EQ(options.dns.servers.count(1), 1u);
    const DnsServer& server = options.dns.servers.at(1);
    ASSERT_EQ(server.addresses.size(), 3u);
    EXPECT_EQ(server.addresses[1].address, "fd00:8::53");
    EXPECT_EQ(server.addresses[1].port, 5353u);
    EXPECT_EQ(server.addresses[2].port, 53u);
    EXPECT_EQ(server.domains, std::vector<std::string>{"corp.example"});
    EXPECT_EQ(options.dns.searchDomains, (std::vector<std::string>{"a.example", "b.example"}));
    EXPECT_EQ(options.auth, "cipher-none-SHA256");
    EXPECT_EQ(options.authToken, "SESS_ID_abc");
    // The pushed auth-token-user value is stored base64-decoded.
    EXPECT_EQ(options.authTokenUser, "alice");
    EXPECT_TRUE(options.keyDerivationTlsEkm);
    EXPECT_EQ(options.explicitExitNotify, 3);
    EXPECT_EQ(options.compress, "stub-v2");
    EXPECT_EQ(options.compLzo, "no");
    // dhcp-option WINS, dns server 1 dnssec, block-outside-dns, setenv-safe
    EXPECT_EQ(options.ignoredOptions, 4u);
}

// A continuation value of 2 means more is coming and 1 ends the reply. Routes from both messages
// add up, and any message after completion is an error.
TEST(PushReply, ContinuationCollectsSeveralMessages) {
    PushReplyCollector collector;
    EXPECT_EQ(collector.add("route-gateway 10.8.0.1,topology subnet,route 10.1.0.0 255.255.0.0,push-continuation 2"),
              PushReplyCollector::Result::needMore);
    EXPECT_EQ(collector.add("route 10.2.0.0 255.255.0.0,ifconfig 10.8.0.2 255.255.255.0,push-continuation 2"),
              PushReplyCollector::Result::needMore);
    EXPECT_EQ(collector.add("peer-id 3,push-continuation 1"), PushReplyCollector::Result::complete);
    EXPECT_EQ(collector.options().routes.size(), 2u);
    EXPECT_EQ(collector.options().peerId, 3u);
    EXPECT_TRUE(collector.error().empty());
    EXPECT_EQ(collector.add("ping 10"), PushReplyCollector::Result::error);
}

// Each case goes to a fresh collector and must fail on its own. longRoute pads one option with
// 5000 blanks, and manyRoutes builds about 3000 options in a single reply.
TEST(PushReply, MalformedAndOversizedRepliesAreErrors) {
    const std::string longRoute = "route 10.0.0.0 255.0.0.0 vpn_gateway 1" + std::string(5000, ' ');
    std::string manyRoutes;
    for (int i = 0; i < 3000; ++i) manyRoutes += "route 10." + std::to_string(i % 250) + ".0.0 255.255.0.0,";
    // These cover a missing operand, a non-contiguous mask, a hostname, a prefix past 128, an
    // unknown topology or redirect flag, and out-of-range numbers. They also cover too many DNS
    // addresses, invalid base64, an unknown continuation value and an unclosed quote.
    const std::vector<std::string> cases = {
        "ifconfig 10.8.0.2",
        "ifconfig 10.8.0.2 nonsense",
        "route 10.0.0.0 255.0.255.0",
        "route example.com",
        "route-ipv6 fd00::/129",
        "topology star",
        "peer-id 16777216",
        "tun-mtu 12",
        "redirect-gateway def1 sideways",
        "dhcp-option DNS dns.example",
        "dns server 1 address 10.0.0.1:99999",
        "dns server 1 address 1.1.1.1 1.1.1.2 1.1.1.3 1.1.1.4 1.1.1.5 1.1.1.6 1.1.1.7 1.1.1.8 1.1.1.9",
        "dns server 300 address 10.0.0.1",
        "auth-token-user not*base64",
        "push-continuation 3",
        "ping \"10",
        longRoute,
        manyRoutes,
    };
    for (const auto& reply : cases) {
        PushReplyCollector collector;
        // The first 80 characters are enough to name a failing case without printing the long
        // inputs.
        EXPECT_EQ(collector.add(reply), PushReplyCollector::Result::error) << reply.substr(0, 80);
        EXPECT_FALSE(collector.error().empty());
    }
}

// Error text names the option but never its value, so a secret pushed value stays out of it,
// whether it was refused by a filter or malformed.
TEST(PushReply, ErrorsNeverShowValues) {
    // A reject filter turns a matching pushed option into an error for the whole reply.
    PushReplyCollector collector(profileOf("pull-filter reject auth-token\n"));
    EXPECT_EQ(collector.add("auth-token SECRET-TOKEN-123"), PushReplyCollector::Result::error);
    EXPECT_EQ(collector.error().find("SECRET"), std::string::npos);
    EXPECT_NE(collector.error().find("auth-token"), std::string::npos);

    PushReplyCollector malformed;
    EXPECT_EQ(malformed.add("auth-token SECRET one-too-many"), PushReplyCollector::Result::error);
    EXPECT_EQ(malformed.error().find("SECRET"), std::string::npos);
}

// Filters are tried in profile order and the first prefix match decides. The quoted "route
// 192.168.1." accept comes before the "route " ignore, so only that route survives. Ignore drops
// an option silently, while reject fails the reply.
TEST(PushReply, PullFilterFirstMatchByPrefixWins) {
    const OptionList profile = profileOf(
        "client\n"
        "pull-filter accept \"route 192.168.1.\"\n"
        "pull-filter ignore \"route \"\n"
        "pull-filter ignore dhcp-option\n"
        "pull-filter reject \"ifconfig-ipv6 \"\n");
    const PushedOptions options = collect(
        "route 192.168.1.0 255.255.255.0,route 10.0.0.0 255.0.0.0,route-gateway 10.8.0.1,dhcp-option DNS 10.8.0.1",
        profile);
    ASSERT_EQ(options.routes.size(), 1u);
    EXPECT_EQ(options.routes[0].network, "192.168.1.0");
    EXPECT_EQ(options.routeGateway, "10.8.0.1");  // "route " with its blank does not match route-gateway
    EXPECT_TRUE(options.dhcpDns.servers.empty());

    // The ifconfig before it is fine, yet the rejected ifconfig-ipv6 fails the whole reply and the
    // error names pull-filter.
    PushReplyCollector collector(profile);
    EXPECT_EQ(collector.add("ifconfig 10.8.0.6 10.8.0.5,ifconfig-ipv6 fd00::2/64 fd00::1"),
              PushReplyCollector::Result::error);
    EXPECT_NE(collector.error().find("pull-filter"), std::string::npos);
}

TEST(PushReply, MalformedPullFilterInTheProfileFailsThePush) {
    PushReplyCollector collector(profileOf("pull-filter drop route\n"));
    EXPECT_EQ(collector.add("ping 10"), PushReplyCollector::Result::error);
    EXPECT_NE(collector.error().find("line 1"), std::string::npos);
}

// route-nopull drops the pushed routes, route-ipv6, redirect-gateway, dhcp-option and dns options.
// The address, route-gateway, topology and peer-id still come through.
TEST(PushReply, RouteNoPullKeepsTheServersRoutesAndDnsOut) {
    const OptionList profile = profileOf("route-nopull\nroute 172.16.0.0 255.240.0.0\n");
    const PushedOptions options = collect(
        "route-gateway 10.8.0.1,topology subnet,ifconfig 10.8.0.2 255.255.255.0,route 10.1.0.0 255.255.0.0,"
        "route-ipv6 fd00:1::/48,redirect-gateway def1,dhcp-option DNS 10.8.0.1,dns server 0 address 10.8.0.53,"
        "peer-id 1",
        profile);
    EXPECT_TRUE(options.routes.empty());
    EXPECT_FALSE(options.redirectGateway.has_value());
    EXPECT_TRUE(options.dhcpDns.servers.empty());
    EXPECT_TRUE(options.dns.empty());
    EXPECT_EQ(options.peerId, 1u);
    // The profile's own route still goes in.
    EXPECT_EQ(describe(options, profile),
              (Calls{"new", "set_layer 3", "set_remote_address 198.51.100.7", "add_address 10.8.0.2/24 gw 10.8.0.1",
                     "add_route 172.16.0.0/12 metric -1", "set_mtu 1500", "set_session_name 198.51.100.7"}));
}

// calls[3] is the first add_address, after new, set_layer and set_remote_address.
TEST(TunnelDescription, AddressPerTopology) {
    struct Case {
        std::string reply;
        std::string address;
    };
    const std::vector<Case> cases = {
        {kSubnetReply.data(), "add_address 10.8.0.2/24 gw 10.8.0.1"},
        {"ifconfig 10.8.0.6 10.8.0.5,route 10.8.0.1", "add_address 10.8.0.6/30 gw 10.8.0.5 net30"},
        {"topology net30,ifconfig 10.8.0.6 10.8.0.5", "add_address 10.8.0.6/30 gw 10.8.0.5 net30"},
        {"topology p2p,ifconfig 10.8.0.2 10.8.0.1", "add_address 10.8.0.2/32 gw 10.8.0.1"},
        {"topology subnet,ifconfig 10.8.0.130 255.255.255.128", "add_address 10.8.0.130/25 gw "},
    };
    for (const auto& c : cases) {
        const Calls calls = describe(collect(c.reply));
        ASSERT_GE(calls.size(), 4u) << c.reply;
        EXPECT_EQ(calls[3], c.address) << c.reply;
    }
}

// Expected order: the IPv4 then IPv6 address, the redirect, profile routes before pushed routes,
// then DNS, MTU and session name. "remote_host ... net_gateway" becomes an exclude_route of the
// server's address /32, and a pushed net_gateway route becomes an exclude_route too. Profile DNS
// comes before pushed DNS in one server, and DOMAIN and DOMAIN-SEARCH both become search entries.
// The connection block's remote appears nowhere; the remote address is the one passed to
// describeTunnel.
TEST(TunnelDescription, FullCallOrderWithProfileLinesMerged) {
    const OptionList profile = profileOf(
        "client\n"
        "route remote_host 255.255.255.255 net_gateway\n"
        "route-ipv6 fd00:aa::/64\n"
        "dhcp-option DNS 192.0.2.53\n"
        "<connection>\nremote vpn.example 1194\n</connection>\n");
    const PushedOptions options = collect(
        "route-gateway 10.8.0.1,topology subnet,ifconfig 10.8.0.2 255.255.255.0,"
        "ifconfig-ipv6 fd00:8::1000/64 fd00:8::1,redirect-gateway def1 ipv6,route 10.1.0.0 255.255.0.0 vpn_gateway 7,"
        "route 203.0.113.0 255.255.255.0 net_gateway,dhcp-option DNS 10.8.0.1,dhcp-option DOMAIN corp.example,"
        "dhcp-option DOMAIN-SEARCH lab.example,tun-mtu 1400",
        profile);
    EXPECT_EQ(describe(options, profile),
              (Calls{"new", "set_layer 3", "set_remote_address 198.51.100.7", "add_address 10.8.0.2/24 gw 10.8.0.1",
                     "add_address fd00:8::1000/64 gw fd00:8::1 ipv6",
                     "reroute_gw ipv4 ipv6 flags " + std::to_string(RedirectFlag::def1 | RedirectFlag::ipv6),
                     "exclude_route 198.51.100.7/32 metric -1", "add_route fd00:aa::/64 metric -1 ipv6",
                     "add_route 10.1.0.0/16 metric 7", "exclude_route 203.0.113.0/24 metric -1",
                     "set_dns_options [ 192.0.2.53 10.8.0.1 ] search corp.example search lab.example",
                     "set_mtu 1400", "set_session_name 198.51.100.7"}));
}

// A net30 reply gives exactly one add_address, so the redirect is calls[4]. IPv4 is included
// unless "!ipv4" is given, and the flags are printed as the integer of the RedirectFlag bits.
TEST(TunnelDescription, RedirectFamilies) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"redirect-gateway def1", "reroute_gw ipv4 flags 1"},
        {"redirect-gateway ipv6 !ipv4", "reroute_gw ipv6 flags 6"},
        {"redirect-gateway", "reroute_gw ipv4 flags 0"},
    };
    for (const auto& [redirect, call] : cases) {
        const Calls calls = describe(collect("ifconfig 10.8.0.6 10.8.0.5," + redirect));
        EXPECT_EQ(calls.at(4), call) << redirect;
    }
}

// block-ipv6 in the profile: IPv6 is blocked after the addresses are known and before any route;
// a builder that cannot block it fails the description rather than let that IPv6 out.
TEST(TunnelDescription, BlockIpv6AsksTheBuilderToBlockTheFamily) {
    // Both block-ipv6 and the redirect come from the profile; the push itself carries only the
    // addresses. Calls 3 and 4 are the two addresses, so the block lands at 5 and the redirect at
    // 6.
    const OptionList profile = profileOf("client\nblock-ipv6\nredirect-gateway def1 ipv6\n");
    const PushedOptions options = collect("ifconfig 10.8.0.6 10.8.0.5,ifconfig-ipv6 fd00:8::1000/64 fd00:8::1", profile);
    const Calls calls = describe(options, profile);
    ASSERT_GE(calls.size(), 7u);
    EXPECT_EQ(calls[5], "block_family ipv6");
    EXPECT_TRUE(calls[6].starts_with("reroute_gw ipv4 ipv6")) << calls[6];
    // Without block-ipv6 in the profile, the same options make no block call.
    const Calls withoutBlock = describe(options);
    EXPECT_EQ(std::count(withoutBlock.begin(), withoutBlock.end(), "block_family ipv6"), 0);

    // Falls back to TunBuilderBase's own tun_builder_block_family; the test expects the
    // description to fail with a reason naming block_family.
    class CannotBlock final : public RecordingBuilder {
    public:
        bool tun_builder_block_family(bool ipv6) override { return TunBuilderBase::tun_builder_block_family(ipv6); }
    } builder;
    const auto reason = describeTunnel(options, profile, "198.51.100.7", false, builder);
    ASSERT_TRUE(reason.has_value());
    EXPECT_NE(reason->find("block_family"), std::string::npos) << *reason;
}

// With dns options present, the dhcp-option DNS and DOMAIN values are left out. Servers are
// ordered by number: pushed 0, then pushed 1, which replaces the profile's server 1, then the
// profile's server 5. Only the dns search domain is kept.
TEST(TunnelDescription, DnsOptionsWinOverDhcpOptions) {
    const OptionList profile = profileOf("dns server 1 address 192.0.2.1\ndns server 5 address 192.0.2.5\n");
    const PushedOptions options = collect(
        "ifconfig 10.8.0.6 10.8.0.5,dhcp-option DNS 10.8.0.1,dhcp-option DOMAIN corp.example,"
        "dns server 1 address 10.8.0.53 [fd00::53]:853,dns server 1 resolve-domains corp.example,"
        "dns server 0 address 10.8.0.54,dns search-domains corp.example",
        profile);
    const Calls calls = describe(options, profile);
    EXPECT_EQ(calls.at(4),
              "set_dns_options [ 10.8.0.54 ] [ 10.8.0.53 fd00::53:853 @corp.example ] [ 192.0.2.5 ] "
              "search corp.example");
}

// The options are chosen so that every listed step is reached, including both add_route and
// exclude_route. Refusing any one of them stops the description there, so the refused call is the
// last recorded and the reason names it.
TEST(TunnelDescription, BuilderRefusalStopsAndNamesTheCall) {
    const PushedOptions options = collect(
        "topology subnet,route-gateway 10.8.0.1,ifconfig 10.8.0.2 255.255.255.0,ifconfig-ipv6 fd00::2/64 fd00::1,"
        "redirect-gateway def1,route 10.1.0.0 255.255.0.0,route 10.2.0.0 255.255.0.0 net_gateway,"
        "dhcp-option DNS 10.8.0.1");
    const std::vector<std::string> steps = {"new",       "set_layer",      "set_remote_address", "add_address",
                                            "reroute_gw", "add_route",      "exclude_route",      "set_dns_options",
                                            "set_mtu",    "set_session_name"};
    for (const auto& step : steps) {
        RecordingBuilder builder(step);
        const auto reason = describeTunnel(options, {}, "198.51.100.7", false, builder);
        ASSERT_TRUE(reason.has_value()) << step;
        EXPECT_NE(reason->find(step), std::string::npos) << *reason;
        EXPECT_TRUE(builder.calls.back().starts_with(step)) << step;
    }
}

// Three cases must fail. A reply without ifconfig has nothing to describe. Subnet topology with a
// second operand that is not a netmask fails too, and so does a bad profile route, which is
// reported by its profile line. The shared builder's calls are not checked.
TEST(TunnelDescription, WhatCannotBeDescribedIsReported) {
    RecordingBuilder builder;
    EXPECT_TRUE(describeTunnel(collect("ping 10"), {}, "198.51.100.7", false, builder).has_value());
    EXPECT_TRUE(describeTunnel(collect("topology subnet,ifconfig 10.8.0.2 10.8.0.1"), {}, "198.51.100.7", false,
                               builder)
                    .has_value());
    const auto reason = describeTunnel(collect("ifconfig 10.8.0.6 10.8.0.5"), profileOf("route 10.0.0.0 nonsense\n"),
                                       "198.51.100.7", false, builder);
    ASSERT_TRUE(reason.has_value());
    EXPECT_NE(reason->find("line 1"), std::string::npos);
}

TEST(TunnelDescription, RemoteHostRouteFollowsTheServersFamily) {
    const OptionList profile = profileOf("route remote_host 255.255.255.255 net_gateway\n");
    RecordingBuilder builder;
    ASSERT_FALSE(describeTunnel(collect("ifconfig 10.8.0.6 10.8.0.5"), profile, "2001:db8::7", true, builder));
    for (const auto& call : builder.calls) EXPECT_FALSE(call.starts_with("exclude_route")) << call;
    EXPECT_EQ(builder.calls.at(2), "set_remote_address 2001:db8::7 ipv6");
}

}  // namespace
}  // namespace ovpn::negotiation
