// IP addresses and prefixes as the kernel's netlink messages carry them: the family and the
// address bytes in network order, read from the texts of the tunnel's settings.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quorvi::tunnel {

struct IpAddress {
    int family = 0;  // AF_INET or AF_INET6
    std::array<std::uint8_t, 16> bytes{};

    std::size_t size() const;
    int maximumPrefix() const { return static_cast<int>(size()) * 8; }
    std::span<const std::uint8_t> view() const { return {bytes.data(), size()}; }
    std::string text() const;
    bool operator==(const IpAddress&) const = default;
};

// An IPv4 or IPv6 address text; nothing when it is neither.
std::optional<IpAddress> parseIpAddress(std::string_view text);
// The address of `family` held by `bytes` (4 or 16 of them); nothing for any other length.
std::optional<IpAddress> ipAddressFromBytes(int family, std::span<const std::uint8_t> bytes);
// The prefix length of a dotted subnet mask ("255.255.255.0" is 24); nothing for a mask whose
// one bits are not contiguous from the left.
std::optional<int> prefixOfMask(std::string_view mask);
// `address` with every bit past `prefix` cleared: the network the kernel expects as a route's
// destination.
IpAddress networkOf(const IpAddress& address, int prefix);

}  // namespace quorvi::tunnel
