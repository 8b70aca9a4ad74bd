// Network namespaces of a test's own, "server" and "client". In the direct layout a veth pair
// joins them, with an IPv4 /24 and an IPv6 /64 on both ends. In the routed layout a "router"
// namespace stands between them, as a home router stands between a laptop and the internet: one
// veth pair and subnet on each side, forwarding on in the router, the client's default route and
// the server's route back through it. Every namespace and veth is removed (with whatever still
// runs in it) when the object goes.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ovpn::testing {

enum class IpFamily { v4, v6 };
enum class Layout { direct, routed };

class TestNetwork {
public:
    TestNetwork() = default;
    TestNetwork(const TestNetwork&) = delete;
    TestNetwork& operator=(const TestNetwork&) = delete;
    ~TestNetwork();

    // Makes the namespaces and the links; a failure leaves nothing behind.
    ::testing::AssertionResult create(Layout layout = Layout::direct);

    const std::string& serverNamespace() const { return server_; }
    const std::string& clientNamespace() const { return client_; }
    // Empty in the direct layout.
    const std::string& routerNamespace() const { return router_; }
    // The client's end of its link (the client namespace's only interface besides lo).
    const std::string& clientLink() const { return client_; }
    std::string serverAddress(IpFamily family) const;
    std::string clientAddress(IpFamily family) const;
    // The router's address on the client's side, the client's gateway (routed layout only).
    std::string routerAddress(IpFamily family) const;
    // An address of the server namespace on which nothing listens: connections to it are refused.
    std::string spareAddress(IpFamily family) const;

    // nftables rules on the server namespace's input, in a table of the test's own, as lines of
    // one chain (for example "udp dport 1194 drop"): how a test loses chosen datagrams of the
    // client's, or cuts the path for a while. Each call replaces the rules of the last; an empty
    // list lets everything through again.
    ::testing::AssertionResult filterServerInput(const std::vector<std::string>& rules) const;
    // Those rules as nftables lists them, with what their counters counted.
    std::string serverInputRules() const;

    // Moves the calling thread (only it) into the client namespace for good, so that run it
    // on a thread of the test's own, such as the one that runs the client's connect.
    ::testing::AssertionResult enterClientNamespace() const;

private:
    enum class Side { server, client };
    std::string address(Side side, IpFamily family, int host) const;
    std::vector<std::vector<std::string>> directCommands() const;
    std::vector<std::vector<std::string>> routedCommands() const;
    void destroy();

    Layout layout_ = Layout::direct;
    std::string server_;
    std::string client_;
    std::string router_;
    int subnet_ = 0;
};

}  // namespace ovpn::testing
