/*
 * Adapts the library's client callbacks to one engine session. Tunnel-builder calls record their
 * settings in the client's own TunnelSettingsBuilder, and tun_builder_establish hands that builder
 * and the session loop to the owner. Each call that needs the engine first locks the weak owner
 * pointer; if the owner is gone, the call returns -1 or false, or does nothing. External PKI
 * requests are answered with an error.
 */
#include "engine/Client.h"

#include "engine/EngineLog.h"
#include "engine/LibraryText.h"

namespace quorvi {
namespace {

// Only layer 3 is accepted; any other layer, such as 2, makes tun_builder_set_layer return false.
constexpr int kRoutedLayer = 3;

}  // namespace

Client::Client(std::weak_ptr<ClientOwner> owner, std::unique_ptr<ovpn::ClientAPI::Session> session)
    : OpenVPNClient(std::move(session)), owner_(std::move(owner)) {}

bool Client::tun_builder_new() {
    // Clears settings left from an earlier tunnel, so each new description starts empty.
    tunnel_.reset();
    return true;
}

bool Client::tun_builder_set_layer(int layer) { return layer == kRoutedLayer; }

bool Client::tun_builder_set_remote_address(const std::string& address, bool) {
    tunnel_.setRemoteAddress(address);
    return true;
}

bool Client::tun_builder_add_address(const std::string& address, int prefix_length, const std::string&, bool ipv6,
                                     bool) {
    return tunnel_.addAddress(address, prefix_length, ipv6);
}

bool Client::tun_builder_reroute_gw(bool ipv4, bool ipv6, unsigned int) {
    tunnel_.routeAllTraffic(ipv4, ipv6);
    return true;
}

bool Client::tun_builder_block_family(bool ipv6) {
    tunnel_.blockFamily(ipv6);
    return true;
}

bool Client::tun_builder_add_route(const std::string& address, int prefix_length, int, bool ipv6) {
    return tunnel_.addRoute(address, prefix_length, ipv6);
}

bool Client::tun_builder_exclude_route(const std::string& address, int prefix_length, int, bool ipv6) {
    return tunnel_.excludeRoute(address, prefix_length, ipv6);
}

bool Client::tun_builder_set_dns_options(const ovpn::DnsOptions& options) { return tunnel_.setDnsOptions(options); }

bool Client::tun_builder_set_mtu(int mtu) {
    tunnel_.setMtu(mtu);
    return true;
}

bool Client::tun_builder_set_session_name(const std::string&) { return true; }

int Client::tun_builder_establish() {
    const auto owner = owner_.lock();
    // With the owner gone there is no tunnel to set up, so -1 is returned.
    return owner ? owner->establish(tunnel_, loop_) : -1;
}

void Client::tun_builder_set_event_loop(std::shared_ptr<asio::io_context> loop) { loop_ = std::move(loop); }

// The tunnel belongs to the provider, which tears it down with the session.
bool Client::tun_builder_persist() { return false; }

void Client::tun_builder_teardown(bool) {
    if (const auto owner = owner_.lock()) owner->closePackets();
}

// Without the provider's protection the transport would follow the tunnel's routes into the
// tunnel itself: no provider, no socket.
bool Client::socket_protect(int socket, std::string, bool) {
    const auto owner = owner_.lock();
    return owner && owner->protectSocket(socket);
}

bool Client::pause_on_connection_timeout() {
    const auto owner = owner_.lock();
    // Pausing on timeout follows the owner's reconnect switch; with no owner it is refused.
    return owner && owner->reconnect();
}

void Client::event(const ovpn::ClientAPI::Event& event) {
    // Set before the owner is looked up, so the flag holds even when no owner remains.
    if (event.fatal) reportedFatalEvent_ = true;
    if (const auto owner = owner_.lock()) {
        owner->handleEvent(utf8OrEmpty(event.name), event.error, event.fatal, utf8OrEmpty(event.info));
    }
}

void Client::log(const ovpn::ClientAPI::LogInfo& info) {
    if (const auto owner = owner_.lock()) owner->log(libraryLogLine(info.text));
}

void Client::external_pki_cert_request(ovpn::ClientAPI::ExternalPKICertRequest& request) {
    // Both PKI requests are refused with the same fixed text; no certificate or signature is
    // supplied.
    request.error = true;
    request.errorText = kExternalPKINotConfigured;
}

void Client::external_pki_sign_request(ovpn::ClientAPI::ExternalPKISignRequest& request) {
    request.error = true;
    request.errorText = kExternalPKINotConfigured;
}

}  // namespace quorvi
