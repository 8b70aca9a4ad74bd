// /etc/resolv.conf while the tunnel is up: the tunnel's name servers and search domains written
// in its place (atomically, through a new file renamed over it in the same folder), and the
// original (its bytes, or the link it was, or its absence) put back exactly afterwards.
#pragma once

#include <filesystem>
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
Result<void> restoreResolvConf(const std::filesystem::path& path, const ResolvConfOriginal& original);
// Letters, digits, dots, hyphens and underscores only, at most 253 of them.
bool isPlainDomainName(std::string_view name);
std::string resolvConfText(const DNSSettings& settings);
Result<void> writeResolvConf(const std::filesystem::path& path, const DNSSettings& settings);

}  // namespace quorvi::tunnel
