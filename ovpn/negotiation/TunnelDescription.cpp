/*
 * Turns the pushed options, together with the profile's own route, redirect and DNS lines, into
 * the tunnel builder's calls. It stops at the first call the builder refuses and returns a reason
 * text. merge runs those profile lines through applyOption into a throwaway PushedOptions, so they
 * pass the same checks as pushed ones, then joins them with the pushed values. Addresses, topology
 * and MTU come from the pushed options alone. addAddresses, addRoutes and dnsOptions turn the
 * values into builder calls, in the order describeTunnel sets.
 */
#include "ovpn/negotiation/TunnelDescription.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "ovpn/negotiation/AddressText.h"

namespace ovpn::negotiation {
namespace {

// Used when no tun-mtu was pushed.
constexpr int kDefaultMtu = 1500;

// The profile lines that describe the tunnel the same way pushed options do.
constexpr std::array<std::string_view, 5> kOwnOptions = {"route", "route-ipv6", "redirect-gateway", "dhcp-option",
                                                         "dns"};

// For example, refused("new") gives "the tunnel builder refused new".
std::string refused(std::string_view call) { return "the tunnel builder refused " + std::string(call); }

// The profile's lines first, then the server's: lists are joined, a pushed dns server replaces
// the profile's server of the same number, a redirect from either side counts.
struct Merged {
    // Profile routes come first, followed by the pushed routes in the order they were received.
    std::vector<Route> routes;
    // Absent when neither side has redirect-gateway; otherwise the OR of both sides' flags.
    std::optional<unsigned> redirect;
    DhcpDns dhcp;
    DnsFamily dns;
};

template <typename T>
void append(std::vector<T>& to, const std::vector<T>& from) {
    to.insert(to.end(), from.begin(), from.end());
}

// Reads only the lines whose connection is 0 and whose names are in kOwnOptions. The first
// malformed line stops the merge and its reason is returned. Ignored lines are counted only in
// `own`, which is discarded.
std::optional<std::string> merge(const PushedOptions& pushed, const OptionList& profile, Merged& merged) {
    PushedOptions own;
    for (const auto& option : profile.options) {
        if (option.connection != 0 ||
            std::find(kOwnOptions.begin(), kOwnOptions.end(), option.name) == kOwnOptions.end()) {
            continue;
        }
        if (applyOption(own, option) == OptionOutcome::malformed) {
            return "the profile's " + option.name + " on line " + std::to_string(option.line) + " is malformed";
        }
    }
    merged.routes = own.routes;
    append(merged.routes, pushed.routes);
    if (own.redirectGateway || pushed.redirectGateway) {
        // A missing side counts as 0. For example, profile def1 (1) together with pushed ipv6 (2)
        // gives 3.
        merged.redirect = own.redirectGateway.value_or(0) | pushed.redirectGateway.value_or(0);
    }
    merged.dhcp = own.dhcpDns;
    append(merged.dhcp.servers, pushed.dhcpDns.servers);
    append(merged.dhcp.domains, pushed.dhcpDns.domains);
    append(merged.dhcp.searchDomains, pushed.dhcpDns.searchDomains);
    merged.dns = own.dns;
    // A pushed server replaces the profile's server of the same number as a whole, addresses and
    // domains included. Profile servers with other numbers remain.
    for (const auto& [number, server] : pushed.dns.servers) merged.dns.servers[number] = server;
    append(merged.dns.searchDomains, pushed.dns.searchDomains);
    return std::nullopt;
}

// block-ipv6: the IPv6 that the tunnel's routes take is answered with "no route" instead of
// being sent to the server, the usual way to keep IPv6 from leaking beside an IPv4-only server.
bool blocksIpv6(const OptionList& profile) {
    // Only connection-0 lines count, as in merge.
    return std::any_of(profile.options.begin(), profile.options.end(),
                       [](const auto& option) { return option.connection == 0 && option.name == "block-ipv6"; });
}

// dns wins outright: once any dns server or search domain exists, every dhcp-option value is
// dropped. A dns server with no addresses, for example one given only resolve-domains, is left
// out.
DnsOptions dnsOptions(const Merged& merged) {
    DnsOptions options;
    if (!merged.dns.empty()) {
        for (const auto& [number, server] : merged.dns.servers) {
            if (!server.addresses.empty()) options.servers.push_back(server);  // one without is no server
        }
        options.searchDomains = merged.dns.searchDomains;
        return options;
    }
    if (!merged.dhcp.servers.empty()) {
        DnsServer server;
        // All dhcp-option servers go into a single server, in the order received, with port 0.
        // Domains come first in the search list, then search domains.
        for (const auto& address : merged.dhcp.servers) server.addresses.push_back({address, 0});
        options.servers.push_back(std::move(server));
    }
    options.searchDomains = merged.dhcp.domains;
    append(options.searchDomains, merged.dhcp.searchDomains);
    return options;
}

std::optional<std::string> addAddresses(const PushedOptions& pushed, TunBuilderBase& builder) {
    // At least one address family must have been pushed.
    if (!pushed.ifconfig && !pushed.ifconfigIpv6) return "the server pushed no tunnel address";
    if (pushed.ifconfig) {
        const auto& [local, second] = *pushed.ifconfig;
        bool ok = false;
        // When no topology was pushed, net30 is used.
        switch (pushed.topology.value_or(Topology::net30)) {
        case Topology::subnet: {
            const auto prefix = netmaskPrefix(second);
            if (!prefix) return "the pushed ifconfig has no netmask for topology subnet";
            // With topology subnet, route-gateway is passed only when it is an IPv4 address.
            // "dhcp" or an empty value passes an empty gateway.
            const std::string gateway = isIpv4Address(pushed.routeGateway) ? pushed.routeGateway : std::string();
            ok = builder.tun_builder_add_address(local, *prefix, gateway, false, false);
            break;
        }
        case Topology::net30:
            // net30 uses prefix 30 with the peer address and is the only case that passes true as
            // the last argument.
            ok = builder.tun_builder_add_address(local, 30, second, false, true);
            break;
        case Topology::p2p:
            ok = builder.tun_builder_add_address(local, 32, second, false, false);
            break;
        }
        if (!ok) return refused("add_address (IPv4)");
    }
    if (const auto& v6 = pushed.ifconfigIpv6;
        v6 && !builder.tun_builder_add_address(v6->local, v6->prefix, v6->remote, true, false)) {
        return refused("add_address (IPv6)");
    }
    return std::nullopt;
}

// Routes are handled in their merged order. A route through net_gateway becomes exclude_route. Any
// other route, including one with vpn_gateway or a literal gateway, becomes add_route, and its
// gateway is not passed to the builder.
std::optional<std::string> addRoutes(const std::vector<Route>& routes, const std::string& remoteAddress,
                                     bool remoteIsIpv6, TunBuilderBase& builder) {
    for (const auto& route : routes) {
        std::string network = route.network;
        if (network == kRemoteHost) {
            // For example, an IPv4 remote_host route is skipped when the server's address is IPv6.
            // It is also skipped when there is no server address at all.
            if (remoteAddress.empty() || remoteIsIpv6 != route.ipv6) continue;  // no server of that family
            network = remoteAddress;
        }
        if (route.gateway == kNetGateway) {
            if (!builder.tun_builder_exclude_route(network, route.prefix, route.metric, route.ipv6)) {
                return refused("exclude_route");
            }
        } else if (!builder.tun_builder_add_route(network, route.prefix, route.metric, route.ipv6)) {
            return refused("add_route");
        }
    }
    return std::nullopt;
}

}  // namespace

// For example, a pushed "tun-mtu 1400" gives 1400; without one the result is 1500.
int tunnelMtu(const PushedOptions& pushed) { return pushed.tunMtu.value_or(kDefaultMtu); }

std::optional<std::string> describeTunnel(const PushedOptions& pushed, const OptionList& profile,
                                          const std::string& remoteAddress, bool remoteIsIpv6,
                                          TunBuilderBase& builder) {
    Merged merged;
    // A malformed profile line fails here, before tun_builder_new has been called.
    if (auto reason = merge(pushed, profile, merged)) return reason;

    if (!builder.tun_builder_new()) return refused("new");
    if (!builder.tun_builder_set_layer(3)) return refused("set_layer");
    if (!builder.tun_builder_set_remote_address(remoteAddress, remoteIsIpv6)) return refused("set_remote_address");
    if (auto reason = addAddresses(pushed, builder)) return reason;
    // block_family comes after the addresses and before reroute_gw and the routes.
    if (blocksIpv6(profile) && !builder.tun_builder_block_family(true)) return refused("block_family");
    if (merged.redirect) {
        const unsigned flags = *merged.redirect;
        // The first argument is IPv4 unless the "!ipv4" bit is set. The second is the "ipv6" bit.
        // The full bit set is passed as the third argument.
        if (!builder.tun_builder_reroute_gw((flags & RedirectFlag::notIpv4) == 0, (flags & RedirectFlag::ipv6) != 0,
                                            flags)) {
            return refused("reroute_gw");
        }
    }
    if (auto reason = addRoutes(merged.routes, remoteAddress, remoteIsIpv6, builder)) return reason;
    const DnsOptions dns = dnsOptions(merged);
    // set_dns_options is not called when there is neither a server nor a search domain.
    if ((!dns.servers.empty() || !dns.searchDomains.empty()) && !builder.tun_builder_set_dns_options(dns)) {
        return refused("set_dns_options");
    }
    if (!builder.tun_builder_set_mtu(tunnelMtu(pushed))) return refused("set_mtu");
    // The session is named after the server's address.
    if (!builder.tun_builder_set_session_name(remoteAddress)) return refused("set_session_name");
    return std::nullopt;
}

}  // namespace ovpn::negotiation
