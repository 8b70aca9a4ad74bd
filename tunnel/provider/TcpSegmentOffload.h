// TCP segmentation offload between the TUN device and the tunnel's packets. With offload on,
// every read from the device starts with a virtio-net header and may carry a TCP super-segment
// of up to 64 KiB, or a packet whose checksum is left to us; the tunnel needs whole packets no
// longer than its MTU, each with its checksums done. The other way, consecutive segments of one
// TCP flow are joined into one super-segment so that the device takes them in one write.
// Plain functions over byte spans without state of their own: the caller's thread owns them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "system/PacketTunnelProvider.h"

namespace quorvi::tunnel {

// The virtio-net header that the device puts before each packet and expects before each write,
// in this machine's byte order (linux/virtio_net.h has it too, in a form C++ cannot include).
struct DeviceHeader {
    std::uint8_t flags = 0;
    std::uint8_t gsoType = 0;
    std::uint16_t headerLength = 0;  // IP and TCP headers of a super-segment
    std::uint16_t gsoSize = 0;       // the payload of each segment but the last
    std::uint16_t checksumStart = 0;
    std::uint16_t checksumOffset = 0;  // from checksumStart
};
inline constexpr std::size_t kDeviceHeaderSize = sizeof(DeviceHeader);
static_assert(kDeviceHeaderSize == 10);

inline constexpr std::uint8_t kNeedsChecksum = 1;
inline constexpr std::uint8_t kGsoNone = 0;
inline constexpr std::uint8_t kGsoTcpV4 = 1;
inline constexpr std::uint8_t kGsoTcpV6 = 4;
inline constexpr std::uint8_t kGsoEcn = 0x80;  // the first segment carries CWR
// The largest IP packet that a length field describes; no super-segment grows past it.
inline constexpr std::size_t kLargestPacket = 65535;

// Appends the packets of one device read (header and packet) to `packets`: a super-segment split
// into segments of at most `mtu` bytes with IP and TCP headers and checksums of their own, a
// packet whose checksum the kernel left open with it completed, any other IP packet as it is.
// False, with nothing appended, when the read is malformed or not IPv4 or IPv6. The packets take
// the buffers of `spare` while it has any.
bool unpackDeviceRead(std::span<const std::uint8_t> read, std::size_t mtu, std::vector<Packet>& packets,
                      std::vector<Packet>& spare);

// One write to the device: `head` (the device header, then for a super-segment the IP and TCP
// headers it goes out with), followed by the bytes from `payloadOffset` on of each of `count`
// packets of the batch. A packet that joins nothing is written whole (`payloadOffset` 0) after
// a header that asks nothing of the device.
struct DeviceWrite {
    std::size_t count = 1;
    std::array<std::uint8_t, kDeviceHeaderSize + 60 + 60> head{};
    std::size_t headLength = kDeviceHeaderSize;
    std::size_t payloadOffset = 0;
};

// Segments joined into one write, at most: what a batch brings of one flow in one go.
inline constexpr std::size_t kLargestRun = 128;

// The write for packets[start] and as many of the segments right after it as join it into one
// super-segment: one TCP flow (addresses, ports, IP fields other than length and id, TCP header
// other than sequence number, options byte for byte), contiguous sequence numbers, equal payload
// lengths except a shorter last one, PSH or FIN only on the last, every checksum right (the
// device trusts a super-segment's), 64 KiB at most.
DeviceWrite planDeviceWrite(std::span<const Packet> packets, std::size_t start);

// The Internet checksum's one's-complement sum of `bytes` added to `sum`, folded to 16 bits but
// not inverted. Big-endian words; an odd last byte counts as the high byte of a word.
std::uint16_t onesComplementSum(std::span<const std::uint8_t> bytes, std::uint32_t sum = 0);

}  // namespace quorvi::tunnel
