// /etc/resolv.conf while the tunnel is up: the tunnel's name servers and search domains written
// in its place (atomically, through a new file renamed over it in the same folder), and the
// original (its bytes, or the link it was, or its absence) put back exactly afterwards, unless
// someone else has rewritten the file meanwhile.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "system/Result.h"
#include "system/TunnelNetworkSettings.h"

namespace quorvi::tunnel {

struct ResolvConfOriginal {
    bool existed = false;
    std::string bytes;       // of a regular file
    std::string linkTarget;  // of a symbolic link; empty for a regular file
    bool operator==(const ResolvConfOriginal&) const = default;
};

Result<ResolvConfOriginal> readResolvConf(const std::filesystem::path& path);
// Puts `original` back over the file the host wrote, `written` (its bytes). A file that holds
// anything else is left as it is, and the host's log says so: someone rewrote it while the tunnel
// ran (a DHCP client renewing its lease, say), and theirs is the newer. Without `written` (a
// record of a host that did not keep it) the original goes back whatever is there.
Result<void> restoreResolvConf(const std::filesystem::path& path, const ResolvConfOriginal& original,
                               const std::optional<std::string>& written);
// Letters, digits, dots, hyphens and underscores only, at most 253 of them.
bool isPlainDomainName(std::string_view name);
std::string resolvConfText(const DNSSettings& settings);
Result<void> writeResolvConf(const std::filesystem::path& path, const DNSSettings& settings);

}  // namespace quorvi::tunnel
