// What reaches the local network from the client of a routed TestNetwork: nftables counters in
// the router's namespace (its prerouting hook, before any routing decision), one per destination
// address, so that a test sees whether a packet for that address left the client by its LAN link
// at all, whatever the router would then do with it. The datagrams come from sendDatagrams, on a
// thread of the client namespace.
// Threads: an object belongs to the test thread that made it.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ovpn/tests/support/TestNetwork.h"

namespace quorvi::tunnel::testing {

class LanWatch {
public:
    // Counts, in the router's namespace of `network`, the packets for each of `destinations`
    // (IPv4 or IPv6 addresses, in their shortest form) and for the router's own address.
    ::testing::AssertionResult start(const ovpn::testing::TestNetwork& network, std::vector<std::string> destinations);
    // Sends one UDP datagram from the client namespace to port 53 of each destination (a refusal
    // by the client's own routes is no failure: that is what a test may want), then one to the
    // router's discard port, and waits until the router has counted that last one, so that every earlier one
    // that left the client has been counted too. The counts of the destinations then.
    std::vector<int> countsAfterSending();

private:
    std::vector<int> counts() const;

    std::string namespace_;
    std::string router_;
    const ovpn::testing::TestNetwork* network_ = nullptr;
    std::vector<std::string> destinations_;
};

}  // namespace quorvi::tunnel::testing
