// The framing of IP packets on the local datagram socket between the client and the tunnel's
// owner: every datagram is a 4-byte header, the packet's address family as an unsigned 32-bit
// number in network byte order, followed by the packet. The family numbers are wire values of
// their own, fixed on both sides of the socket (not the host's AF_INET6, which is 10 on Linux),
// and are also the protocol numbers of the tunnel's packet flow.
#pragma once

#include <arpa/inet.h>

#include <array>
#include <cstdint>
#include <cstring>

namespace ovpn {

inline constexpr std::uint32_t kPacketFamilyIPv4 = 2;
inline constexpr std::uint32_t kPacketFamilyIPv6 = 30;
inline constexpr std::size_t kPacketHeaderSize = 4;
// The most datagrams either end takes from the socket at one wake-up, so that the other
// direction gets its turn.
inline constexpr std::size_t kPacketBatch = 64;

inline std::array<std::uint8_t, kPacketHeaderSize> packetHeader(std::uint32_t family) {
    const std::uint32_t wire = htonl(family);
    std::array<std::uint8_t, kPacketHeaderSize> header;
    std::memcpy(header.data(), &wire, header.size());
    return header;
}

// The family in the header at `datagram`, which holds at least kPacketHeaderSize bytes.
inline std::uint32_t packetFamily(const std::uint8_t* datagram) {
    std::uint32_t wire;
    std::memcpy(&wire, datagram, sizeof wire);
    return ntohl(wire);
}

}  // namespace ovpn
