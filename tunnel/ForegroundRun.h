// The foreground mode, for trying a profile by hand and for tests: runs one session with a
// profile file (and optionally a credentials file of "username", "password", "response",
// "privateKeyPassword"), prints each engine event's name on a line of its own and the tunnel
// address once connected, and stops on SIGINT or SIGTERM. Like the service, it keeps trying
// while the server is away and follows the network's changes (TunnelHost, NetworkFollowing);
// the host's log goes to standard error. The profile and credentials stay in
// memory; neither is ever printed.
//
// Thread: the caller's; runs a GLib main loop of its own until the session has ended.
#pragma once

#include <filesystem>
#include <optional>
#include <ostream>

#include "engine/QVOpenVPN.h"
#include "tunnel/TunnelProviderSource.h"

namespace quorvi::tunnel {

inline constexpr const char* kTunnelAddressPrefix = "tunnel address ";

// 0 after a stop the user asked for; 1, with the failure's text on `errors`, when the session
// could not start or ended by itself.
int runForeground(const std::filesystem::path& profile, const std::optional<std::filesystem::path>& credentials,
                  SessionFactory sessions, ProviderFactory providers, std::ostream& output, std::ostream& errors);

}  // namespace quorvi::tunnel
