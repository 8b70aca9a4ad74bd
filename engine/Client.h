// The library client of one session: runs the library's connection for the engine and answers
// every callback of the library. Tunnel-builder calls fill its own TunnelSettingsBuilder, which
// the establish call hands to the engine; events pass on with their details, which the engine
// logs; the library's log lines go to the engine's log; external PKI is refused. It remembers
// whether a fatal event has passed, so that the engine does not report the failure that connect
// then returns a second time.
//
// Thread: made on the main queue; every callback, and so the builder and the fatal-event flag,
// belong to the session thread. It reaches its engine only through ClientOwner, held weakly: the
// session thread holds the engine for as long as the library runs.
#pragma once

#include <memory>
#include <string>

#include "engine/TunnelSettingsBuilder.h"
#include "ovpn/ClientAPI.h"

namespace quorvi {

inline constexpr const char* kExternalPKINotConfigured = "External PKI is not configured";

// What a session's client asks of its engine, on the session thread.
class ClientOwner {
public:
    // Applies the described tunnel and sets up the packet path; the library's end of the packet
    // socket, or -1 when there is no tunnel.
    // `loop`, when the library names one, is its session's event loop.
    virtual int establish(const TunnelSettingsBuilder& tunnel, std::shared_ptr<asio::io_context> loop) = 0;
    // The library let go of the tunnel.
    virtual void closePackets() = 0;
    // Keeps a transport socket out of the tunnel; false: it must not be used.
    virtual bool protectSocket(int socket) = 0;
    virtual bool reconnect() const = 0;
    virtual void handleEvent(std::string name, bool error, bool fatal, std::string detail) = 0;
    virtual void log(const std::string& line) = 0;

protected:
    ~ClientOwner() = default;
};

class Client final : public ovpn::ClientAPI::OpenVPNClient {
public:
    Client(std::weak_ptr<ClientOwner> owner, std::unique_ptr<ovpn::ClientAPI::Session> session);

    bool tun_builder_new() override;
    bool tun_builder_set_layer(int layer) override;
    bool tun_builder_set_remote_address(const std::string& address, bool ipv6) override;
    bool tun_builder_add_address(const std::string& address, int prefix_length, const std::string& gateway, bool ipv6,
                                 bool net30) override;
    bool tun_builder_reroute_gw(bool ipv4, bool ipv6, unsigned int flags) override;
    bool tun_builder_block_family(bool ipv6) override;
    bool tun_builder_add_route(const std::string& address, int prefix_length, int metric, bool ipv6) override;
    bool tun_builder_exclude_route(const std::string& address, int prefix_length, int metric, bool ipv6) override;
    bool tun_builder_set_dns_options(const ovpn::DnsOptions& options) override;
    bool tun_builder_set_mtu(int mtu) override;
    bool tun_builder_set_session_name(const std::string& name) override;
    int tun_builder_establish() override;
    void tun_builder_set_event_loop(std::shared_ptr<asio::io_context> loop) override;
    bool tun_builder_persist() override;
    void tun_builder_teardown(bool disconnect) override;

    bool socket_protect(int socket, std::string remote, bool ipv6) override;
    bool pause_on_connection_timeout() override;
    void event(const ovpn::ClientAPI::Event& event) override;
    void log(const ovpn::ClientAPI::LogInfo& info) override;
    void external_pki_cert_request(ovpn::ClientAPI::ExternalPKICertRequest& request) override;
    void external_pki_sign_request(ovpn::ClientAPI::ExternalPKISignRequest& request) override;

    // Whether the library has reported a fatal event. Session thread only.
    bool reportedFatalEvent() const { return reportedFatalEvent_; }

private:
    std::weak_ptr<ClientOwner> owner_;
    TunnelSettingsBuilder tunnel_;
    std::shared_ptr<asio::io_context> loop_;
    bool reportedFatalEvent_ = false;
};

}  // namespace quorvi
