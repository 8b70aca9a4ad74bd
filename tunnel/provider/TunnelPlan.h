// What the tunnel's network settings become on this machine, worked out before anything is
// changed: the addresses of the TUN link and every route to add, in the order they are added.
// The routes that keep traffic out of the tunnel (the server's host route, the excluded routes)
// follow the path each destination had before the tunnel, which the caller looks up; a default
// route of the tunnel becomes two halves that outrank the user's default route without touching
// it. A plain function: the lookup is the only thing it asks of the system.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "system/Result.h"
#include "system/TunnelNetworkSettings.h"
#include "tunnel/provider/IpAddress.h"

namespace quorvi::tunnel {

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
    bool operator==(const Route&) const = default;
};

// How the system reaches an address: through a gateway or directly on a link.
struct Path {
    std::optional<IpAddress> gateway;
    int interfaceIndex = 0;
};
// The path to an address as the system has it now; nothing when it has none, or the address is
// the machine's own.
using PathLookup = std::function<Result<std::optional<Path>>(const IpAddress&)>;

struct TunnelPlan {
    std::vector<AddressAssignment> addresses;
    std::vector<Route> routes;
    // The tunnel takes all traffic of a family ("redirect-gateway"), so it takes all DNS too.
    bool redirectsAll = false;
};

inline constexpr const char* kTunnelSettingsDomain = "com.quorvi.vpn.tunnel.settings";

// The most routes (included and excluded, both families) one tunnel's settings may ask for. Real
// deployments push tens, large split tunnels a few hundred; the bound keeps what one apply costs
// (a route lookup or change each, and the state file recording them) to well under a second.
inline constexpr std::size_t kMaxTunnelRoutes = 4096;

Result<TunnelPlan> planTunnel(const PacketTunnelNetworkSettings& settings, int tunnelIndex, const PathLookup& lookup);

}  // namespace quorvi::tunnel
