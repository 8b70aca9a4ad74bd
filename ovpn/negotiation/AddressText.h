// Checks of the address texts in pushed options and profiles. Callable from any thread.
#pragma once

#include <optional>
#include <string_view>

namespace ovpn::negotiation {

bool isIpv4Address(std::string_view text);
bool isIpv6Address(std::string_view text);
// The prefix length of a contiguous IPv4 netmask ("255.255.255.0" -> 24).
std::optional<int> netmaskPrefix(std::string_view netmask);
// A whole decimal number within [low, high].
std::optional<int> decimalInRange(std::string_view text, int low, int high);

}  // namespace ovpn::negotiation
