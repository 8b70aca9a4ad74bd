#include "tunnel/provider/TcpSegmentOffload.h"

#include <netinet/in.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>

namespace quorvi::tunnel {
namespace {

// TCP flags.
constexpr std::uint8_t kFin = 0x01, kSyn = 0x02, kRst = 0x04, kPsh = 0x08, kAck = 0x10, kUrg = 0x20, kCwr = 0x80;
// Offsets within the TCP header.
constexpr std::size_t kSequence = 4, kFlags = 13, kChecksum = 16;

std::uint16_t load16(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint16_t>(bytes[at] << 8 | bytes[at + 1]);
}

std::uint32_t load32(std::span<const std::uint8_t> bytes, std::size_t at) {
    return std::uint32_t{load16(bytes, at)} << 16 | load16(bytes, at + 2);
}

void store16(std::span<std::uint8_t> bytes, std::size_t at, std::uint32_t value) {
    bytes[at] = static_cast<std::uint8_t>(value >> 8);
    bytes[at + 1] = static_cast<std::uint8_t>(value);
}

void store32(std::span<std::uint8_t> bytes, std::size_t at, std::uint32_t value) {
    store16(bytes, at, value >> 16);
    store16(bytes, at + 2, value);
}

std::uint16_t inverted(std::uint16_t sum) { return static_cast<std::uint16_t>(~sum); }

// Where the parts of an IPv4 or IPv6 packet carrying one TCP segment lie.
struct TcpSegment {
    bool v6 = false;
    std::size_t ipLength = 0;
    std::size_t tcpLength = 0;
    std::size_t payload = 0;

    std::size_t headers() const { return ipLength + tcpLength; }
};

// A packet that is exactly one unfragmented TCP segment, its lengths consistent, TCP right after
// the IP header.
std::optional<TcpSegment> parseTcp(std::span<const std::uint8_t> packet) {
    TcpSegment segment;
    if (packet.empty()) return std::nullopt;
    const unsigned version = packet[0] >> 4;
    if (version == 4) {
        if (packet.size() < 20) return std::nullopt;
        segment.ipLength = std::size_t{packet[0] & 0x0fu} * 4;
        // A fragment's offset or more-fragments bit: not a whole segment.
        if (segment.ipLength < 20 || load16(packet, 2) != packet.size() || (load16(packet, 6) & 0x3fff) != 0 ||
            packet[9] != IPPROTO_TCP) {
            return std::nullopt;
        }
    } else if (version == 6) {
        segment.v6 = true;
        segment.ipLength = 40;
        if (packet.size() < 40 || load16(packet, 4) + std::size_t{40} != packet.size() || packet[6] != IPPROTO_TCP) {
            return std::nullopt;
        }
    } else {
        return std::nullopt;
    }
    if (packet.size() < segment.ipLength + 20) return std::nullopt;
    segment.tcpLength = std::size_t{packet[segment.ipLength + 12]} / 16 * 4;
    if (segment.tcpLength < 20 || packet.size() < segment.headers()) return std::nullopt;
    segment.payload = packet.size() - segment.headers();
    return segment;
}

// The pseudo-header's sum for a transport segment of `length` bytes in `packet`.
std::uint32_t pseudoHeaderSum(std::span<const std::uint8_t> packet, bool v6, std::size_t length) {
    const auto addresses = v6 ? packet.subspan(8, 32) : packet.subspan(12, 8);
    return onesComplementSum(addresses, IPPROTO_TCP + static_cast<std::uint32_t>(length >> 16) +
                                            static_cast<std::uint32_t>(length & 0xffff));
}

bool checksumsRight(std::span<const std::uint8_t> packet, const TcpSegment& segment) {
    if (!segment.v6 && onesComplementSum(packet.first(segment.ipLength)) != 0xffff) return false;
    const auto transport = packet.subspan(segment.ipLength);
    return onesComplementSum(transport, pseudoHeaderSum(packet, segment.v6, transport.size())) == 0xffff;
}

void setIpv4HeaderChecksum(std::span<std::uint8_t> header) {
    store16(header, 10, 0);
    store16(header, 10, inverted(onesComplementSum(header)));
}

// Gives the segment in `packet` (a copy of the super-segment's headers and its share of the
// payload) the lengths, numbers, flags and checksums of its own.
void finishSegment(std::span<std::uint8_t> packet, const TcpSegment& layout, std::uint16_t id, std::uint32_t sequence,
                   bool first, bool last) {
    if (layout.v6) {
        store16(packet, 4, packet.size() - layout.ipLength);
    } else {
        store16(packet, 2, packet.size());
        store16(packet, 4, id);
        setIpv4HeaderChecksum(packet.first(layout.ipLength));
    }
    const auto tcp = packet.subspan(layout.ipLength);
    store32(tcp, kSequence, sequence);
    if (!last) tcp[kFlags] &= static_cast<std::uint8_t>(~(kFin | kPsh));
    if (!first) tcp[kFlags] &= static_cast<std::uint8_t>(~kCwr);
    store16(tcp, kChecksum, 0);
    store16(tcp, kChecksum, inverted(onesComplementSum(tcp, pseudoHeaderSum(packet, layout.v6, tcp.size()))));
}

bool splitSuperSegment(const DeviceHeader& header, std::span<const std::uint8_t> packet, std::size_t mtu,
                       std::vector<Packet>& packets, std::vector<Packet>& spare) {
    const auto layout = parseTcp(packet);
    if (!layout) return false;
    const unsigned type = header.gsoType & ~kGsoEcn;
    if (type != (layout->v6 ? kGsoTcpV6 : kGsoTcpV4)) return false;
    const std::size_t headers = layout->headers();
    if (layout->payload == 0 || header.gsoSize == 0 || mtu <= headers) return false;
    // The segment size the kernel chose, unless a packet of that size would not fit the tunnel.
    const std::size_t size = std::min<std::size_t>(header.gsoSize, mtu - headers);
    const auto head = packet.first(headers);
    const auto payload = packet.subspan(headers);
    const std::uint16_t id = layout->v6 ? 0 : load16(packet, 4);
    const std::uint32_t sequence = load32(packet, layout->ipLength + kSequence);
    std::uint16_t number = 0;
    for (std::size_t offset = 0; offset < payload.size(); offset += size, ++number) {
        const std::size_t length = std::min(size, payload.size() - offset);
        Packet& segment = appendPacket(packets, spare);
        segment.reserve(headers + length);
        segment.insert(segment.end(), head.begin(), head.end());
        segment.insert(segment.end(), payload.begin() + offset, payload.begin() + offset + length);
        finishSegment(segment, *layout, static_cast<std::uint16_t>(id + number),
                      sequence + static_cast<std::uint32_t>(offset), offset == 0, offset + length == payload.size());
    }
    return true;
}

// A segment that may be part of a super-segment: plain data with ACK, no IPv4 options, and no
// flag that must stay on a segment of its own. PSH and FIN may end a run.
std::optional<TcpSegment> joinableSegment(const Packet& packet) {
    auto segment = parseTcp(packet);
    if (!segment || segment->payload == 0 || (!segment->v6 && segment->ipLength != 20)) return std::nullopt;
    const std::uint8_t flags = packet[segment->ipLength + kFlags];
    if ((flags & kAck) == 0 || (flags & (kSyn | kRst | kUrg | kCwr)) != 0) return std::nullopt;
    return segment;
}

// Whether bytes [from, to) of both packets are equal.
bool equalBytes(const Packet& one, const Packet& other, std::size_t from, std::size_t to) {
    return std::memcmp(one.data() + from, other.data() + from, to - from) == 0;
}

// Whether `next` belongs to the flow of `lead` with every header field a super-segment repeats
// for each of its segments: all but lengths, IPv4 id, checksums, sequence number, PSH and FIN.
bool sameFlow(const Packet& lead, const TcpSegment& leadLayout, const Packet& next, const TcpSegment& nextLayout) {
    if (leadLayout.v6 != nextLayout.v6 || leadLayout.tcpLength != nextLayout.tcpLength) return false;
    if (leadLayout.v6) {
        // Version, class and flow label; next header and hop limit; addresses.
        if (!equalBytes(lead, next, 0, 4) || !equalBytes(lead, next, 6, 40)) return false;
    } else {
        // Version and type of service; DF; TTL, protocol; addresses.
        if (!equalBytes(lead, next, 0, 2) || lead[6] != next[6] || !equalBytes(lead, next, 8, 10) ||
            !equalBytes(lead, next, 12, 20)) {
            return false;
        }
    }
    const std::size_t tcp = leadLayout.ipLength;
    const auto withoutEnd = [](std::uint8_t flags) { return static_cast<std::uint8_t>(flags & ~(kPsh | kFin)); };
    // Ports; acknowledgement, data offset; window; urgent pointer and options.
    return equalBytes(lead, next, tcp, tcp + 4) && equalBytes(lead, next, tcp + 8, tcp + kFlags) &&
           withoutEnd(lead[tcp + kFlags]) == withoutEnd(next[tcp + kFlags]) &&
           equalBytes(lead, next, tcp + 14, tcp + kChecksum) &&
           equalBytes(lead, next, tcp + 18, tcp + leadLayout.tcpLength);
}

}  // namespace

std::uint16_t onesComplementSum(std::span<const std::uint8_t> bytes, std::uint32_t sum) {
    // Native-order words sum to the byte-swapped total on a little-endian machine; the total is
    // turned round once at the end.
    // Four running sums of 32-bit halves, each far from overflowing for any IP packet, so that
    // the additions of a round do not wait for one another.
    std::uint64_t sums[4] = {};
    std::size_t at = 0;
    for (; at + 32 <= bytes.size(); at += 32) {
        std::uint64_t words[4];
        std::memcpy(words, bytes.data() + at, sizeof words);
        for (int i = 0; i < 4; ++i) sums[i] += (words[i] & 0xffffffff) + (words[i] >> 32);
    }
    std::uint64_t total = sums[0] + sums[1] + sums[2] + sums[3];
    for (; at + 8 <= bytes.size(); at += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes.data() + at, sizeof word);
        total += (word & 0xffffffff) + (word >> 32);
    }
    if (at < bytes.size()) {
        // Zeros after the last bytes keep them at their places within the words.
        std::uint64_t rest = 0;
        std::memcpy(&rest, bytes.data() + at, bytes.size() - at);
        total += (rest & 0xffffffff) + (rest >> 32);
    }
    while (total >> 16) total = (total & 0xffff) + (total >> 16);
    if constexpr (std::endian::native == std::endian::little) {
        total = ((total & 0xff) << 8) | (total >> 8);
    }
    total += sum;
    while (total >> 16) total = (total & 0xffff) + (total >> 16);
    return static_cast<std::uint16_t>(total);
}

bool unpackDeviceRead(std::span<const std::uint8_t> read, std::size_t mtu, std::vector<Packet>& packets,
                      std::vector<Packet>& spare) {
    if (read.size() <= kDeviceHeaderSize) return false;
    // The device writes the header in this machine's byte order.
    DeviceHeader header;
    std::memcpy(&header, read.data(), sizeof header);
    const auto packet = read.subspan(kDeviceHeaderSize);
    const unsigned version = packet[0] >> 4;
    if (version != 4 && version != 6) return false;
    if (header.gsoType != kGsoNone) return splitSuperSegment(header, packet, mtu, packets, spare);
    if ((header.flags & kNeedsChecksum) == 0) {
        appendPacket(packets, spare).assign(packet.begin(), packet.end());
        return true;
    }
    // The field already holds the pseudo-header's sum; the rest is summed from csum_start on.
    const std::size_t start = header.checksumStart;
    const std::size_t field = start + header.checksumOffset;
    if (field + 2 > packet.size()) return false;
    Packet& completed = appendPacket(packets, spare);
    completed.assign(packet.begin(), packet.end());
    const std::uint16_t checksum = inverted(onesComplementSum(std::span(completed).subspan(start)));
    // Zero means "no checksum" to UDP; its complement stands for the same sum.
    store16(completed, field, checksum == 0 ? 0xffff : checksum);
    return true;
}

DeviceWrite planDeviceWrite(std::span<const Packet> packets, std::size_t start) {
    DeviceWrite write;
    const Packet& lead = packets[start];
    const auto layout = joinableSegment(lead);
    if (!layout) return write;
    const std::size_t tcp = layout->ipLength;
    const std::size_t size = layout->payload;
    std::size_t total = lead.size();
    std::uint32_t expected = load32(lead, tcp + kSequence) + static_cast<std::uint32_t>(size);
    const Packet* last = &lead;
    std::size_t count = 1;
    for (std::size_t next = start + 1; next < packets.size() && count < kLargestRun; ++next) {
        // A shorter segment, PSH or FIN ends a run.
        const std::size_t lastPayload = last->size() - layout->headers();
        if (lastPayload != size || ((*last)[tcp + kFlags] & (kPsh | kFin)) != 0) break;
        const Packet& candidate = packets[next];
        const auto candidateLayout = joinableSegment(candidate);
        if (!candidateLayout || !sameFlow(lead, *layout, candidate, *candidateLayout) ||
            load32(candidate, tcp + kSequence) != expected || candidateLayout->payload > size ||
            total + candidateLayout->payload > kLargestPacket) {
            break;
        }
        // Checked last, being the costly test; the lead's only once another segment joins it.
        if (count == 1 && !checksumsRight(lead, *layout)) break;
        if (!checksumsRight(candidate, *candidateLayout)) break;
        total += candidateLayout->payload;
        expected += static_cast<std::uint32_t>(candidateLayout->payload);
        last = &candidate;
        ++count;
    }
    if (count == 1) return write;

    DeviceHeader header;
    header.flags = kNeedsChecksum;
    header.gsoType = layout->v6 ? kGsoTcpV6 : kGsoTcpV4;
    header.headerLength = static_cast<std::uint16_t>(layout->headers());
    header.gsoSize = static_cast<std::uint16_t>(size);
    header.checksumStart = static_cast<std::uint16_t>(tcp);
    header.checksumOffset = kChecksum;
    std::memcpy(write.head.data(), &header, sizeof header);
    const auto headers = std::span(write.head).subspan(kDeviceHeaderSize, layout->headers());
    std::copy_n(lead.begin(), headers.size(), headers.begin());
    if (layout->v6) {
        store16(headers, 4, total - tcp);
    } else {
        store16(headers, 2, total);
        setIpv4HeaderChecksum(headers.first(tcp));
    }
    headers[tcp + kFlags] |= (*last)[tcp + kFlags] & (kPsh | kFin);
    // The device completes the checksum from the pseudo-header's sum (over the whole length).
    store16(headers, tcp + kChecksum, pseudoHeaderSum(headers, layout->v6, total - tcp));
    write.count = count;
    write.headLength = kDeviceHeaderSize + layout->headers();
    write.payloadOffset = layout->headers();
    return write;
}

}  // namespace quorvi::tunnel
