/*
 * Converts addresses between text and the family-plus-bytes form, finds prefix lengths from IPv4
 * masks, and clears host bits to get a network address.
 */
#include "tunnel/provider/IpAddress.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <string>

namespace quorvi::tunnel {

// Any family other than AF_INET counts as 16 bytes, including the 0 of a default IpAddress.
std::size_t IpAddress::size() const { return family == AF_INET ? 4 : 16; }

std::string IpAddress::text() const {
    char buffer[INET6_ADDRSTRLEN] = {};
    // An empty string when inet_ntop refuses the family, for example 0.
    if (inet_ntop(family, bytes.data(), buffer, sizeof buffer) == nullptr) return {};
    return buffer;
}

std::optional<IpAddress> parseIpAddress(std::string_view text) {
    // inet_pton wants a terminated string; texts longer than any address are refused first.
    if (text.size() >= INET6_ADDRSTRLEN) return std::nullopt;
    const std::string terminated(text);
    IpAddress address;
    // IPv4 is tried first; "::1" fails AF_INET and parses as AF_INET6.
    for (int family : {AF_INET, AF_INET6}) {
        if (inet_pton(family, terminated.c_str(), address.bytes.data()) == 1) {
            address.family = family;
            return address;
        }
    }
    return std::nullopt;
}

std::optional<IpAddress> ipAddressFromBytes(int family, std::span<const std::uint8_t> bytes) {
    IpAddress address;
    // The family is set before the length check so that size() gives the width expected for it.
    address.family = family;
    if ((family != AF_INET && family != AF_INET6) || bytes.size() != address.size()) return std::nullopt;
    std::copy(bytes.begin(), bytes.end(), address.bytes.begin());
    return address;
}

std::optional<int> prefixOfMask(std::string_view mask) {
    const auto parsed = parseIpAddress(mask);
    if (!parsed || parsed->family != AF_INET) return std::nullopt;
    const std::uint32_t bits = (std::uint32_t{parsed->bytes[0]} << 24) | (std::uint32_t{parsed->bytes[1]} << 16) |
                               (std::uint32_t{parsed->bytes[2]} << 8) | parsed->bytes[3];
    int prefix = 0;
    while (prefix < 32 && (bits & (0x80000000u >> prefix)) != 0) ++prefix;
    const std::uint32_t expected = prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix);
    if (bits != expected) return std::nullopt;
    return prefix;
}

IpAddress networkOf(const IpAddress& address, int prefix) {
    IpAddress network = address;
    const int kept = std::clamp(prefix, 0, address.maximumPrefix());
    for (std::size_t i = 0; i < network.size(); ++i) {
        // bitsHere is how many bits of byte i survive: prefix 20 keeps 8, 8, 4, then 0. 0xff00 >>
        // 4 is 0xff0, whose low byte 0xf0 keeps the top four bits.
        const int bitsHere = std::clamp(kept - static_cast<int>(i) * 8, 0, 8);
        network.bytes[i] &= static_cast<std::uint8_t>(0xff00u >> bitsHere);
    }
    return network;
}

}  // namespace quorvi::tunnel
