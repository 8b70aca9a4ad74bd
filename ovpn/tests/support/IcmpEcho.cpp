/*
 * Builds ICMP echo requests as whole IPv4 or IPv6 packets, recognises the matching replies, and
 * pings through the test's end of the tunnel socket. echoRequest parses the addresses straight
 * into their header slots, fills the echo fields and payload, and computes the checksums last,
 * because each checksum covers bytes filled before it. isEchoReply relies on icmpMessage to check
 * the IP header, addresses and checksums, then compares type, code, id and sequence.
 * pingThroughTunnel puts the framing header in front of the request, sends it again every 500 ms,
 * and strips that header from each packet it reads before checking it.
 */
#include "ovpn/tests/support/IcmpEcho.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "ovpn/PacketFraming.h"

namespace ovpn::testing {
namespace {

// Sizes give whole packets of 20+8+32 = 60 bytes for IPv4 (no options) and 40+8+32 = 80 bytes for
// IPv6.
constexpr std::size_t kIpv4Header = 20;
constexpr std::size_t kIpv6Header = 40;
constexpr std::size_t kEchoHeader = 8;
constexpr std::size_t kPayload = 32;
constexpr std::uint8_t kProtocolIcmp = 1;
constexpr std::uint8_t kProtocolIcmpV6 = 58;
constexpr std::uint8_t kEchoRequestV4 = 8, kEchoReplyV4 = 0;
constexpr std::uint8_t kEchoRequestV6 = 128, kEchoReplyV6 = 129;

// The 16-bit ones' complement sum, to be continued over several pieces.
std::uint32_t addWords(std::uint32_t sum, std::span<const std::uint8_t> bytes) {
    // Adds big-endian 16-bit words into a 32-bit sum, leaving carries above bit 16 for fold. Every
    // piece but the last must have even length, or the words after it would be misaligned.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) sum += static_cast<std::uint32_t>(bytes[i] << 8 | bytes[i + 1]);
    // An odd last byte is the high half of a word whose low half is zero.
    if (bytes.size() % 2 != 0) sum += static_cast<std::uint32_t>(bytes.back() << 8);
    return sum;
}

// Folds the carries back in until the sum fits 16 bits, then complements it. Example: 0x2fffe
// becomes 0xfffe+2 = 0x10000, then 0x0001, and the result is 0xfffe. Summing data that already
// holds a correct checksum gives 0, which icmpMessage tests for.
std::uint16_t fold(std::uint32_t sum) {
    while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum & 0xffff);
}

void put16(std::uint8_t* at, std::uint16_t value) {
    at[0] = static_cast<std::uint8_t>(value >> 8);
    at[1] = static_cast<std::uint8_t>(value);
}

std::uint16_t get16(const std::uint8_t* at) { return static_cast<std::uint16_t>(at[0] << 8 | at[1]); }

std::size_t addressSize(IpFamily family) { return family == IpFamily::v4 ? 4 : 16; }

bool parseAddress(IpFamily family, const std::string& text, std::uint8_t* into) {
    return ::inet_pton(family == IpFamily::v4 ? AF_INET : AF_INET6, text.c_str(), into) == 1;
}

// ICMPv6 checksums cover a pseudo-header: both addresses, the message length and the protocol.
std::uint32_t pseudoHeaderSum(const std::uint8_t* addresses, std::size_t messageLength) {
    // The 8 bytes are the 32-bit message length (only its low 16 bits set, bytes 2–3), three zero
    // bytes and next header 58. `addresses` must be 32 contiguous bytes, source then destination,
    // as they lie at offset 8 of the IPv6 header.
    std::array<std::uint8_t, 8> tail{};
    put16(tail.data() + 2, static_cast<std::uint16_t>(messageLength));
    tail[7] = kProtocolIcmpV6;
    return addWords(addWords(0, {addresses, 32}), tail);
}

// Where the ICMP message starts and how long it is, when `packet` is a well-formed packet of
// `family` carrying ICMP from `from` to `to` with right checksums; else a length of 0.
std::span<const std::uint8_t> icmpMessage(std::span<const std::uint8_t> packet, IpFamily family,
                                          const std::string& from, const std::string& to) {
    // Holds `from` then `to`: 4 bytes each for IPv4 (8 used), 16 each for IPv6.
    std::array<std::uint8_t, 32> expected{};
    const std::size_t size = addressSize(family);
    if (!parseAddress(family, from, expected.data()) || !parseAddress(family, to, expected.data() + size)) return {};
    if (family == IpFamily::v4) {
        if (packet.size() < kIpv4Header || packet[0] >> 4 != 4) return {};
        // IHL counts 32-bit words: 0x45 gives 5*4 = 20.
        const std::size_t headerLength = static_cast<std::size_t>(packet[0] & 0x0f) * 4;
        // Total length covers header and payload; bytes past it in `packet` are ignored.
        const std::size_t total = get16(&packet[2]);
        if (headerLength < kIpv4Header || total < headerLength || total > packet.size()) return {};
        if (packet[9] != kProtocolIcmp || fold(addWords(0, packet.first(headerLength))) != 0) return {};
        // IPv4 source lies at 12 and destination at 16, so 8 bytes are compared.
        if (!std::equal(expected.begin(), expected.begin() + 8, packet.begin() + 12)) return {};
        const auto message = packet.subspan(headerLength, total - headerLength);
        return fold(addWords(0, message)) == 0 ? message : std::span<const std::uint8_t>{};
    }
    // The fixed header must name ICMPv6 directly; a packet with extension headers in between is
    // not accepted.
    if (packet.size() < kIpv6Header || packet[0] >> 4 != 6 || packet[6] != kProtocolIcmpV6) return {};
    // Payload length excludes the 40-byte fixed header.
    const std::size_t payload = get16(&packet[4]);
    if (kIpv6Header + payload > packet.size()) return {};
    if (!std::equal(expected.begin(), expected.end(), packet.begin() + 8)) return {};
    const auto message = packet.subspan(kIpv6Header, payload);
    return fold(addWords(pseudoHeaderSum(&packet[8], payload), message)) == 0 ? message
                                                                               : std::span<const std::uint8_t>{};
}

}  // namespace

std::vector<std::uint8_t> echoRequest(IpFamily family, const std::string& source, const std::string& destination,
                                      std::uint16_t id, std::uint16_t sequence) {
    const bool v4 = family == IpFamily::v4;
    const std::size_t header = v4 ? kIpv4Header : kIpv6Header;
    const std::size_t size = addressSize(family);
    // Zero-filled, so code, checksum fields, flags and the IPv4 fragment fields are already 0 when
    // the sums are taken.
    std::vector<std::uint8_t> packet(header + kEchoHeader + kPayload, 0);
    // IPv4 addresses go to offsets 12/16, IPv6 ones to 8/24.
    std::uint8_t* addresses = packet.data() + (v4 ? 12 : 8);
    if (!parseAddress(family, source, addresses) || !parseAddress(family, destination, addresses + size)) return {};
    std::uint8_t* icmp = packet.data() + header;
    icmp[0] = v4 ? kEchoRequestV4 : kEchoRequestV6;
    put16(icmp + 4, id);
    put16(icmp + 6, sequence);
    // The payload is "abcdefghijklmnopqrstuvwxyzabcdef".
    for (std::size_t i = 0; i < kPayload; ++i) icmp[kEchoHeader + i] = static_cast<std::uint8_t>('a' + i % 26);
    const std::span<const std::uint8_t> message(icmp, kEchoHeader + kPayload);
    if (v4) {
        // Version 4, IHL 5 (20 bytes, no options).
        packet[0] = 0x45;
        put16(&packet[2], static_cast<std::uint16_t>(packet.size()));
        packet[8] = 64;  // TTL
        packet[9] = kProtocolIcmp;
        // Taken while the checksum field is still zero; the ICMPv4 checksum below covers the
        // message only, no pseudo-header.
        put16(&packet[10], fold(addWords(0, {packet.data(), kIpv4Header})));
        put16(icmp + 2, fold(addWords(0, message)));
    } else {
        packet[0] = 0x60;
        // Payload length is the 40-byte message.
        put16(&packet[4], static_cast<std::uint16_t>(message.size()));
        packet[6] = kProtocolIcmpV6;
        packet[7] = 64;  // hop limit
        put16(icmp + 2, fold(addWords(pseudoHeaderSum(addresses, message.size()), message)));
    }
    return packet;
}

bool isEchoReply(std::span<const std::uint8_t> packet, IpFamily family, const std::string& from,
                 const std::string& to, std::uint16_t id, std::uint16_t sequence) {
    const auto message = icmpMessage(packet, family, from, to);
    if (message.size() < kEchoHeader) return false;
    return message[0] == (family == IpFamily::v4 ? kEchoReplyV4 : kEchoReplyV6) && message[1] == 0 &&
           get16(&message[4]) == id && get16(&message[6]) == sequence;
}

::testing::AssertionResult pingThroughTunnel(int tunnelFd, IpFamily family, const std::string& source,
                                             const std::string& destination, std::chrono::milliseconds timeout) {
    // Shared by every call in the process, so concurrent pings get distinct sequences; it wraps
    // after 65535.
    static std::atomic<std::uint16_t> nextSequence{1};
    const std::uint16_t id = 0x5156;
    const std::uint16_t sequence = nextSequence++;
    const std::vector<std::uint8_t> request = echoRequest(family, source, destination, id, sequence);
    if (request.empty()) return ::testing::AssertionFailure() << "bad address " << source << " or " << destination;
    std::vector<std::uint8_t> datagram;
    const auto header = packetHeader(family == IpFamily::v4 ? kPacketFamilyIPv4 : kPacketFamilyIPv6);
    datagram.insert(datagram.end(), header.begin(), header.end());
    datagram.insert(datagram.end(), request.begin(), request.end());

    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::size_t passedOver = 0;
    // nextSend starts at now, so the first request goes out at once.
    for (auto nextSend = std::chrono::steady_clock::now();;) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) break;
        if (now >= nextSend) {
            // A full socket (EAGAIN) just skips this send; the retry comes 500 ms later. Any other
            // error ends the ping.
            if (::send(tunnelFd, datagram.data(), datagram.size(), MSG_DONTWAIT) < 0 && errno != EAGAIN) {
                return ::testing::AssertionFailure() << "cannot write to the tunnel: " << std::strerror(errno);
            }
            nextSend = now + std::chrono::milliseconds(500);
        }
        const auto wait = std::min(deadline, nextSend) - now;
        pollfd readable{tunnelFd, POLLIN, 0};
        const int ready =
            ::poll(&readable, 1, static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(wait).count()) + 1);
        if (ready <= 0 || (readable.revents & POLLIN) == 0) {
            if (readable.revents & (POLLHUP | POLLERR)) return ::testing::AssertionFailure() << "the tunnel closed";
            continue;
        }
        std::array<std::uint8_t, 65536> buffer;
        const ssize_t got = ::recv(tunnelFd, buffer.data(), buffer.size(), MSG_DONTWAIT);
        // Datagrams too short to hold the framing header are dropped without counting.
        if (got < static_cast<ssize_t>(kPacketHeaderSize)) continue;
        const std::span<const std::uint8_t> packet(buffer.data() + kPacketHeaderSize,
                                                   static_cast<std::size_t>(got) - kPacketHeaderSize);
        // The reply travels back, so `destination` is its sender and `source` its receiver.
        if (isEchoReply(packet, family, destination, source, id, sequence)) return ::testing::AssertionSuccess();
        ++passedOver;
    }
    return ::testing::AssertionFailure() << "no echo reply from " << destination << " to " << source << " within "
                                         << timeout.count() << " ms (" << passedOver << " other packets)";
}

}  // namespace ovpn::testing
