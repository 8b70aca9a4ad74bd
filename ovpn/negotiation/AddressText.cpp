/*
 * Text checks for addresses, netmasks and bounded decimals, parsed with inet_pton or
 * std::from_chars rather than by hand; parses hands inet_pton the NUL-terminated copy it needs.
 */
#include "ovpn/negotiation/AddressText.h"

#include <arpa/inet.h>

#include <bit>
#include <charconv>
#include <cstdint>
#include <string>

namespace ovpn::negotiation {
namespace {

// inet_pton wants a NUL-terminated text; addresses are short, anything long is no address.
bool parses(int family, std::string_view text, void* into) {
    if (text.empty() || text.size() > 64) return false;
    const std::string copy(text);
    return inet_pton(family, copy.c_str(), into) == 1;
}

}  // namespace

bool isIpv4Address(std::string_view text) {
    in_addr address{};
    return parses(AF_INET, text, &address);
}

bool isIpv6Address(std::string_view text) {
    in6_addr address{};
    return parses(AF_INET6, text, &address);
}

std::optional<int> netmaskPrefix(std::string_view netmask) {
    in_addr address{};
    if (!parses(AF_INET, netmask, &address)) return std::nullopt;
    // s_addr is in network byte order; ntohl puts the first octet in the top bits, so leading ones
    // count from there.
    const std::uint32_t mask = ntohl(address.s_addr);
    const int prefix = std::countl_one(mask);
    if (prefix < 32 && (mask << prefix) != 0) return std::nullopt;  // ones after a zero
    return prefix;
}

std::optional<int> decimalInRange(std::string_view text, int low, int high) {
    int value = 0;
    const auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || status != std::errc() || end != text.data() + text.size() || value < low || value > high) {
        return std::nullopt;
    }
    return value;
}

}  // namespace ovpn::negotiation
