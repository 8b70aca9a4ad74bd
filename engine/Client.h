// The library client of one session: runs the library's connection for the engine and answers
// every callback of the library, all on the session thread. Tunnel-builder calls fill the
// engine's builder state (TunnelSettingsBuilder.cpp); events pass on without their details; log
// lines are dropped; external PKI is refused. It remembers whether a fatal event has passed, so
// that the engine does not report the failure that connect then returns a second time. It holds its engine weakly: the session thread
// holds the engine for as long as the library runs.
#pragma once

#include <memory>

#include "ovpn/ClientAPI.h"

namespace quorvi {

class QVOpenVPN;

inline constexpr const char* kExternalPKINotConfigured = "External PKI is not configured";

class Client final : public ovpn::ClientAPI::OpenVPNClient {
public:
    Client(std::weak_ptr<QVOpenVPN> owner, std::unique_ptr<ovpn::ClientAPI::Session> session);

    bool tun_builder_new() override;
    bool tun_builder_set_layer(int layer) override;
    bool tun_builder_set_remote_address(const std::string& address, bool ipv6) override;
    bool tun_builder_add_address(const std::string& address, int prefix_length, const std::string& gateway, bool ipv6,
                                 bool net30) override;
    bool tun_builder_reroute_gw(bool ipv4, bool ipv6, unsigned int flags) override;
    bool tun_builder_add_route(const std::string& address, int prefix_length, int metric, bool ipv6) override;
    bool tun_builder_exclude_route(const std::string& address, int prefix_length, int metric, bool ipv6) override;
    bool tun_builder_set_dns_options(const ovpn::DnsOptions& options) override;
    bool tun_builder_set_mtu(int mtu) override;
    bool tun_builder_set_session_name(const std::string& name) override;
    int tun_builder_establish() override;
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
    std::weak_ptr<QVOpenVPN> owner_;
    bool reportedFatalEvent_ = false;
};

}  // namespace quorvi
