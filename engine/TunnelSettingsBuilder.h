// The tunnel that the library describes through its tunnel-builder calls, collected as a value:
// addresses, routes, DNS servers and domains, the MTU, the server's address, the requests to
// route all traffic of a family and to block a family, and the provider's network settings built
// from them. A family the tunnel does not carry (it has no address of it, or it is blocked) keeps
// what its routes and redirect ask for out of the tunnel and off the network alike: they become
// refused routes. Building the settings leaves the description as it was, so they come out the
// same however often they are built. Texts from the library are UTF-8; one that is not is taken
// as the empty text.
//
// Thread: owned by the session's `Client` and used only on the session thread, between the
// library's `tun_builder_new` and its establish call.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ovpn/DnsOptions.h"
#include "system/TunnelNetworkSettings.h"

namespace quorvi {

inline constexpr std::int64_t kDefaultTunnelMtu = 1500;

class TunnelSettingsBuilder {
public:
    // Starts a new description; the server's address stays.
    void reset();
    void setRemoteAddress(const std::string& address);
    // False for an IPv4 prefix length outside 0 to 32, which nothing is added for.
    bool addAddress(const std::string& address, int prefixLength, bool ipv6);
    void routeAllTraffic(bool ipv4, bool ipv6);
    void blockFamily(bool ipv6);
    bool addRoute(const std::string& address, int prefixLength, bool ipv6);
    bool excludeRoute(const std::string& address, int prefixLength, bool ipv6);
    // False for a server on a port other than 0 or 53, which the settings cannot express; what
    // came before it stays (the library fails the whole tunnel anyway).
    bool setDnsOptions(const ovpn::DnsOptions& options);
    void setMtu(int mtu) { mtu_ = mtu; }

    PacketTunnelNetworkSettings networkSettings() const;
    std::int64_t mtu() const { return mtu_; }
    // The first IPv4 address, else the first IPv6 address, else empty: of the families the
    // tunnel carries.
    std::string tunnelAddress() const;
    // Which traffic the tunnel carries, as the statistics show it.
    std::string routeScope() const;

private:
    bool carriesIPv4() const { return !v4Addresses_.empty() && !blocked4_; }
    bool carriesIPv6() const { return !v6Addresses_.empty() && !blocked6_; }

    std::vector<std::string> v4Addresses_;
    std::vector<std::string> v4Masks_;  // one per address
    std::vector<std::string> v6Addresses_;
    std::vector<int> v6Prefixes_;  // one per address
    std::vector<IPv4Route> v4Routes_;
    std::vector<IPv4Route> v4Excluded_;
    std::vector<IPv6Route> v6Routes_;
    std::vector<IPv6Route> v6Excluded_;
    std::vector<std::string> dns_;
    std::vector<std::string> domains_;
    std::string remote_ = "127.0.0.1";
    std::int64_t mtu_ = kDefaultTunnelMtu;
    bool full4_ = false;
    bool full6_ = false;
    bool blocked4_ = false;
    bool blocked6_ = false;
};

}  // namespace quorvi
