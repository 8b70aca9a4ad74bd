#include "engine/Client.h"

#include <cstdint>
#include <cstdio>

#include "engine/LibraryText.h"
#include "engine/QVOpenVPN.h"

namespace quorvi {
namespace {

constexpr int kRoutedLayer = 3;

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

// Adds a route to the included or the excluded lists of its family.
bool addRoute(const std::string& address, int prefixLength, bool ipv6, std::vector<IPv4Route>& v4,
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

}  // namespace

Client::Client(std::weak_ptr<QVOpenVPN> owner, std::unique_ptr<ovpn::ClientAPI::Session> session)
    : OpenVPNClient(std::move(session)), owner_(std::move(owner)) {}

bool Client::tun_builder_new() {
    const auto owner = owner_.lock();
    if (!owner) return false;
    owner->resetBuilder();
    return true;
}

bool Client::tun_builder_set_layer(int layer) { return layer == kRoutedLayer; }

bool Client::tun_builder_set_remote_address(const std::string& address, bool) {
    const auto owner = owner_.lock();
    if (!owner) return false;
    owner->remote_ = utf8OrEmpty(address);
    return true;
}

bool Client::tun_builder_add_address(const std::string& address, int prefix_length, const std::string&, bool ipv6,
                                     bool) {
    const auto owner = owner_.lock();
    if (!owner) return false;
    if (ipv6) {
        owner->v6Addresses_.push_back(utf8OrEmpty(address));
        owner->v6Prefixes_.push_back(prefix_length);
        return true;
    }
    const auto mask = subnetMask(prefix_length);
    if (!mask) return false;
    owner->v4Addresses_.push_back(utf8OrEmpty(address));
    owner->v4Masks_.push_back(*mask);
    return true;
}

bool Client::tun_builder_reroute_gw(bool ipv4, bool ipv6, unsigned int) {
    const auto owner = owner_.lock();
    if (!owner) return false;
    owner->full4_ = ipv4;
    owner->full6_ = ipv6;
    return true;
}

bool Client::tun_builder_add_route(const std::string& address, int prefix_length, int, bool ipv6) {
    const auto owner = owner_.lock();
    return owner && addRoute(address, prefix_length, ipv6, owner->v4Routes_, owner->v6Routes_);
}

bool Client::tun_builder_exclude_route(const std::string& address, int prefix_length, int, bool ipv6) {
    const auto owner = owner_.lock();
    return owner && addRoute(address, prefix_length, ipv6, owner->v4Excluded_, owner->v6Excluded_);
}

bool Client::tun_builder_set_dns_options(const ovpn::DnsOptions& options) {
    const auto owner = owner_.lock();
    if (!owner) return false;
    for (const ovpn::DnsServer& server : options.servers) {
        for (const ovpn::DnsAddress& address : server.addresses) {
            // What was added before stays: the library fails the whole tunnel on a refusal.
            if (!standardDnsPort(address.port)) return false;
            owner->dns_.push_back(utf8OrEmpty(address.address));
        }
        for (const std::string& domain : server.domains) owner->domains_.push_back(utf8OrEmpty(domain));
    }
    for (const std::string& domain : options.searchDomains) owner->domains_.push_back(utf8OrEmpty(domain));
    return true;
}

bool Client::tun_builder_set_mtu(int mtu) {
    const auto owner = owner_.lock();
    if (!owner) return false;
    owner->mtu_ = mtu;
    return true;
}

bool Client::tun_builder_set_session_name(const std::string&) { return true; }

int Client::tun_builder_establish() {
    const auto owner = owner_.lock();
    return owner ? owner->establish() : -1;
}

// The tunnel belongs to the provider, which tears it down with the session.
bool Client::tun_builder_persist() { return false; }

void Client::tun_builder_teardown(bool) {
    if (const auto owner = owner_.lock()) owner->closePackets();
}

// Without the provider's protection the transport would follow the tunnel's routes into the
// tunnel itself: no provider, no socket.
bool Client::socket_protect(int socket, std::string, bool) {
    const auto owner = owner_.lock();
    if (!owner) return false;
    const auto provider = owner->provider_.lock();
    return provider && provider->protectSocket(socket);
}

bool Client::pause_on_connection_timeout() {
    const auto owner = owner_.lock();
    return owner && owner->reconnect();
}

void Client::event(const ovpn::ClientAPI::Event& event) {
    if (event.fatal) reportedFatalEvent_ = true;
    if (const auto owner = owner_.lock()) owner->handleEvent(utf8OrEmpty(event.name), event.error, event.fatal);
}

// The library's log lines are not kept: the activity log is the application's only log.
void Client::log(const ovpn::ClientAPI::LogInfo&) {}

void Client::external_pki_cert_request(ovpn::ClientAPI::ExternalPKICertRequest& request) {
    request.error = true;
    request.errorText = kExternalPKINotConfigured;
}

void Client::external_pki_sign_request(ovpn::ClientAPI::ExternalPKISignRequest& request) {
    request.error = true;
    request.errorText = kExternalPKINotConfigured;
}

}  // namespace quorvi
