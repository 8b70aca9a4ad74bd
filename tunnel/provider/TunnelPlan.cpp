#include "tunnel/provider/TunnelPlan.h"

#include <sys/socket.h>

#include <string>

namespace quorvi::tunnel {
namespace {

constexpr std::int64_t kBadAddressCode = 1;
constexpr std::int64_t kBadMaskCode = 2;
// 3 and 4 are the provider's (LinuxPacketTunnelProvider.cpp).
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

std::size_t routeCount(const PacketTunnelNetworkSettings& settings) {
    std::size_t count = 0;
    if (settings.ipv4Settings) count += settings.ipv4Settings->includedRoutes.size() + settings.ipv4Settings->excludedRoutes.size();
    if (settings.ipv6Settings) count += settings.ipv6Settings->includedRoutes.size() + settings.ipv6Settings->excludedRoutes.size();
    return count;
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

Result<int> v6Prefix(int prefix) {
    if (prefix < 0 || prefix > 128) return badMask(std::to_string(prefix));
    return prefix;
}

// A route in the settings, as destination and prefix.
struct Network {
    IpAddress address;
    int prefix = 0;
};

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

// The two halves that together cover a family's whole space: 0/1 and 128/1, ::/1 and 8000::/1.
std::vector<Network> halves(int family) {
    IpAddress low;
    low.family = family;
    IpAddress high = low;
    high.bytes[0] = 0x80;
    return {{low, 1}, {high, 1}};
}

class Planner {
public:
    Planner(int tunnelIndex, const PathLookup& lookup) : tunnelIndex_(tunnelIndex), lookup_(lookup) {}

    // Through the path the destination had before the tunnel; nothing when it had none, or, with
    // `onlyBehindGateway`, when it was on a local link.
    Result<void> outside(const Network& network, bool onlyBehindGateway) {
        auto path = lookup_(network.address);
        if (!path) return path.failure();
        if (!*path || (onlyBehindGateway && !(*path)->gateway)) return {};
        plan_.routes.push_back({network.address, network.prefix, (*path)->gateway, (*path)->interfaceIndex});
        return {};
    }

    void inside(const Network& network) {
        if (network.prefix == 0) {
            plan_.redirectsAll = true;
            for (const Network& half : halves(network.address.family)) inside(half);
            return;
        }
        tunnelRoutes_.push_back({network.address, network.prefix, std::nullopt, tunnelIndex_});
    }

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
        for (const auto& route : settings.excludedRoutes) {
            auto excluded = network(route);
            if (!excluded) return excluded.failure();
            if (auto done = outside(*excluded, false); !done) return done;
        }
        for (const auto& route : settings.includedRoutes) {
            auto included = network(route);
            if (!included) return included.failure();
            inside(*included);
        }
        return {};
    }

    TunnelPlan finish() && {
        plan_.routes.insert(plan_.routes.end(), tunnelRoutes_.begin(), tunnelRoutes_.end());
        return std::move(plan_);
    }

private:
    int tunnelIndex_;
    const PathLookup& lookup_;
    TunnelPlan plan_;
    std::vector<Route> tunnelRoutes_;
};

Result<int> maskPrefix(std::string mask) { return v4Prefix(mask); }
Result<int> lengthPrefix(int length) { return v6Prefix(length); }

}  // namespace

Result<TunnelPlan> planTunnel(const PacketTunnelNetworkSettings& settings, int tunnelIndex, const PathLookup& lookup) {
    // Before any lookup: each costs a request to the kernel.
    if (const std::size_t count = routeCount(settings); count > kMaxTunnelRoutes) return tooManyRoutes(count);
    Planner planner(tunnelIndex, lookup);
    // The server's host route comes first: once the tunnel's routes are in, the lookup for it would
    // no longer show the way it had before, and its packets must never enter the tunnel.
    if (!settings.tunnelRemoteAddress.empty()) {
        const auto server = parseIpAddress(settings.tunnelRemoteAddress);
        if (!server) return badAddress(settings.tunnelRemoteAddress);
        // A server on the local link needs nothing: the link's own route outranks the tunnel's.
        if (auto done = planner.outside({*server, server->maximumPrefix()}, true); !done) return done.failure();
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
    return std::move(planner).finish();
}

}  // namespace quorvi::tunnel
