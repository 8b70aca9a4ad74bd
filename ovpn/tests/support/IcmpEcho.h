// ICMP echo requests and replies as they cross a tunnel: whole IPv4 or IPv6 packets with every
// checksum filled in (for ICMPv6 over the pseudo-header), the check of a reply, and a ping over
// the test's end of the client's packet socket (4-byte family header, ovpn/PacketFraming.h).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "ovpn/tests/support/TestNetwork.h"

namespace ovpn::testing {

// An echo request from `source` to `destination` (address texts of `family`) with a fixed
// 32-byte payload; empty when an address does not parse.
std::vector<std::uint8_t> echoRequest(IpFamily family, const std::string& source, const std::string& destination,
                                      std::uint16_t id, std::uint16_t sequence);
// Whether `packet` is a well-formed echo reply from `from` to `to` for `id` and `sequence`,
// all checksums right.
bool isEchoReply(std::span<const std::uint8_t> packet, IpFamily family, const std::string& from,
                 const std::string& to, std::uint16_t id, std::uint16_t sequence);

// Sends echo requests through `tunnelFd` (again every half second) until the reply arrives;
// other packets that come out of the tunnel meanwhile are passed over.
::testing::AssertionResult pingThroughTunnel(int tunnelFd, IpFamily family, const std::string& source,
                                             const std::string& destination,
                                             std::chrono::milliseconds timeout = std::chrono::seconds(5));

}  // namespace ovpn::testing
