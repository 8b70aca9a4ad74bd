// The options a server pushes (and the few a profile may set for itself: routes, redirects and
// DNS), as typed values. `applyOption` reads one option at a time, so a push reply and a profile
// go through the same checks. Plain functions and values; the session driver's thread owns them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ovpn/DnsOptions.h"
#include "ovpn/ProfileParser.h"

namespace ovpn::negotiation {

enum class Topology { net30, p2p, subnet };

// The flags of redirect-gateway and redirect-private; also what the tunnel builder's
// reroute_gw receives.
namespace RedirectFlag {
inline constexpr unsigned def1 = 1u << 0;
inline constexpr unsigned ipv6 = 1u << 1;
inline constexpr unsigned notIpv4 = 1u << 2;  // "!ipv4"
inline constexpr unsigned local = 1u << 3;
inline constexpr unsigned autoLocal = 1u << 4;
inline constexpr unsigned bypassDhcp = 1u << 5;
inline constexpr unsigned bypassDns = 1u << 6;
inline constexpr unsigned blockLocal = 1u << 7;
}  // namespace RedirectFlag

inline constexpr std::string_view kNetGateway = "net_gateway";
inline constexpr std::string_view kVpnGateway = "vpn_gateway";
inline constexpr std::string_view kRemoteHost = "remote_host";

struct Route {
    std::string network;  // an address of the route's family, or "remote_host" (the server connected to)
    int prefix = 32;
    std::string gateway;  // an address, "vpn_gateway", "net_gateway", or empty for the tunnel's gateway
    int metric = -1;      // -1: none given
    bool ipv6 = false;
};

struct Ipv4Interface {
    std::string local;
    std::string second;  // the netmask with topology subnet, the peer's address with net30 and p2p
};

struct Ipv6Interface {
    std::string local;
    int prefix = 64;
    std::string remote;  // empty when not given
};

// The `dns` option family: servers keyed by their number (lower first), then search domains.
struct DnsFamily {
    std::map<int, DnsServer> servers;
    std::vector<std::string> searchDomains;
    bool empty() const { return servers.empty() && searchDomains.empty(); }
};

// dhcp-option DNS, DNS6, DOMAIN, DOMAIN-SEARCH and ADAPTER_DOMAIN_SUFFIX.
struct DhcpDns {
    std::vector<std::string> servers;
    std::vector<std::string> domains;  // DOMAIN and ADAPTER_DOMAIN_SUFFIX
    std::vector<std::string> searchDomains;
};

struct PushedOptions {
    std::optional<Ipv4Interface> ifconfig;
    std::optional<Ipv6Interface> ifconfigIpv6;
    std::optional<Topology> topology;  // net30 when the server says nothing
    std::string routeGateway;          // an address or "dhcp"; empty when not pushed
    std::vector<Route> routes;         // route and route-ipv6, in the order received
    std::optional<unsigned> redirectGateway;  // RedirectFlag bits
    std::optional<unsigned> redirectPrivate;
    DhcpDns dhcpDns;
    DnsFamily dns;
    std::optional<int> tunMtu;
    std::optional<std::uint32_t> peerId;
    std::string cipher, auth;
    std::optional<int> ping, pingRestart;
    std::optional<std::string> authToken;      // a secret: never in a log line or an error text
    std::optional<std::string> authTokenUser;  // decoded from the base64 the server sends
    bool keyDerivationTlsEkm = false;          // key-derivation tls-ekm or protocol-flags tls-ekm
    bool ccExit = false;                       // protocol-flags cc-exit
    bool dynamicTlsCrypt = false;              // protocol-flags dyn-tls-crypt
    std::optional<int> explicitExitNotify;
    std::optional<std::string> compress;  // its argument, empty when none (compression framing only)
    std::optional<std::string> compLzo;   // its argument, empty when none
    std::size_t ignoredOptions = 0;       // options the client does not use
};

enum class OptionOutcome { applied, ignored, malformed };

// Reads one option into `options`; a later option of the same name replaces a single value and
// adds to a list. `malformed` for an option the client uses whose arguments it cannot read.
OptionOutcome applyOption(PushedOptions& options, const ProfileOption& option);

}  // namespace ovpn::negotiation
