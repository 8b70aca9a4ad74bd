// What the tunnel's network settings become on this machine, worked out before anything is
// changed: the addresses of the TUN link, every route to add and the policy rules that choose
// between the tunnel and the rest of the machine, in the order they are added.
//
// Only the tunnel's own transport may bypass the tunnel: its socket carries a mark, and the
// tunnel's routes live in a routing table of our own that only unmarked packets consult, so no
// route of a profile or server can draw the transport into the tunnel, and an address of the
// server (a DNS server there, say) is reached through the tunnel like any other.
// For a packet without the mark, the rules pick the longest matching route of the main table and
// ours together, as if both were one table (the main table's when both are equally long, ours for
// the default route): the LAN and the machine's more specific routes stay as they were, and a
// pushed route more specific than one of the machine's takes effect. Per family with routes, for
// each prefix length L that our routes have, longest first, two rules:
//   lookup main suppress_prefixlength L-1                 a machine's route of L bits or more,
//   not fwmark <mark> lookup <table> suppress_prefixlength L-1   else ours of L bits;
// for L = 0 the first suppresses prefix length 0 (the machine's default route) and the second
// nothing. A packet with the mark passes every rule of our table and ends in the kernel's main
// rule: the machine's routes alone. Excluded routes are throw routes in our table: they end its
// lookup, so the packet goes on to the main table and the path the machine has at that moment.
// A plain function: it asks nothing of the system.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "system/Result.h"
#include "system/TunnelNetworkSettings.h"
#include "tunnel/provider/IpAddress.h"

namespace quorvi::tunnel {

// The kernel's main table (RT_TABLE_MAIN), which holds the machine's own routes.
inline constexpr std::uint32_t kMainTable = 254;
// Our rules take the priorities from here on, two for each prefix length (at most 258, for the
// 129 lengths of IPv6): after the local table's rule (0) and the rules other programs put near
// the top, before the kernel's main (32766) and default (32767) rules.
inline constexpr std::uint32_t kFirstRulePriority = 32000;

// The routing table of the tunnel and the mark on its transport socket.
struct PolicyRouting {
    std::uint32_t table = 0;
    std::uint32_t mark = 0;
};

struct AddressAssignment {
    IpAddress address;
    int prefix = 0;
    bool operator==(const AddressAssignment&) const = default;
};

struct Route {
    IpAddress destination;
    int prefix = 0;
    std::optional<IpAddress> gateway;  // none: on the link itself
    int interfaceIndex = 0;
    std::uint32_t table = kMainTable;
    // A throw route: the lookup in `table` ends here and goes on with the next rule (no link).
    bool excluded = false;
    bool operator==(const Route&) const = default;
};

struct PolicyRule {
    int family = 0;
    std::uint32_t priority = 0;
    std::uint32_t table = 0;
    // Only packets whose mark is not this one.
    std::optional<std::uint32_t> unlessMark;
    // Routes of the table with this prefix length or shorter do not count.
    std::optional<std::uint32_t> suppressPrefixLength;
    bool operator==(const PolicyRule&) const = default;
};

struct TunnelPlan {
    std::vector<AddressAssignment> addresses;
    std::vector<Route> routes;
    std::vector<PolicyRule> rules;
    // The tunnel takes all traffic of a family ("redirect-gateway"), so it takes all DNS too.
    bool redirectsAll = false;
};

inline constexpr const char* kTunnelSettingsDomain = "com.quorvi.vpn.tunnel.settings";

// The most routes (included and excluded, both families) one tunnel's settings may ask for; each
// becomes exactly one route of our table. Real deployments push tens, large split tunnels a few
// hundred; the bound keeps what one apply costs (a route change each, and the state file
// recording them) to well under a second.
inline constexpr std::size_t kMaxTunnelRoutes = 4096;

Result<TunnelPlan> planTunnel(const PacketTunnelNetworkSettings& settings, int tunnelIndex, PolicyRouting routing);

}  // namespace quorvi::tunnel
