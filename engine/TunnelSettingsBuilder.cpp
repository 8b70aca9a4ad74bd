#include "engine/TunnelSettingsBuilder.h"

#include <cstdio>
#include <optional>

#include "engine/LibraryText.h"

namespace quorvi {
namespace {

constexpr const char* kFullTunnelScope = "IPv4 and IPv6 traffic through VPN";
constexpr const char* kIPv4TunnelScope = "IPv4 traffic through VPN";
constexpr const char* kIPv6TunnelScope = "IPv6 traffic through VPN";
constexpr const char* kServerRoutesScope = "Only server-defined routes use this VPN";
// After one of the above, for a redirect of a family that the tunnel does not carry.
constexpr const char* kIPv4BlockedScope = "; IPv4 blocked";
constexpr const char* kIPv6BlockedScope = "; IPv6 blocked";
constexpr const char* kBothBlockedScope = "; IPv4 and IPv6 blocked";

// The IPv4 subnet mask of a prefix length, "255.255.255.0" for 24; nothing outside 0 to 32.
std::optional<std::string> subnetMask(int prefixLength) {
    if (prefixLength < 0 || prefixLength > 32) return std::nullopt;
    const std::uint32_t mask = prefixLength == 0 ? 0 : ~std::uint32_t{0} << (32 - prefixLength);
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", mask >> 24, (mask >> 16) & 0xFF, (mask >> 8) & 0xFF, mask & 0xFF);
    return std::string(text);
}

// The DNS ports the provider's settings can express: they carry addresses only.
bool standardDnsPort(unsigned int port) { return port == 0 || port == 53; }

// Adds a route to the list of its family.
bool addTo(const std::string& address, int prefixLength, bool ipv6, std::vector<IPv4Route>& v4,
           std::vector<IPv6Route>& v6) {
    if (ipv6) {
        v6.push_back(IPv6Route{utf8OrEmpty(address), prefixLength});
        return true;
    }
    const auto mask = subnetMask(prefixLength);
    if (!mask) return false;
    v4.push_back(IPv4Route{utf8OrEmpty(address), *mask});
    return true;
}

// The settings of one family. A family the tunnel carries gets its addresses and routes, the
// default route among them when all of its traffic is redirected. One it does not carry gets no
// address, and what it was asked to route becomes refused routes: without them that traffic
// would take the machine's own way out, in the clear, where the tunnel was to keep it.
template <typename Settings, typename Route, typename Prefix>
std::optional<Settings> familySettings(bool carried, const std::vector<std::string>& addresses,
                                       const std::vector<Prefix>& prefixes, std::vector<Route> included,
                                       const std::vector<Route>& excluded, bool redirected) {
    if (redirected) included.push_back(Route::defaultRoute());
    if (carried) return Settings{addresses, prefixes, std::move(included), excluded};
    if (included.empty()) return std::nullopt;
    return Settings{{}, {}, {}, excluded, std::move(included)};
}

}  // namespace

void TunnelSettingsBuilder::reset() {
    std::string remote = std::move(remote_);
    *this = TunnelSettingsBuilder{};
    remote_ = std::move(remote);
}

void TunnelSettingsBuilder::setRemoteAddress(const std::string& address) { remote_ = utf8OrEmpty(address); }

bool TunnelSettingsBuilder::addAddress(const std::string& address, int prefixLength, bool ipv6) {
    if (ipv6) {
        v6Addresses_.push_back(utf8OrEmpty(address));
        v6Prefixes_.push_back(prefixLength);
        return true;
    }
    const auto mask = subnetMask(prefixLength);
    if (!mask) return false;
    v4Addresses_.push_back(utf8OrEmpty(address));
    v4Masks_.push_back(*mask);
    return true;
}

void TunnelSettingsBuilder::routeAllTraffic(bool ipv4, bool ipv6) {
    full4_ = ipv4;
    full6_ = ipv6;
}

void TunnelSettingsBuilder::blockFamily(bool ipv6) { (ipv6 ? blocked6_ : blocked4_) = true; }

bool TunnelSettingsBuilder::addRoute(const std::string& address, int prefixLength, bool ipv6) {
    return addTo(address, prefixLength, ipv6, v4Routes_, v6Routes_);
}

bool TunnelSettingsBuilder::excludeRoute(const std::string& address, int prefixLength, bool ipv6) {
    return addTo(address, prefixLength, ipv6, v4Excluded_, v6Excluded_);
}

bool TunnelSettingsBuilder::setDnsOptions(const ovpn::DnsOptions& options) {
    for (const ovpn::DnsServer& server : options.servers) {
        for (const ovpn::DnsAddress& address : server.addresses) {
            if (!standardDnsPort(address.port)) return false;
            dns_.push_back(utf8OrEmpty(address.address));
        }
        for (const std::string& domain : server.domains) domains_.push_back(utf8OrEmpty(domain));
    }
    for (const std::string& domain : options.searchDomains) domains_.push_back(utf8OrEmpty(domain));
    return true;
}

PacketTunnelNetworkSettings TunnelSettingsBuilder::networkSettings() const {
    PacketTunnelNetworkSettings settings;
    settings.tunnelRemoteAddress = remote_;
    settings.mtu = mtu_;
    // The default routes go into the settings only, never into the description.
    settings.ipv4Settings =
        familySettings<IPv4Settings>(carriesIPv4(), v4Addresses_, v4Masks_, v4Routes_, v4Excluded_, full4_);
    settings.ipv6Settings =
        familySettings<IPv6Settings>(carriesIPv6(), v6Addresses_, v6Prefixes_, v6Routes_, v6Excluded_, full6_);
    if (!dns_.empty()) {
        // One empty match domain sends every query to the tunnel's servers: so in a full tunnel,
        // and in a split one whose server named no domains.
        const bool allDomains = full4_ || full6_ || domains_.empty();
        settings.dnsSettings = DNSSettings{dns_, domains_, allDomains ? std::vector<std::string>{""} : domains_};
    }
    return settings;
}

std::string TunnelSettingsBuilder::tunnelAddress() const {
    return carriesIPv4() ? v4Addresses_.front() : carriesIPv6() ? v6Addresses_.front() : "";
}

std::string TunnelSettingsBuilder::routeScope() const {
    const bool all4 = full4_ && carriesIPv4();
    const bool all6 = full6_ && carriesIPv6();
    if (all4 && all6) return kFullTunnelScope;
    const bool blocked4 = full4_ && !all4;
    const bool blocked6 = full6_ && !all6;
    // An IPv6 redirect alone stays "server-defined routes": only beside a blocked IPv4 redirect
    // does the text name it.
    std::string scope = all4 ? kIPv4TunnelScope : all6 && blocked4 ? kIPv6TunnelScope : kServerRoutesScope;
    if (blocked4 || blocked6) scope += blocked4 && blocked6 ? kBothBlockedScope : blocked4 ? kIPv4BlockedScope : kIPv6BlockedScope;
    return scope;
}

}  // namespace quorvi
