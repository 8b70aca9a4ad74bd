// Splitting the device's TCP super-segments into packets of the tunnel's MTU, completing the
// checksums it leaves open, and joining runs of segments into super-segments for the device,
// over crafted packets whose checksums a plain word-by-word sum checks.
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <cstring>
#include <functional>
#include <numeric>
#include <random>

#include "tunnel/provider/TcpSegmentOffload.h"

namespace quorvi::tunnel {
namespace {

// TCP flag bits as they sit in byte 13 of the TCP header.
constexpr std::uint8_t kFin = 0x01, kSyn = 0x02, kPsh = 0x08, kAck = 0x10, kCwr = 0x80;
// UDP fragmentation offload's type, which the device is never asked for.
constexpr std::uint8_t kGsoUdp = 3;

// The Internet checksum's sum the way the definition reads: 16-bit big-endian words, carries
// added back in.
std::uint32_t referenceSum(const std::uint8_t* bytes, std::size_t length, std::uint32_t sum = 0) {
    // An odd final byte becomes the high half of a word padded with zero: bytes 01 02 03 sum to
    // 0x0102 + 0x0300 = 0x0402. Folding once per word keeps the sum at most 0x10000, but an
    // initial value above 17 bits, or no bytes at all, can leave it unfolded for the caller.
    for (std::size_t at = 0; at < length; at += 2) {
        sum += static_cast<std::uint32_t>(bytes[at] << 8) + (at + 1 < length ? bytes[at + 1] : 0);
        sum = (sum & 0xffff) + (sum >> 16);
    }
    return sum;
}

// Big-endian reads with no bounds check; the callers pass offsets inside the packet.
std::uint16_t get16(const Packet& packet, std::size_t at) {
    return static_cast<std::uint16_t>(packet[at] << 8 | packet[at + 1]);
}

std::uint32_t get32(const Packet& packet, std::size_t at) {
    return std::uint32_t{get16(packet, at)} << 16 | get16(packet, at + 2);
}

// Only the low 16 bits of value are stored, so callers may pass wider sums and lengths.
void put16(Packet& packet, std::size_t at, std::uint32_t value) {
    packet[at] = static_cast<std::uint8_t>(value >> 8);
    packet[at + 1] = static_cast<std::uint8_t>(value);
}

void put32(Packet& packet, std::size_t at, std::uint32_t value) {
    put16(packet, at, value >> 16);
    put16(packet, at + 2, value);
}

bool isV6(const Packet& packet) { return packet[0] >> 4 == 6; }
// IPv4 length is IHL × 4. IPv6 is taken as the bare 40-byte header, with no extension headers.
std::size_t ipLength(const Packet& packet) { return isV6(packet) ? 40 : std::size_t{packet[0] & 0x0fu} * 4; }

// Pseudo-header sum: addresses at 12..19 for IPv4 or 8..39 for IPv6, plus the protocol and the
// transport length split into halves. For example, TCP over IPv4 with length 120 starts from 6 + 0
// + 120 = 126.
std::uint32_t referencePseudoSum(const Packet& packet, std::uint8_t protocol, std::size_t length) {
    const std::size_t from = isV6(packet) ? 8 : 12;
    const std::size_t count = isV6(packet) ? 32 : 8;
    return referenceSum(packet.data() + from, count, protocol + static_cast<std::uint32_t>(length >> 16) +
                                                         static_cast<std::uint32_t>(length & 0xffff));
}

// The transport checksum (TCP or UDP) and, for IPv4, the header checksum are right.
bool checksumsValid(const Packet& packet) {
    const std::size_t ip = ipLength(packet);
    // A right IPv4 header sums to 0xffff, because its checksum field holds the complement of the
    // rest.
    if (!isV6(packet) && referenceSum(packet.data(), ip) != 0xffff) return false;
    const std::uint8_t protocol = packet[isV6(packet) ? 6 : 9];
    const std::size_t length = packet.size() - ip;
    // The same rule for the transport part, with the pseudo-header's sum as the start.
    return referenceSum(packet.data() + ip, length, referencePseudoSum(packet, protocol, length)) == 0xffff;
}

void fillChecksums(Packet& packet) {
    const std::size_t ip = ipLength(packet);
    if (!isV6(packet)) {
        // The field is zeroed first so that its old value stays out of the sum.
        put16(packet, 10, 0);
        put16(packet, 10, ~referenceSum(packet.data(), ip) & 0xffff);
    }
    const std::uint8_t protocol = packet[isV6(packet) ? 6 : 9];
    // The checksum sits at offset 16 in a TCP header and 6 in a UDP header.
    const std::size_t field = ip + (protocol == IPPROTO_TCP ? 16 : 6);
    const std::size_t length = packet.size() - ip;
    put16(packet, field, 0);
    put16(packet, field, ~referenceSum(packet.data() + ip, length, referencePseudoSum(packet, protocol, length)) & 0xffff);
}

enum class Family { v4, v6 };

// What one crafted TCP segment carries.
struct Segment {
    Family family = Family::v4;
    std::uint32_t sequence = 1000;
    std::size_t payload = 100;
    std::uint8_t flags = kAck;
    std::size_t options = 0;  // bytes of TCP options, a multiple of 4
    // IPv4 identification; IPv6 has no such field and ignores it.
    std::uint16_t id = 0x4000;
    std::uint16_t sourcePort = 40000;
    std::uint32_t ack = 777;
    std::uint16_t window = 512;
    std::uint8_t ttl = 64;
    std::uint16_t fragment = 0x4000;  // DF
    // Shifts every payload byte, so two segments with the same sequence numbers can differ.
    std::uint8_t payloadSeed = 1;
};

// Builds a whole IP packet (20-byte IPv4 or 40-byte IPv6 header) with a TCP header of 20 + options
// bytes and fixed addresses and destination port. Both checksums are filled in.
Packet craft(const Segment& s) {
    const bool v6 = s.family == Family::v6;
    const std::size_t ip = v6 ? 40 : 20;
    const std::size_t tcp = 20 + s.options;
    Packet packet(ip + tcp + s.payload, 0);
    if (v6) {
        packet[0] = 0x60;
        // IPv6 payload length leaves out the 40-byte header; the IPv4 total length below includes
        // it.
        put16(packet, 4, tcp + s.payload);
        packet[6] = IPPROTO_TCP;
        packet[7] = s.ttl;
        packet[8] = 0xfd;  // fd00::1 to fd00::2
        packet[23] = 1;
        packet[24] = 0xfd;
        packet[39] = 2;
    } else {
        packet[0] = 0x45;
        put16(packet, 2, packet.size());
        put16(packet, 4, s.id);
        put16(packet, 6, s.fragment);
        packet[8] = s.ttl;
        packet[9] = IPPROTO_TCP;
        put32(packet, 12, 0x0a080001);
        put32(packet, 16, 0x0a080002);
    }
    put16(packet, ip, s.sourcePort);
    put16(packet, ip + 2, 443);
    put32(packet, ip + 4, s.sequence);
    put32(packet, ip + 8, s.ack);
    // Data offset in 32-bit words in the high nibble: 20 + 12 option bytes gives 32 / 4 = 8, which
    // is 0x80.
    packet[ip + 12] = static_cast<std::uint8_t>(tcp / 4 << 4);
    packet[ip + 13] = s.flags;
    put16(packet, ip + 14, s.window);
    // Timestamps-like options: NOPs then a kind, length and value.
    for (std::size_t i = 0; i < s.options; ++i) packet[ip + 20 + i] = i < 2 ? 1 : static_cast<std::uint8_t>(8 + i);
    for (std::size_t i = 0; i < s.payload; ++i) {
        // Each byte depends on its absolute sequence number, so it keeps its value in whichever
        // segment carries it. Sequence 1000 with seed 1 gives 7001 mod 256 = 89 as the first byte.
        packet[ip + tcp + i] = static_cast<std::uint8_t>((s.sequence + i) * 7 + s.payloadSeed);
    }
    fillChecksums(packet);
    return packet;
}

// Puts a DeviceHeader's in-memory bytes before the IP packet, the way a read from the device
// arrives.
Packet withDeviceHeader(const Packet& packet, std::uint8_t flags, std::uint8_t gsoType, std::uint16_t gsoSize,
                        std::uint16_t csumStart = 0, std::uint16_t csumOffset = 0) {
    DeviceHeader header;
    header.flags = flags;
    header.gsoType = gsoType;
    header.gsoSize = gsoSize;
    header.checksumStart = csumStart;
    header.checksumOffset = csumOffset;
    Packet read(sizeof header);
    std::memcpy(read.data(), &header, sizeof header);
    read.insert(read.end(), packet.begin(), packet.end());
    return read;
}

// A super-segment as the kernel hands it over: one segment of the whole payload, its TCP
// checksum field holding only the pseudo-header's sum.
Packet superSegment(const Segment& s, std::uint16_t gsoSize) {
    // The checksum field holds only the pseudo-header sum over the whole TCP length,
    // uncomplemented. The checksum start is set to the TCP header and the offset to 16. A CWR flag
    // adds the ECN bit to the segmentation type.
    Packet packet = craft(s);
    const std::size_t ip = ipLength(packet);
    put16(packet, ip + 16, referencePseudoSum(packet, IPPROTO_TCP, packet.size() - ip));
    const std::uint8_t type = s.family == Family::v6 ? kGsoTcpV6 : kGsoTcpV4;
    return withDeviceHeader(packet, kNeedsChecksum, type | ((s.flags & kCwr) ? kGsoEcn : 0),
                            gsoSize, static_cast<std::uint16_t>(ip), 16);
}

TEST(OnesComplementSum, MatchesTheWordByWordSum) {
    std::mt19937 random(7);
    // Lengths include zero, odd lengths, lengths either side of 32, and the 65535 maximum.
    for (std::size_t length : {0u, 1u, 2u, 3u, 7u, 8u, 9u, 15u, 31u, 32u, 33u, 41u, 1399u, 1500u, 65535u}) {
        Packet bytes(length);
        for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
        // Initial sums above 16 bits, such as 0x1fffe, are left only partly folded by
        // referenceSum, so the expected value is folded fully here.
        for (std::uint32_t initial : {0u, 6u, 0xfffeu, 0x1fffeu}) {
            std::uint32_t expected = referenceSum(bytes.data(), bytes.size(), initial);
            while (expected >> 16) expected = (expected & 0xffff) + (expected >> 16);
            // onesComplementSum must return the fully folded 16-bit sum.
            EXPECT_EQ(onesComplementSum(bytes, initial), expected) << length << " bytes from " << initial;
        }
    }
}

TEST(DeviceRead, SplitsSuperSegmentsIntoPacketsOfTheMtu) {
    struct Case {
        const char* name;
        Segment whole;
        std::uint16_t gsoSize;
        std::size_t mtu;
        std::vector<std::size_t> payloads;
    };
    // Worked sizes: with MTU 1060 minus 20 + 20 header bytes, each packet holds 1020, so 3000
    // becomes 1020, 1020, 960. IPv6 with 12 option bytes under MTU 1280 holds 1208, so 2000
    // becomes 1208, 792. A segment size of 1328 plus 72 header bytes fits MTU 1400 exactly.
    const std::vector<Case> cases{
        {"IPv4, even", {.payload = 4000}, 1000, 1500, {1000, 1000, 1000, 1000}},
        {"IPv4, last short, PSH and FIN", {.payload = 2500, .flags = kAck | kPsh | kFin}, 1000, 1500, {1000, 1000, 500}},
        {"IPv6 with options", {.family = Family::v6, .payload = 3000, .options = 12}, 1328, 1400, {1328, 1328, 344}},
        {"CWR on the first only", {.payload = 3000, .flags = kAck | kCwr}, 1460, 1500, {1460, 1460, 80}},
        {"MTU below the segment size", {.payload = 3000}, 1460, 1060, {1020, 1020, 960}},
        {"IPv6, MTU below", {.family = Family::v6, .payload = 2000, .options = 12}, 1428, 1280, {1208, 792}},
        {"a full 64 KiB", {.payload = 65535 - 40}, 1448, 1500, {}},
        {"one segment only", {.payload = 500, .flags = kAck | kPsh}, 1000, 1500, {500}},
        {"sequence wraps", {.sequence = 0xfffffc00, .payload = 2000}, 1000, 1500, {1000, 1000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Packet original = craft(c.whole);
        // An entry already in the output must stay first, so unpackDeviceRead only appends.
        std::vector<Packet> packets{Packet{1, 2, 3}};  // what came before stays
        // Buffers of earlier packets, longer and shorter than a segment, are taken for the first.
        std::vector<Packet> spare{Packet(2000, 0xEE), Packet(7, 0xEE)};
        ASSERT_TRUE(unpackDeviceRead(superSegment(c.whole, c.gsoSize), c.mtu, packets, spare));
        ASSERT_GE(packets.size(), 2u);
        // With several new segments both spare buffers are used up. With one segment, only one
        // buffer is taken.
        EXPECT_EQ(spare.size(), packets.size() > 2 ? 0u : 1u);
        EXPECT_EQ(packets.front(), (Packet{1, 2, 3}));
        packets.erase(packets.begin());
        // An empty payload list (the 64 KiB case) skips only the size check.
        if (!c.payloads.empty()) {
            std::vector<std::size_t> payloads;
            for (const Packet& p : packets) payloads.push_back(p.size() - ipLength(p) - 20 - c.whole.options);
            EXPECT_EQ(payloads, c.payloads);
        }
        const std::size_t ip = ipLength(original);
        const std::size_t headers = ip + 20 + c.whole.options;
        // Starts from the original's headers and gains each segment's payload, to be compared with
        // the original at the end.
        Packet joined(original.begin(), original.begin() + static_cast<std::ptrdiff_t>(headers));
        std::uint32_t sequence = c.whole.sequence;
        for (std::size_t k = 0; k < packets.size(); ++k) {
            const Packet& p = packets[k];
            SCOPED_TRACE("segment " + std::to_string(k));
            const bool last = k + 1 == packets.size();
            EXPECT_LE(p.size(), c.mtu);
            EXPECT_TRUE(checksumsValid(p));
            if (isV6(p)) {
                EXPECT_EQ(get16(p, 4), p.size() - 40);
            } else {
                EXPECT_EQ(get16(p, 2), p.size());
                // IPv4 ids count up by one per segment from the super-segment's, wrapping at 16
                // bits.
                EXPECT_EQ(get16(p, 4), static_cast<std::uint16_t>(c.whole.id + k));
            }
            // Each sequence number follows the previous payload. In "sequence wraps", the second
            // segment starts at 0xffffffe8 and its payload crosses zero.
            EXPECT_EQ(get32(p, ip + 4), sequence);
            std::uint8_t flags = c.whole.flags;
            // PSH and FIN stay only on the last segment, and CWR only on the first.
            if (!last) flags &= static_cast<std::uint8_t>(~(kPsh | kFin));
            if (k > 0) flags &= static_cast<std::uint8_t>(~kCwr);
            EXPECT_EQ(p[ip + 13], flags);
            // Every other header byte is the super-segment's.
            EXPECT_TRUE(std::equal(p.begin() + static_cast<std::ptrdiff_t>(ip + 20),
                                   p.begin() + static_cast<std::ptrdiff_t>(headers), original.begin() + static_cast<std::ptrdiff_t>(ip + 20)));
            sequence += static_cast<std::uint32_t>(p.size() - headers);
            joined.insert(joined.end(), p.begin() + static_cast<std::ptrdiff_t>(headers), p.end());
        }
        // All payloads joined must equal the original payload byte for byte.
        EXPECT_TRUE(std::equal(joined.begin() + static_cast<std::ptrdiff_t>(headers), joined.end(),
                               original.begin() + static_cast<std::ptrdiff_t>(headers), original.end()))
            << "the payload is not the super-segment's";
    }
}

TEST(DeviceRead, CompletesTheChecksumTheKernelLeftOpen) {
    for (const Family family : {Family::v4, Family::v6}) {
        for (const std::uint8_t protocol : {std::uint8_t{IPPROTO_TCP}, std::uint8_t{IPPROTO_UDP}}) {
            SCOPED_TRACE(std::to_string(protocol) + (family == Family::v6 ? " over IPv6" : " over IPv4"));
            Packet packet = craft({.family = family, .payload = 333});
            const std::size_t ip = ipLength(packet);
            const std::uint16_t field = protocol == IPPROTO_TCP ? 16 : 6;
            // For UDP the protocol byte is switched and the UDP length at offset 4 is set. The
            // bytes after that stay as the UDP payload, and the checksums are recomputed.
            if (protocol == IPPROTO_UDP) {
                packet[family == Family::v6 ? 6 : 9] = IPPROTO_UDP;
                put16(packet, ip + 4, packet.size() - ip);
                fillChecksums(packet);
            }
            ASSERT_TRUE(checksumsValid(packet));
            Packet open = packet;
            // Leaves only the pseudo-header sum in the field, as the kernel does when it asks for
            // a checksum, so the packet fails the check before unpacking.
            put16(open, ip + field, referencePseudoSum(open, protocol, open.size() - ip));
            ASSERT_FALSE(checksumsValid(open));
            std::vector<Packet> packets;
            std::vector<Packet> spare{Packet(1500, 0xEE)};
            ASSERT_TRUE(unpackDeviceRead(withDeviceHeader(open, kNeedsChecksum, kGsoNone, 0,
                                                          static_cast<std::uint16_t>(ip), field),
                                         1500, packets, spare));
            ASSERT_EQ(packets.size(), 1u);
            EXPECT_TRUE(checksumsValid(packets[0]));
            // Completion must give back exactly the bytes of the properly checksummed packet.
            EXPECT_EQ(packets[0], packet);
        }
    }
}

TEST(DeviceRead, HandsOnAPlainPacketAsItIs) {
    const Packet packet = craft({.family = Family::v6, .payload = 10});
    // Runs both with no spare buffer and with one shorter than the 70-byte packet. Either way, the
    // spare list ends up empty.
    for (std::vector<Packet> spare : {std::vector<Packet>{}, std::vector<Packet>{Packet(9, 0xEE)}}) {
        std::vector<Packet> packets;
        ASSERT_TRUE(unpackDeviceRead(withDeviceHeader(packet, 0, kGsoNone, 0), 1500, packets, spare));
        EXPECT_EQ(packets, std::vector<Packet>{packet});
        EXPECT_TRUE(spare.empty());
    }
}

TEST(DeviceRead, RefusesMalformedReads) {
    const Segment v4{.payload = 3000};
    const Segment v6{.family = Family::v6, .payload = 3000};
    struct Case {
        const char* name;
        Packet read;
        std::size_t mtu = 1500;
    };
    // edited changes a byte of the IP packet, after the device header. header changes a raw byte
    // of the device header itself.
    auto edited = [](Packet read, std::size_t at, std::uint8_t value) {
        read[kDeviceHeaderSize + at] = value;
        return read;
    };
    auto header = [](Packet read, std::size_t at, std::uint8_t value) {
        read[at] = value;
        return read;
    };
    const Packet good4 = superSegment(v4, 1000);
    const Packet good6 = superSegment(v6, 1000);
    // The protocol byte says UDP while the segmentation type given below says TCP.
    Packet udp = craft({.payload = 40});
    udp[9] = IPPROTO_UDP;
    // Worked values: 0xff in byte 2 makes an IPv4 total length of at least 0xff00. 0x44 gives a
    // 16-byte IPv4 header, below 20. 0x20 in byte 6 sets More Fragments. IPv6 next header 0 is a
    // hop-by-hop header. TCP data offset 0x40 is 16 bytes, and 0xf0 is 60, past a 30-byte segment.
    // MTU 40 leaves no room for payload. A checksum start of 20 with offset 30 puts the field at
    // bytes 50..51 of a 50-byte packet.
    const std::vector<Case> cases{
        {"empty", {}},
        {"the header only", Packet(kDeviceHeaderSize, 0)},
        {"not IP", edited(good4, 0, 0x55)},
        {"IPv4 type for IPv6", header(good6, 1, kGsoTcpV4)},
        {"IPv6 type for IPv4", header(good4, 1, kGsoTcpV6)},
        {"UDP segmentation", header(good4, 1, kGsoUdp)},
        {"unknown segmentation", header(good4, 1, 9)},
        {"segment size zero", header(header(good4, 4, 0), 5, 0)},
        {"not TCP", withDeviceHeader(udp, 0, kGsoTcpV4, 1000)},
        {"IPv4 total length too long", edited(good4, 2, 0xff)},
        {"IPv4 header length too short", edited(good4, 0, 0x44)},
        {"truncated", Packet(good4.begin(), good4.begin() + 40)},
        {"IPv4 fragment", edited(good4, 6, 0x20)},
        {"IPv6 payload length wrong", edited(good6, 4, 0)},
        {"IPv6 extension header", edited(good6, 6, 0)},
        {"TCP data offset too short", edited(good4, 32, 0x40)},
        {"TCP data offset past the end", edited(superSegment({.payload = 10}, 1000), 32, 0xf0)},
        {"no payload", superSegment({.payload = 0}, 1000)},
        {"MTU below the headers", good4, 40},
        {"checksum field past the end",
         withDeviceHeader(craft({.payload = 10}), kNeedsChecksum, kGsoNone, 0, 20, 30)},
        {"checksum start past the end",
         withDeviceHeader(craft({.payload = 10}), kNeedsChecksum, kGsoNone, 0, 0xffff, 0xffff)},
    };
    for (const Case& c : cases) {
        std::vector<Packet> packets{Packet{9}};
        std::vector<Packet> spare{Packet{8}};
        // A refused read must leave both vectors exactly as they were: nothing appended and no
        // spare taken.
        EXPECT_FALSE(unpackDeviceRead(c.read, c.mtu, packets, spare)) << c.name;
        EXPECT_EQ(packets, std::vector<Packet>{Packet{9}}) << c.name;
        EXPECT_EQ(spare, std::vector<Packet>{Packet{8}}) << c.name;
    }
    // The longest truncated reads of a good super-segment are refused too, never read past.
    for (std::size_t length = kDeviceHeaderSize; length < good4.size(); length += 97) {
        // Cuts good4 every 97 bytes from the bare device header upward.
        std::vector<Packet> packets;
        std::vector<Packet> spare;
        // A prefix span, so the reader sees only length bytes, with no more in memory it may read.
        EXPECT_FALSE(unpackDeviceRead(std::span(good4).first(length), 1500, packets, spare)) << length;
    }
}

// The writes a batch becomes, in order: how many packets each covers.
std::vector<std::size_t> plannedCounts(const std::vector<Packet>& packets) {
    // Each write's count advances next, so every planned count must be at least one for the loop
    // to end.
    std::vector<std::size_t> counts;
    for (std::size_t next = 0; next < packets.size();) {
        const DeviceWrite write = planDeviceWrite(packets, next);
        counts.push_back(write.count);
        next += write.count;
    }
    return counts;
}

// The bytes one write hands the device.
Packet written(const std::vector<Packet>& packets, std::size_t start, const DeviceWrite& write) {
    // The first headLength bytes of head, then each covered packet's bytes from payloadOffset
    // onward.
    Packet bytes(write.head.begin(), write.head.begin() + static_cast<std::ptrdiff_t>(write.headLength));
    for (std::size_t i = 0; i < write.count; ++i) {
        const Packet& packet = packets[start + i];
        bytes.insert(bytes.end(), packet.begin() + static_cast<std::ptrdiff_t>(write.payloadOffset), packet.end());
    }
    return bytes;
}

// Segments of one flow, back to back, of the given payload lengths; `edit` changes them after.
std::vector<Packet> run(Segment base, const std::vector<std::size_t>& payloads,
                        const std::function<void(std::size_t, Segment&)>& edit = nullptr) {
    // Sequence numbers follow the unedited payload lengths, and ids count up from base.id:
    // payloads {1000, 500} from 1000 start at 1000 and 2000. edit runs after both are set, so it
    // may override them.
    std::vector<Packet> packets;
    std::uint32_t sequence = base.sequence;
    for (std::size_t k = 0; k < payloads.size(); ++k) {
        Segment s = base;
        s.sequence = sequence;
        s.payload = payloads[k];
        s.id = static_cast<std::uint16_t>(base.id + k);
        if (edit) edit(k, s);
        sequence += static_cast<std::uint32_t>(payloads[k]);
        packets.push_back(craft(s));
    }
    return packets;
}

TEST(DeviceWrite, JoinsRunsOfOneFlowOnly) {
    const Segment v4{};
    const Segment v6{.family = Family::v6, .options = 12};
    // Returns an edit that sets flags only on segment at.
    auto flagsOn = [](std::size_t at, std::uint8_t flags) {
        return [=](std::size_t k, Segment& s) {
            if (k == at) s.flags = flags;
        };
    };
    struct Case {
        const char* name;
        std::vector<Packet> packets;
        std::vector<std::size_t> counts;
    };
    std::vector<Packet> corrupted = run(v4, {1000, 1000, 1000, 1000});
    // Flips one payload bit of the third segment without redoing its checksum.
    corrupted[2].back() ^= 1;
    std::vector<Packet> badHeader = run(v4, {1000, 1000, 1000});
    badHeader[1][4] ^= 1;  // the id, which the TCP checksum leaves out
    std::vector<Packet> mixed = run(v4, {1000, 1000});
    for (Packet& p : run(v6, {1000, 1000})) mixed.push_back(p);
    // The third segment starts one byte after where the second ends.
    std::vector<Packet> gap = run(v4, {1000, 1000, 1000}, [](std::size_t k, Segment& s) {
        if (k == 2) s.sequence += 1;
    });
    // A run closes at a segment shorter than the first, or at one carrying PSH or FIN. "64 KiB at
    // most" gives 65 because 65 × 1000 + 40 header bytes is 65040, while 66 would pass 65535. "a
    // longer segment starts another": 1000 after 500 cannot join, giving {1, 2}.
    const std::vector<Case> cases{
        {"IPv4 run", run(v4, {1000, 1000, 1000}), {3}},
        {"IPv6 with options, last short", run(v6, {1300, 1300, 1300, 20}), {4}},
        {"PSH on the last", run(v4, {1000, 1000, 1000}, flagsOn(2, kAck | kPsh)), {3}},
        {"FIN on the last", run(v6, {1000, 1000}, flagsOn(1, kAck | kFin | kPsh)), {2}},
        {"PSH in the middle ends the run", run(v4, {1000, 1000, 1000, 1000}, flagsOn(1, kAck | kPsh)), {2, 2}},
        {"a short segment ends the run", run(v4, {1000, 500, 1000, 1000}), {2, 2}},
        {"a longer segment starts another", run(v4, {500, 1000, 1000}), {1, 2}},
        {"a bad TCP checksum joins nothing", corrupted, {2, 1, 1}},
        {"a bad header checksum joins nothing", badHeader, {1, 1, 1}},
        {"a gap in sequence numbers", gap, {2, 1}},
        {"two flows", mixed, {2, 2}},
        {"other port", run(v4, {1000, 1000}, [](std::size_t k, Segment& s) { s.sourcePort += k; }), {1, 1}},
        {"other acknowledgement", run(v4, {1000, 1000}, [](std::size_t k, Segment& s) { s.ack += k; }), {1, 1}},
        {"other window", run(v4, {1000, 1000}, [](std::size_t k, Segment& s) { s.window += k; }), {1, 1}},
        {"other TTL", run(v6, {1000, 1000}, [](std::size_t k, Segment& s) { s.ttl += k; }), {1, 1}},
        {"other options", run(v6, {1000, 1000}, [](std::size_t k, Segment& s) { s.options -= 4 * k; }), {1, 1}},
        {"other options bytes", [&] {
             auto packets = run(v6, {1000, 1000});
             // Changes an option byte of the second segment (40 IPv6 bytes + 20 TCP + 3) and
             // refills its checksums, so only the options differ.
             packets[1][40 + 23] ^= 1;
             fillChecksums(packets[1]);
             return packets;
         }(), {1, 1}},
        {"CWR stays alone", run(v4, {1000, 1000, 1000}, flagsOn(0, kAck | kCwr)), {1, 2}},
        {"SYN stays alone", run(v4, {1000, 1000}, flagsOn(0, kSyn)), {1, 1}},
        {"fragments stay alone", run(v4, {1000, 1000}, [](std::size_t, Segment& s) { s.fragment = 0x2000; }), {1, 1}},
        {"no data", run(v4, {0, 0, 0}), {1, 1, 1}},
        {"64 KiB at most", run(v4, std::vector<std::size_t>(70, 1000)), {65, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(plannedCounts(c.packets), c.counts);
    }
}

TEST(DeviceWrite, ASuperSegmentSplitsBackIntoItsSegments) {
    struct Case {
        const char* name;
        std::vector<Packet> packets;
    };
    const std::vector<Case> cases{
        {"IPv4", run({}, {1448, 1448, 1448, 1448})},
        {"IPv4, PSH on the short last", run({}, {1000, 1000, 10}, [](std::size_t k, Segment& s) {
             if (k == 2) s.flags = kAck | kPsh;
         })},
        {"IPv6 with options and FIN", run({.family = Family::v6, .options = 12}, {1316, 1316, 1316},
                                          [](std::size_t k, Segment& s) {
                                              if (k == 2) s.flags = kAck | kFin;
                                          })},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DeviceWrite write = planDeviceWrite(c.packets, 0);
        // Every segment of each case must fit into the one write.
        ASSERT_EQ(write.count, c.packets.size());
        const Packet bytes = written(c.packets, 0, write);
        DeviceHeader header;
        std::memcpy(&header, bytes.data(), sizeof header);
        const Packet super(bytes.begin() + kDeviceHeaderSize, bytes.end());
        const std::size_t ip = ipLength(super);
        // The 12 option bytes appear only in the IPv6 case, as crafted above.
        const std::size_t headers = ip + 20 + (isV6(super) ? 12 : 0);
        EXPECT_EQ(header.flags, kNeedsChecksum);
        EXPECT_EQ(header.gsoType, isV6(super) ? kGsoTcpV6 : kGsoTcpV4);
        // The segment size is the first segment's payload: 1448 for the IPv4 case, 1316 for IPv6.
        EXPECT_EQ(header.gsoSize, c.packets[0].size() - headers);
        // For example, 40 + 20 + 12 = 72 for the IPv6 case.
        EXPECT_EQ(header.headerLength, headers);
        EXPECT_EQ(header.checksumStart, ip);
        EXPECT_EQ(header.checksumOffset, 16);
        // The field holds the pseudo-header's sum over the whole length, which the device completes.
        EXPECT_EQ(get16(super, ip + 16), referencePseudoSum(super, IPPROTO_TCP, super.size() - ip));
        if (!isV6(super)) {
            // The joined IPv4 header's own checksum must be complete.
            EXPECT_EQ(referenceSum(super.data(), ip), 0xffffu);
        }

        std::vector<Packet> again;
        std::vector<Packet> spare;
        // With MTU 65535, reading the write back must give the original packets byte for byte,
        // including ids, flags and checksums.
        ASSERT_TRUE(unpackDeviceRead(bytes, 65535, again, spare));
        EXPECT_EQ(again, c.packets);
    }
}

}  // namespace
}  // namespace quorvi::tunnel
