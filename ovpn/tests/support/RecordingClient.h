// Our client as a session test drives it: records every event, log line and tunnel-builder call
// (as readable text such as "tun_builder_add_address(10.8.0.2, 24, 10.8.0.1, ipv4, net30=no)"),
// lets the test wait for events, and on establish hands the library one end of a datagram
// socket pair, keeping the other (tunnelFd) for the test, framed as in ovpn/PacketFraming.h.
// The connect thread writes the records and the test thread reads them, so they are locked.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ovpn/ClientAPI.h"

namespace ovpn::testing {

class RecordingClient final : public ClientAPI::OpenVPNClient {
public:
    explicit RecordingClient(std::unique_ptr<ClientAPI::Session> session, bool pauseOnConnectionTimeout = false);
    // The library closes its own ends; the test's ends close here.
    ~RecordingClient() override;

    std::vector<ClientAPI::Event> events() const;
    std::vector<std::string> eventNames() const;
    std::vector<std::string> calls() const;
    std::vector<std::string> logLines() const;
    // The `occurrence`-th event named `name` (counting from 1), waiting up to `timeout` for it.
    std::optional<ClientAPI::Event> waitForEvent(const std::string& name, std::chrono::milliseconds timeout,
                                                 std::size_t occurrence = 1) const;
    // The test's end of the packet socket the last establish returned; -1 before.
    int tunnelFd() const;

    bool tun_builder_new() override;
    bool tun_builder_set_layer(int layer) override;
    bool tun_builder_set_remote_address(const std::string& address, bool ipv6) override;
    bool tun_builder_add_address(const std::string& address, int prefix_length, const std::string& gateway,
                                 bool ipv6, bool net30) override;
    bool tun_builder_reroute_gw(bool ipv4, bool ipv6, unsigned int flags) override;
    bool tun_builder_add_route(const std::string& address, int prefix_length, int metric, bool ipv6) override;
    bool tun_builder_exclude_route(const std::string& address, int prefix_length, int metric, bool ipv6) override;
    bool tun_builder_set_dns_options(const DnsOptions& options) override;
    bool tun_builder_set_mtu(int mtu) override;
    bool tun_builder_set_session_name(const std::string& name) override;
    int tun_builder_establish() override;
    bool tun_builder_persist() override;
    void tun_builder_teardown(bool disconnect) override;
    bool socket_protect(int socket, std::string remote, bool ipv6) override;
    bool pause_on_connection_timeout() override;
    void event(const ClientAPI::Event& event) override;
    void log(const ClientAPI::LogInfo& info) override;
    // No test key store: both requests are answered with an error, and recorded.
    void external_pki_cert_request(ClientAPI::ExternalPKICertRequest& request) override;
    void external_pki_sign_request(ClientAPI::ExternalPKISignRequest& request) override;

private:
    void record(std::string call);

    const bool pauseOnConnectionTimeout_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<ClientAPI::Event> events_;
    std::vector<std::string> calls_;
    std::vector<std::string> logLines_;
    std::vector<int> testEnds_;
};

}  // namespace ovpn::testing
