// Debian's `openvpn` 2.6 as the test's server, in the server namespace of a TestNetwork, with the
// shared TestPki. ServerOptions says what the test needs of it; the server is written as a config
// file and started as a child in a process group of its own, and is stopped (group and all) when
// the object goes.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ovpn/tests/support/ChildProcess.h"
#include "ovpn/tests/support/TestNetwork.h"
#include "ovpn/tests/support/TextFiles.h"

namespace ovpn::testing {

// The tunnel the server hands out (`server` and `server-ipv6`), and its own end of it.
inline constexpr const char* kTunnelServerV4 = "10.8.0.1";
inline constexpr const char* kTunnelServerV6 = "fd00:8::1";

enum class Transport { udp, tcp };
enum class ControlProtection { none, tlsAuth, tlsCrypt, tlsCryptV2 };
enum class ServerCertificate { normal, noServerAuth, revoked, otherCa };
enum class TlsVersionLimit { none, max12, min13 };
enum class Topology { subnet, net30 };

// The user name and password the server's check accepts. With a challenge response, only the
// static-challenge form "SCRV1:<base64 password>:<base64 response>" with that response passes.
struct AcceptedCredentials {
    std::string username;
    std::string password;
    std::optional<std::string> challengeResponse;
};

struct ServerOptions {
    Transport transport = Transport::udp;
    IpFamily family = IpFamily::v4;  // of the address it listens on
    std::uint16_t port = 1194;
    ControlProtection protection = ControlProtection::none;  // tls-auth uses key-direction 0
    std::string dataCiphers;          // `data-ciphers`; empty: the server's default
    std::string dataCiphersFallback;  // `data-ciphers-fallback`
    std::string auth;                 // `auth` digest (also the tls-auth HMAC); empty: the default
    TlsVersionLimit tlsVersion = TlsVersionLimit::none;
    Topology topology = Topology::subnet;
    std::vector<std::string> push;  // each becomes push "<line>": routes, redirect-gateway, dhcp-option
    ServerCertificate certificate = ServerCertificate::normal;
    std::optional<AcceptedCredentials> credentials;  // checked by a script the harness writes
    bool requireClientCertificate = true;  // false: `verify-client-cert none`
    bool authGenToken = false;
    std::optional<int> authTokenLifetime;  // seconds; none: the token lasts as long as the session
    // With auth-gen-token, openvpn wants reneg-sec at least twice `hand-window` (60 s by
    // default): a short one needs e.g. extraConfig "hand-window 10".
    std::optional<int> renegSec;
    std::optional<std::pair<int, int>> keepalive;  // interval, timeout
    std::optional<int> ping;
    std::optional<int> pingRestart;
    bool explicitExitNotify = false;  // UDP only
    std::vector<std::string> extraConfig;  // further lines as they are
};

class OpenVPNServer {
public:
    OpenVPNServer(const TestNetwork& network, ServerOptions options);
    OpenVPNServer(const OpenVPNServer&) = delete;
    OpenVPNServer& operator=(const OpenVPNServer&) = delete;

    // Writes the configuration (and password script) and starts the server, waiting until it
    // reports itself ready; else fails with the tail of its log.
    ::testing::AssertionResult start(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    void stop();
    // Stops it and starts it again on the same configuration.
    ::testing::AssertionResult restart();

    std::string log() const;
    std::string address() const { return network_.serverAddress(options_.family); }
    const ServerOptions& options() const { return options_; }
    const TestNetwork& network() const { return network_; }

private:
    ::testing::AssertionResult writeFiles() const;
    std::string configText() const;

    const TestNetwork& network_;
    ServerOptions options_;
    TempDir dir_;
    ChildProcess process_;
};

}  // namespace ovpn::testing
