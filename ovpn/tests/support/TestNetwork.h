// Two network namespaces of a test's own, "server" and "client", joined by a veth pair with an
// IPv4 /24 and an IPv6 /64 on both ends. Both namespaces and their veths are removed (with
// whatever still runs in them) when the object goes.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace ovpn::testing {

enum class IpFamily { v4, v6 };

class TestNetwork {
public:
    TestNetwork() = default;
    TestNetwork(const TestNetwork&) = delete;
    TestNetwork& operator=(const TestNetwork&) = delete;
    ~TestNetwork();

    // Makes the namespaces and the link; a failure leaves nothing behind.
    ::testing::AssertionResult create();

    const std::string& serverNamespace() const { return server_; }
    const std::string& clientNamespace() const { return client_; }
    std::string serverAddress(IpFamily family) const;
    std::string clientAddress(IpFamily family) const;
    // An address of the server namespace on which nothing listens: connections to it are refused.
    std::string spareAddress(IpFamily family) const;

    // Moves the calling thread (only it) into the client namespace for good, so that run it
    // on a thread of the test's own, such as the one that runs the client's connect.
    ::testing::AssertionResult enterClientNamespace() const;

private:
    std::string address(IpFamily family, int host) const;
    void destroy();

    std::string server_;
    std::string client_;
    int subnet_ = 0;
};

}  // namespace ovpn::testing
