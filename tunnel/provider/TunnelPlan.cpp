/*
 * Turns the tunnel's network settings into a TunnelPlan of interface addresses, routes in the
 * policy table and policy rules. planTunnel checks the total route count and the remote address
 * first, then runs the Planner over the IPv4 settings and then the IPv6 ones. Planner::family
 * parses each family's addresses and routes into plan_ and hands the prefix lengths it met to
 * addRules, which numbers that family's rules. The first failure returns at once, and the
 * half-filled planner is dropped with it.
 */
#include "tunnel/provider/TunnelPlan.h"

#include <sys/socket.h>

#include <functional>
#include <map>
#include <set>
#include <string>

namespace quorvi::tunnel {
namespace {

constexpr std::int64_t kBadAddressCode = 1;
constexpr std::int64_t kBadMaskCode = 2;
// 3, 4 and 6 are the provider's (LinuxPacketTunnelProvider.cpp).
constexpr std::int64_t kTooManyRoutesCode = 5;

Failure badAddress(const std::string& text) {
    return Failure{kTunnelSettingsDomain, kBadAddressCode, "The tunnel settings name an invalid address: \"" + text + "\"."};
}

Failure badMask(const std::string& text) {
    return Failure{kTunnelSettingsDomain, kBadMaskCode, "The tunnel settings name an invalid subnet mask: \"" + text + "\"."};
}

Failure countMismatch() {
    return Failure{kTunnelSettingsDomain, kBadMaskCode, "The tunnel settings do not give one mask per address."};
}

Failure tooManyRoutes(std::size_t count) {
    return Failure{kTunnelSettingsDomain, kTooManyRoutesCode,
                   "The VPN server and profile ask for " + std::to_string(count) + " routes; the tunnel takes at most " +
                       std::to_string(kMaxTunnelRoutes) + ". Ask the server's administrator to combine them into fewer, wider routes."};
}

// An absent family counts as no routes. Included, excluded and refused routes all count toward the
// limit.
template <typename Settings>
std::size_t routeCount(const std::optional<Settings>& settings) {
    if (!settings) return 0;
    return settings->includedRoutes.size() + settings->excludedRoutes.size() + settings->refusedRoutes.size();
}

std::size_t routeCount(const PacketTunnelNetworkSettings& settings) {
    return routeCount(settings.ipv4Settings) + routeCount(settings.ipv6Settings);
}

Result<IpAddress> addressOfFamily(const std::string& text, int family) {
    const auto address = parseIpAddress(text);
    if (!address || address->family != family) return badAddress(text);
    return *address;
}

Result<int> v4Prefix(const std::string& mask) {
    const auto prefix = prefixOfMask(mask);
    if (!prefix) return badMask(mask);
    return *prefix;
}

// Only 0 to 128 passes; 129, for example, fails as badMask("129").
Result<int> v6Prefix(int prefix) {
    if (prefix < 0 || prefix > 128) return badMask(std::to_string(prefix));
    return prefix;
}

// A bad address fails before the mask is read. The resulting Network carries the address as
// networkOf leaves it for that prefix.
Result<Network> network(const IPv4Route& route) {
    auto address = addressOfFamily(route.destinationAddress, AF_INET);
    if (!address) return address.failure();
    auto prefix = v4Prefix(route.subnetMask);
    if (!prefix) return prefix.failure();
    return Network{networkOf(*address, *prefix), *prefix};
}

Result<Network> network(const IPv6Route& route) {
    auto address = addressOfFamily(route.destinationAddress, AF_INET6);
    if (!address) return address.failure();
    auto prefix = v6Prefix(route.networkPrefixLength);
    if (!prefix) return prefix.failure();
    return Network{networkOf(*address, *prefix), *prefix};
}

class Planner {
public:
    Planner(int tunnelIndex, PolicyRouting routing) : tunnelIndex_(tunnelIndex), routing_(routing) {}

    // Addresses and prefixes pair up by index, so unequal counts fail before anything is parsed.
    template <typename Settings, typename PrefixOf>
    Result<void> family(const Settings& settings, int family, const std::vector<PrefixOf>& prefixes,
                        Result<int> (*prefixOf)(PrefixOf)) {
        if (settings.addresses.size() != prefixes.size()) return countMismatch();
        for (std::size_t i = 0; i < settings.addresses.size(); ++i) {
            auto address = addressOfFamily(settings.addresses[i], family);
            if (!address) return address.failure();
            auto prefix = prefixOf(prefixes[i]);
            if (!prefix) return prefix.failure();
            plan_.addresses.push_back({*address, *prefix});
        }
        // Marks where this family's routes start, so that only their prefix lengths feed its
        // rules.
        const std::size_t routesBefore = plan_.routes.size();
        // By prefix length: the networks left to the main table, and those refused behind our
        // routes or instead of them.
        std::map<int, std::vector<Network>> excluded;
        std::map<int, std::vector<Network>> refused;
        for (const auto& route : settings.excludedRoutes) {
            auto outside = network(route);
            if (!outside) return outside.failure();
            // An excluded network gets an entry in our table with no tunnel index and a true last
            // field. It is also kept by length for the main-table rules.
            plan_.routes.push_back({outside->address, outside->prefix, std::nullopt, 0, routing_.table, true});
            excluded[outside->prefix].push_back(*outside);
        }
        for (const auto& route : settings.includedRoutes) {
            auto included = network(route);
            if (!included) return included.failure();
            // A /0 included route means the tunnel takes all traffic of the family.
            if (included->prefix == 0) plan_.redirectsAll = true;
            plan_.routes.push_back({included->address, included->prefix, std::nullopt, tunnelIndex_, routing_.table, false});
            refused[included->prefix].push_back(*included);
        }
        for (const auto& route : settings.refusedRoutes) {
            auto notCarried = network(route);
            if (!notCarried) return notCarried.failure();
            // A refused network adds no route, only rules.
            refused[notCarried->prefix].push_back(*notCarried);
        }
        // Sorted descending and free of duplicates, so addRules walks the longest length first.
        // Refused lengths count even when no route has that length.
        std::set<int, std::greater<>> lengths;
        for (std::size_t i = routesBefore; i < plan_.routes.size(); ++i) lengths.insert(plan_.routes[i].prefix);
        for (const auto& [length, networks] : refused) lengths.insert(length);
        addRules(family, lengths, excluded, refused);
        return {};
    }

    TunnelPlan finish() && { return std::move(plan_); }

private:
    // The marked transport to the main table; then for each prefix length of our routes, longest
    // first: the machine's routes at least that long, ours of that length, and the networks of
    // that length excluded or refused (see TunnelPlan.h). At length 0 ours come first, so that
    // the tunnel's default route outranks the machine's.
    void addRules(int family, const std::set<int, std::greater<>>& lengths, const std::map<int, std::vector<Network>>& excluded,
                  const std::map<int, std::vector<Network>>& refused) {
        // A family with no routes and nothing refused gets no rules at all, not even the
        // marked-transport rule.
        if (lengths.empty()) return;
        // Numbering restarts for each family, so IPv4 and IPv6 rules share priority numbers and
        // differ by family. Example with lengths {24, 0}: P for the mark, then P+1 to P+3 for /24,
        // then P+4 to P+6 for /0.
        std::uint32_t priority = kFirstRulePriority;
        plan_.rules.push_back({family, priority++, kMainTable, std::nullopt, std::nullopt, routing_.mark});
        for (int length : lengths) {
            // For /24 this is 23. At length 0 the main-table rule gets 0 and ours gets no limit at
            // all.
            const auto shorter = static_cast<std::uint32_t>(length == 0 ? 0 : length - 1);
            plan_.rules.push_back({family, priority++, kMainTable, std::nullopt, shorter});
            plan_.rules.push_back({family, priority++, routing_.table, routing_.mark,
                                   length == 0 ? std::nullopt : std::optional<std::uint32_t>(shorter)});
            // Networks of one length never overlap: one priority serves them all.
            const auto toEach = [&](const std::map<int, std::vector<Network>>& byLength, std::uint32_t table) {
                if (const auto found = byLength.find(length); found != byLength.end()) {
                    for (const Network& to : found->second) {
                        plan_.rules.push_back({family, priority, table, std::nullopt, std::nullopt, std::nullopt, to});
                    }
                }
            };
            toEach(excluded, kMainTable);
            // Excluded networks point to the main table, refused ones to table 0.
            toEach(refused, 0);
            // Raised once per length, after both lists, so every excluded and refused network of
            // one length shares one priority.
            ++priority;
        }
    }

    int tunnelIndex_;
    PolicyRouting routing_;
    TunnelPlan plan_;
};

// Adapters that give both families a prefixOf of the shape family() takes: a mask string for IPv4,
// a length number for IPv6.
Result<int> maskPrefix(std::string mask) { return v4Prefix(mask); }
Result<int> lengthPrefix(int length) { return v6Prefix(length); }

}  // namespace

Result<TunnelPlan> planTunnel(const PacketTunnelNetworkSettings& settings, int tunnelIndex, PolicyRouting routing) {
    // Before anything is read: each route of the settings is one route of our table.
    if (const std::size_t count = routeCount(settings); count > kMaxTunnelRoutes) return tooManyRoutes(count);
    Planner planner(tunnelIndex, routing);
    // The server needs no route of its own (its transport is marked), but settings that name
    // something other than an address for it are not the engine's.
    if (!settings.tunnelRemoteAddress.empty() && !parseIpAddress(settings.tunnelRemoteAddress)) {
        return badAddress(settings.tunnelRemoteAddress);
    }
    if (settings.ipv4Settings) {
        if (auto done = planner.family(*settings.ipv4Settings, AF_INET, settings.ipv4Settings->subnetMasks, &maskPrefix);
            !done)
            return done.failure();
    }
    if (settings.ipv6Settings) {
        if (auto done = planner.family(*settings.ipv6Settings, AF_INET6, settings.ipv6Settings->networkPrefixLengths,
                                       &lengthPrefix);
            !done)
            return done.failure();
    }
    // finish is callable only on an rvalue and moves the plan out, leaving the planner empty.
    return std::move(planner).finish();
}

}  // namespace quorvi::tunnel
