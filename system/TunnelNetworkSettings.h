// The network settings a packet-tunnel provider applies for its tunnel: the server's address,
// the MTU, the tunnel's IPv4 and IPv6 addresses with the routes it includes, excludes and refuses,
// and the DNS servers with the domains they serve. Plain records; the engine builds them and the
// provider applies them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvi {

struct IPv4Route {
    std::string destinationAddress;
    std::string subnetMask;  // dotted decimal, "255.255.255.0"

    // All IPv4 traffic.
    static IPv4Route defaultRoute() { return {"0.0.0.0", "0.0.0.0"}; }
    bool operator==(const IPv4Route&) const = default;
};

struct IPv6Route {
    std::string destinationAddress;
    int networkPrefixLength = 0;

    // All IPv6 traffic.
    static IPv6Route defaultRoute() { return {"::", 0}; }
    bool operator==(const IPv6Route&) const = default;
};

struct IPv4Settings {
    std::vector<std::string> addresses;
    std::vector<std::string> subnetMasks;  // one per address
    std::vector<IPv4Route> includedRoutes;
    std::vector<IPv4Route> excludedRoutes;
    // Traffic the tunnel was asked to take but does not carry (it has no address of the family,
    // or the profile blocks the family): answered on this machine with "no route", so that it
    // never leaves outside the tunnel either.
    std::vector<IPv4Route> refusedRoutes = {};
    bool operator==(const IPv4Settings&) const = default;
};

struct IPv6Settings {
    std::vector<std::string> addresses;
    std::vector<int> networkPrefixLengths;  // one per address
    std::vector<IPv6Route> includedRoutes;
    std::vector<IPv6Route> excludedRoutes;
    std::vector<IPv6Route> refusedRoutes = {};  // as in IPv4Settings
    bool operator==(const IPv6Settings&) const = default;
};

struct DNSSettings {
    std::vector<std::string> servers;
    std::vector<std::string> searchDomains;
    // Queries for these domains go to the servers; one empty domain means every query.
    std::vector<std::string> matchDomains;
    bool operator==(const DNSSettings&) const = default;
};

struct PacketTunnelNetworkSettings {
    std::string tunnelRemoteAddress;
    std::int64_t mtu = 0;
    std::optional<IPv4Settings> ipv4Settings;
    std::optional<IPv6Settings> ipv6Settings;
    std::optional<DNSSettings> dnsSettings;
    bool operator==(const PacketTunnelNetworkSettings&) const = default;
};

}  // namespace quorvi
