// The command line of quorvi-vpn-tunneld. A plain function over the arguments.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <span>
#include <string_view>

#include "system/Result.h"

namespace quorvi::tunnel {

// How the tunnel's DNS servers are applied: systemd-resolved when it runs, else resolv.conf,
// unless one of them (or nothing at all) is asked for.
enum class DnsChoice { automatic, resolved, resolvConf, none };

struct HostOptions {
    std::filesystem::path socketPath = "/run/quorvi-vpn/tunnel.sock";
    // In a root-only folder of its own: the socket's folder must stay reachable by every user.
    std::filesystem::path statePath = "/run/quorvi-vpn/state/changes.json";
    DnsChoice dns = DnsChoice::automatic;
    std::filesystem::path resolvConfPath = "/etc/resolv.conf";
    // Foreground mode: run one session with this profile file and stop on SIGINT or SIGTERM.
    std::optional<std::filesystem::path> connectProfile;
    std::optional<std::filesystem::path> credentialsFile;
    // Where polkit does not decide, the members of this group may start a tunnel (the demo names
    // the group of the user who started it).
    std::string accessGroup = "quorvi-vpn";
    // --help: print the usage and do nothing else.
    bool showUsage = false;
};

inline constexpr const char* kUsage =
    "usage: quorvi-vpn-tunneld [--help] [--socket PATH] [--state PATH] [--dns resolved|resolv-conf|none]\n"
    "                          [--resolv-conf PATH] [--group NAME]\n"
    "                          [--connect PROFILE [--credentials JSON_FILE]]\n";

// The arguments after the program's name.
Result<HostOptions> parseHostOptions(std::span<const std::string_view> arguments);

}  // namespace quorvi::tunnel
