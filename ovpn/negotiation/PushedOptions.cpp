/*
 * Reads one option, from a push reply or a profile, into the typed fields of PushedOptions.
 * applyOption looks the option's name up in a table of readers that is built once, on first use.
 * Each reader checks its arguments with the address and number helpers, then either replaces a
 * single value or appends to a list, and reports applied, ignored or malformed. Every reader
 * checks its arguments before it stores anything, so a malformed option leaves `options` as it
 * was. Unknown names, inline blocks and readers that answer ignored all raise ignoredOptions.
 */
#include "ovpn/negotiation/PushedOptions.h"

#include <algorithm>
#include <array>
#include <functional>
#include <utility>

#include "ovpn/negotiation/AddressText.h"
#include "ovpn/negotiation/Base64.h"

namespace ovpn::negotiation {
namespace {

using Args = std::vector<std::string>;
// Upper bound for ping and ping-restart, in seconds: 2^24, which is 16777216.
constexpr int kMaxSeconds = 1 << 24;
constexpr std::size_t kMaxDnsAddresses = 8;  // per dns server, as the option's documentation says

// The gateway keywords are accepted for either family. A literal address must match the route's
// family, so an IPv6 address given as an IPv4 route's gateway fails.
bool isAddressOrKeyword(std::string_view text, bool ipv6) {
    return text == kVpnGateway || text == kNetGateway || (ipv6 ? isIpv6Address(text) : isIpv4Address(text));
}

// "default" in a route's netmask, gateway or metric position keeps the default value.
bool isDefault(const Args& args, std::size_t i) { return args.size() <= i || args[i] == "default"; }

// The optional gateway and metric that follow a route's network, from args[at] on.
bool readGatewayAndMetric(const Args& args, std::size_t at, Route& route) {
    // route.ipv6 must be set before this call, because it picks which address family the gateway
    // is checked against. ipv6Route sets it in its initializer for that reason.
    if (!isDefault(args, at)) {
        if (!isAddressOrKeyword(args[at], route.ipv6)) return false;
        route.gateway = args[at];
    }
    if (!isDefault(args, at + 1)) {
        // The metric may run from 0 to 65025. For example, "100" gives 100, while "70000" makes
        // the whole route malformed.
        const auto metric = decimalInRange(args[at + 1], 0, 255 * 255);
        if (!metric) return false;
        route.metric = *metric;
    }
    // When both positions are missing or "default", the gateway stays empty and the metric stays
    // -1.
    return true;
}

// route network [netmask [gateway [metric]]]
std::optional<Route> ipv4Route(const Args& args) {
    // Takes at most four arguments: network, netmask, gateway and metric. An empty list, or a
    // fifth argument, rejects the route.
    if (args.empty() || args.size() > 4) return std::nullopt;
    Route route;
    route.network = args[0];
    // "remote_host" is kept as the literal keyword. describeTunnel later swaps in the server's
    // address.
    if (route.network != kRemoteHost && !isIpv4Address(route.network)) return std::nullopt;
    if (!isDefault(args, 1)) {
        // A netmask that netmaskPrefix rejects makes the route malformed. With no netmask, the
        // prefix keeps its default of 32, which is a host route.
        const auto prefix = netmaskPrefix(args[1]);
        if (!prefix) return std::nullopt;
        route.prefix = *prefix;
    }
    if (!readGatewayAndMetric(args, 2, route)) return std::nullopt;
    return route;
}

// "address/prefix", or a bare address as a host
std::optional<std::pair<std::string, int>> ipv6Network(std::string_view text) {
    // With no slash, find returns npos and substr(0, npos) takes the whole text. So "fd00::1"
    // gives ("fd00::1", 128) and "fd00::/64" gives ("fd00::", 64).
    const std::size_t slash = text.find('/');
    const std::string_view address = text.substr(0, slash);
    if (!isIpv6Address(address)) return std::nullopt;
    if (slash == std::string_view::npos) return std::pair(std::string(address), 128);
    const auto prefix = decimalInRange(text.substr(slash + 1), 0, 128);
    if (!prefix) return std::nullopt;
    return std::pair(std::string(address), *prefix);
}

// route-ipv6 network/prefix [gateway [metric]]
std::optional<Route> ipv6Route(const Args& args) {
    // Takes at most three arguments, because an IPv6 route carries its prefix inside the network
    // and has no netmask position.
    if (args.empty() || args.size() > 3) return std::nullopt;
    const auto network = ipv6Network(args[0]);
    if (!network) return std::nullopt;
    // The gateway starts empty and the metric at -1. ipv6 is true before readGatewayAndMetric
    // runs, so the gateway is checked as an IPv6 address.
    Route route{network->first, network->second, {}, -1, true};
    if (!readGatewayAndMetric(args, 1, route)) return std::nullopt;
    return route;
}

// Flags are ORed together. For example, "def1 bypass-dhcp" gives 1|32 = 33, and a repeated word
// changes nothing. Any word not in the table rejects the whole list. An empty list gives 0, which
// is still stored as a present value.
std::optional<unsigned> redirectFlags(const Args& args) {
    static constexpr std::array<std::pair<std::string_view, unsigned>, 8> kFlags = {{
        {"def1", RedirectFlag::def1},
        {"ipv6", RedirectFlag::ipv6},
        {"!ipv4", RedirectFlag::notIpv4},
        {"local", RedirectFlag::local},
        {"autolocal", RedirectFlag::autoLocal},
        {"bypass-dhcp", RedirectFlag::bypassDhcp},
        {"bypass-dns", RedirectFlag::bypassDns},
        {"block-local", RedirectFlag::blockLocal},
    }};
    unsigned flags = 0;
    for (const auto& arg : args) {
        const auto* found = std::find_if(kFlags.begin(), kFlags.end(), [&](const auto& f) { return f.first == arg; });
        if (found == kFlags.end()) return std::nullopt;
        flags |= found->second;
    }
    return flags;
}

// The type is checked before the argument count, so unused types such as WINS are ignored whatever
// follows them. The two types this code uses need exactly one non-empty value.
OptionOutcome dhcpOption(DhcpDns& dns, const Args& args) {
    if (args.empty()) return OptionOutcome::malformed;
    const std::string_view type = args[0];
    const bool address = type == "DNS" || type == "DNS6";
    const bool domain = type == "DOMAIN" || type == "ADAPTER_DOMAIN_SUFFIX" || type == "DOMAIN-SEARCH";
    if (!address && !domain) return OptionOutcome::ignored;  // WINS, NTP, NBT and the like have no use here
    if (args.size() != 2 || args[1].empty()) return OptionOutcome::malformed;
    if (address) {
        // DNS and DNS6 each accept an address of either family, and servers keep the order in
        // which they were received.
        if (!isIpv4Address(args[1]) && !isIpv6Address(args[1])) return OptionOutcome::malformed;
        dns.servers.push_back(args[1]);
    } else {
        (type == "DOMAIN-SEARCH" ? dns.searchDomains : dns.domains).push_back(args[1]);
    }
    return OptionOutcome::applied;
}

// "a.b.c.d", "a.b.c.d:port", "v6", "[v6]:port"
std::optional<DnsAddress> dnsAddress(std::string_view text) {
    std::string_view host = text;
    std::string_view port;
    if (text.starts_with('[')) {
        const std::size_t close = text.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = text.substr(1, close - 1);
        const std::string_view rest = text.substr(close + 1);
        // Whatever follows ']' must be empty, or a ':' followed by a non-empty port. "[fd00::1]:"
        // is rejected.
        if (!rest.empty() && (!rest.starts_with(':') || (port = rest.substr(1)).empty())) return std::nullopt;
        if (!isIpv6Address(host)) return std::nullopt;
    } else if (const std::size_t colon = text.find(':'); colon != std::string_view::npos &&
                                                         text.find(':', colon + 1) == std::string_view::npos) {
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
        if (!isIpv4Address(host)) return std::nullopt;
    } else if (!isIpv4Address(host) && !isIpv6Address(host)) {
        return std::nullopt;
    }
    // A port of 0 means none was given. A port that is given must be between 1 and 65535.
    DnsAddress address{std::string(host), 0};
    if (!port.empty()) {
        const auto number = decimalInRange(port, 1, 65535);
        if (!number) return std::nullopt;
        address.port = static_cast<unsigned>(*number);
    }
    return address;
}

// dns search-domains D...; dns server N address A...; dns server N resolve-domains D...;
// dns server N dnssec|transport|sni X (accepted, with no use here)
OptionOutcome dnsOption(DnsFamily& dns, const Args& args) {
    // search-domains needs at least one domain, and each such line adds to the list.
    if (args.size() >= 2 && args[0] == "search-domains") {
        dns.searchDomains.insert(dns.searchDomains.end(), args.begin() + 1, args.end());
        return OptionOutcome::applied;
    }
    // Every server form needs a number, a keyword and at least one value.
    if (args.size() < 4 || args[0] != "server") return OptionOutcome::malformed;
    // The server number runs from -128 to 127 and is the key in a std::map, so servers come out in
    // ascending order.
    const auto number = decimalInRange(args[1], -128, 127);
    if (!number) return OptionOutcome::malformed;
    const std::string_view what = args[2];
    if (what == "address") {
        // Every address is parsed into a local vector before anything is stored. One bad address
        // therefore keeps the server's earlier addresses, and a good line replaces them rather
        // than adding to them.
        if (args.size() - 3 > kMaxDnsAddresses) return OptionOutcome::malformed;
        std::vector<DnsAddress> addresses;
        for (std::size_t i = 3; i < args.size(); ++i) {
            auto address = dnsAddress(args[i]);
            if (!address) return OptionOutcome::malformed;
            addresses.push_back(std::move(*address));
        }
        dns.servers[*number].addresses = std::move(addresses);
        return OptionOutcome::applied;
    }
    if (what == "resolve-domains") {
        // operator[] creates the server when its number is new. The domain list is replaced, not
        // extended.
        dns.servers[*number].domains.assign(args.begin() + 3, args.end());
        return OptionOutcome::applied;
    }
    // dnssec, transport and sni need exactly one value and are then ignored. Any other keyword or
    // argument count is malformed.
    if ((what == "dnssec" || what == "transport" || what == "sni") && args.size() == 4) return OptionOutcome::ignored;
    return OptionOutcome::malformed;
}

// An empty value stands for an argument that could not be read. In that case the field keeps its
// earlier value and the outcome is malformed.
template <typename T>
OptionOutcome assign(std::optional<T>& field, std::optional<T> value) {
    if (!value) return OptionOutcome::malformed;
    field = std::move(value);
    return OptionOutcome::applied;
}

// Requires exactly one argument; decimalInRange then decides the range.
std::optional<int> singleNumber(const Args& args, int low, int high) {
    if (args.size() != 1) return std::nullopt;
    return decimalInRange(args[0], low, high);
}

// The value must be exactly one non-empty argument, and a later one replaces it.
OptionOutcome singleText(std::string& field, const Args& args) {
    if (args.size() != 1 || args[0].empty()) return OptionOutcome::malformed;
    field = args[0];
    return OptionOutcome::applied;
}

OptionOutcome ifconfig(PushedOptions& options, const Args& args) {
    // Both arguments must be IPv4 addresses. Whether the second is read as a netmask or as a peer
    // address depends on topology, and that happens in addAddresses.
    if (args.size() != 2 || !isIpv4Address(args[0]) || !isIpv4Address(args[1])) return OptionOutcome::malformed;
    options.ifconfig = Ipv4Interface{args[0], args[1]};
    return OptionOutcome::applied;
}

OptionOutcome ifconfigIpv6(PushedOptions& options, const Args& args) {
    if (args.empty() || args.size() > 2) return OptionOutcome::malformed;
    const auto local = ipv6Network(args[0]);
    // ipv6Network would accept a bare address as /128, so the explicit check for '/' is what makes
    // the local address need a prefix.
    if (!local || args[0].find('/') == std::string::npos) return OptionOutcome::malformed;
    if (args.size() == 2 && !isIpv6Address(args[1])) return OptionOutcome::malformed;
    // The remote address is optional and is stored as an empty string when absent.
    options.ifconfigIpv6 = Ipv6Interface{local->first, local->second, args.size() == 2 ? args[1] : std::string()};
    return OptionOutcome::applied;
}

OptionOutcome topology(PushedOptions& options, const Args& args) {
    if (args.size() != 1) return OptionOutcome::malformed;
    if (args[0] == "net30") options.topology = Topology::net30;
    else if (args[0] == "p2p") options.topology = Topology::p2p;
    else if (args[0] == "subnet") options.topology = Topology::subnet;
    else return OptionOutcome::malformed;
    return OptionOutcome::applied;
}

// This reader never answers malformed, and unknown flags are skipped. It only ever sets flags to
// true, so a tls-ekm set by key-derivation survives.
OptionOutcome protocolFlags(PushedOptions& options, const Args& args) {
    for (const auto& flag : args) {
        // Flags of later servers the client does not speak are left alone: the server only
        // sends what the client's IV_PROTO announced.
        if (flag == "cc-exit") options.ccExit = true;
        else if (flag == "tls-ekm") options.keyDerivationTlsEkm = true;
        else if (flag == "dyn-tls-crypt") options.dynamicTlsCrypt = true;
    }
    return OptionOutcome::applied;
}

// Takes zero or one argument. No argument stores an empty string, so the option's presence is
// still recorded: "compress" gives "" and "compress lz4-v2" gives "lz4-v2".
OptionOutcome optionalArgument(std::optional<std::string>& field, const Args& args) {
    if (args.size() > 1) return OptionOutcome::malformed;
    field = args.empty() ? std::string() : args[0];
    return OptionOutcome::applied;
}

using Reader = std::function<OptionOutcome(PushedOptions&, const Args&)>;

// The function-local static is initialized once, on the first call. The std::less<> comparator
// lets find look up keys without building a std::string.
const std::map<std::string, Reader, std::less<>>& readers() {
    static const std::map<std::string, Reader, std::less<>> table = {
        {"ifconfig", ifconfig},
        {"ifconfig-ipv6", ifconfigIpv6},
        {"topology", topology},
        {"route", [](PushedOptions& o, const Args& a) {
             auto route = ipv4Route(a);
             if (!route) return OptionOutcome::malformed;
             o.routes.push_back(std::move(*route));
             return OptionOutcome::applied;
         }},
        {"route-ipv6", [](PushedOptions& o, const Args& a) {
             auto route = ipv6Route(a);
             if (!route) return OptionOutcome::malformed;
             o.routes.push_back(std::move(*route));
             return OptionOutcome::applied;
         }},
        {"route-gateway", [](PushedOptions& o, const Args& a) {
             // Accepts only the word "dhcp" or an IPv4 address. addAddresses uses the value only
             // when it is an address.
             if (a.size() != 1 || (a[0] != "dhcp" && !isIpv4Address(a[0]))) return OptionOutcome::malformed;
             o.routeGateway = a[0];
             return OptionOutcome::applied;
         }},
        {"redirect-gateway", [](PushedOptions& o, const Args& a) { return assign(o.redirectGateway, redirectFlags(a)); }},
        {"redirect-private", [](PushedOptions& o, const Args& a) { return assign(o.redirectPrivate, redirectFlags(a)); }},
        {"dhcp-option", [](PushedOptions& o, const Args& a) { return dhcpOption(o.dhcpDns, a); }},
        {"dns", [](PushedOptions& o, const Args& a) { return dnsOption(o.dns, a); }},
        {"tun-mtu", [](PushedOptions& o, const Args& a) { return assign(o.tunMtu, singleNumber(a, 68, 65535)); }},
        {"peer-id", [](PushedOptions& o, const Args& a) {
             // The peer id runs from 0 to 0xFFFFFF. An argument that cannot be read passes through
             // as nullopt, which assign reports as malformed.
             const auto id = singleNumber(a, 0, 0xFFFFFF);
             return assign(o.peerId, id ? std::optional<std::uint32_t>(*id) : std::nullopt);
         }},
        {"cipher", [](PushedOptions& o, const Args& a) { return singleText(o.cipher, a); }},
        {"auth", [](PushedOptions& o, const Args& a) { return singleText(o.auth, a); }},
        {"ping", [](PushedOptions& o, const Args& a) { return assign(o.ping, singleNumber(a, 0, kMaxSeconds)); }},
        {"ping-restart", [](PushedOptions& o, const Args& a) {
             return assign(o.pingRestart, singleNumber(a, 0, kMaxSeconds));
         }},
        {"auth-token", [](PushedOptions& o, const Args& a) {
             // The token is stored exactly as received; only an empty or missing argument is
             // refused.
             if (a.size() != 1 || a[0].empty()) return OptionOutcome::malformed;
             o.authToken = a[0];
             return OptionOutcome::applied;
         }},
        {"auth-token-user", [](PushedOptions& o, const Args& a) {
             // A wrong argument count, or text that decodeBase64 returns nothing for, is
             // malformed.
             return assign(o.authTokenUser, a.size() == 1 ? decodeBase64(a[0]) : std::nullopt);
         }},
        {"key-derivation", [](PushedOptions& o, const Args& a) {
             if (a.size() != 1) return OptionOutcome::malformed;
             // A key-derivation method other than tls-ekm is ignored rather than malformed, and
             // keyDerivationTlsEkm keeps its value.
             if (a[0] != "tls-ekm") return OptionOutcome::ignored;
             o.keyDerivationTlsEkm = true;
             return OptionOutcome::applied;
         }},
        {"protocol-flags", protocolFlags},
        {"explicit-exit-notify", [](PushedOptions& o, const Args& a) {
             // With no argument the value is 1; otherwise it is a single number from 0 to 255.
             return assign(o.explicitExitNotify, a.empty() ? std::optional<int>(1) : singleNumber(a, 0, 255));
         }},
        {"compress", [](PushedOptions& o, const Args& a) { return optionalArgument(o.compress, a); }},
        {"comp-lzo", [](PushedOptions& o, const Args& a) { return optionalArgument(o.compLzo, a); }},
    };
    return table;
}

}  // namespace

// The counter rises only for ignored outcomes; applied and malformed leave it alone.
OptionOutcome applyOption(PushedOptions& options, const ProfileOption& option) {
    const auto& table = readers();
    const auto reader = table.find(option.name);
    OptionOutcome outcome = OptionOutcome::ignored;
    // An option written as an inline block never reaches a reader, even when its name is in the
    // table.
    if (reader != table.end() && !option.inlineBlock) outcome = reader->second(options, option.args);
    if (outcome == OptionOutcome::ignored) ++options.ignoredOptions;
    return outcome;
}

}  // namespace ovpn::negotiation
