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
// pushed route more specific than one of the machine's takes effect. Per family with routes, a
// first rule hands packets with the mark to the main table, and then, for each prefix length L
// that our routes and refused networks have, longest first:
//   lookup main suppress_prefixlength L-1                 a machine's route of L bits or more,
//   not fwmark <mark> lookup <table> suppress_prefixlength L-1   else ours of L bits,
//   to <excluded network of L bits> lookup main           else the machine's way there,
//   to <network of L bits> unreachable                    or "no route", one per network;
// for L = 0 the first suppresses prefix length 0 (the machine's default route) and the second
// nothing. A packet with the mark that the main table does not route never sees our table; it
// has no way out, and gets "no route" either way. Excluded routes are also throw routes in our
// table: they end its lookup, so the packet goes on to the rule that hands it to the main table
// and the path the machine has at that moment.
// The unreachable rules stand behind each route into the tunnel, and refuse outright what the
// tunnel was asked to take but does not carry. They need no link: should the host die and the
// kernel take the TUN link and its routes with it, what the tunnel took is still refused, and
// nothing of it leaves by the machine's own routes until a host undoes the rules. (Unreachable
// routes in our table would not do: an IPv4 route of that kind ends the rules' walk whatever
// their suppress_prefixlength says, so a short one would hide the machine's longer routes, the
// LAN's among them.)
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
// Our rules take the priorities from here on, one for the marked transport and three for each
// prefix length (at most 388, for the 129 lengths of IPv6; the rules for the networks of one
// length share a priority): after the local table's rule (0) and the rules other programs put near the
// top, before the kernel's main (32766) and default (32767) rules.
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

// A destination network: its address (the network's own) and prefix length.
struct Network {
    IpAddress address;
    int prefix = 0;
    bool operator==(const Network&) const = default;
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
    std::uint32_t table = 0;  // 0: the rule answers "no route" instead of a lookup
    // Only packets whose mark is not this one.
    std::optional<std::uint32_t> unlessMark;
    // Routes of the table with this prefix length or shorter do not count.
    std::optional<std::uint32_t> suppressPrefixLength;
    // Only packets with this mark.
    std::optional<std::uint32_t> onlyMark = {};
    // Only packets to this network.
    std::optional<Network> to = {};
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

// The most routes (included, excluded and refused, both families) one tunnel's settings may ask
// for; each becomes a rule for its network, an included or excluded one a route of our table too. Real
// deployments push tens, large split tunnels a few hundred; the bound keeps what one apply costs
// (a change each, and the state file recording them) to well under a second, and the rules the
// kernel walks for a packet to a few thousand.
inline constexpr std::size_t kMaxTunnelRoutes = 4096;

Result<TunnelPlan> planTunnel(const PacketTunnelNetworkSettings& settings, int tunnelIndex, PolicyRouting routing);

}  // namespace quorvi::tunnel
