// Who may do what with the host's one tunnel, decided from the peer's user id (SO_PEERCRED).
// A user whom HostAccess allows may start a tunnel while no other user's tunnel runs; only the user who started
// the tunnel, and root, may stop it, read it or send it provider messages. While no tunnel runs,
// anyone may read that none does. Connections are rationed per user, with room always kept for
// root and the tunnel's owner. Plain functions over values.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>

#include "system/Failure.h"
#include "tunnel/HostRequest.h"

namespace quorvi::tunnel {

struct TunnelOwnership {
    std::optional<uid_t> owner;  // who started the tunnel that runs or ran last
    bool running = false;
};

inline constexpr uid_t kRootUser = 0;

// At most this many connections at once, and this many per user but root; the last few are
// kept for root and the tunnel's owner, so that others holding connections never lock them out.
inline constexpr std::size_t kMaxConnections = 64;
inline constexpr std::size_t kMaxConnectionsPerUser = 8;
inline constexpr std::size_t kConnectionsKeptForRootAndOwner = 8;

// Whether a new connection of `peer`, who holds `peerConnections` of the `allConnections` open
// now, is let in.
bool mayConnect(uid_t peer, std::size_t peerConnections, std::size_t allConnections, const TunnelOwnership& ownership);

// Whether the request needs HostAccess's permission first: only a start does, since the owner's
// and root's other requests need none and everyone else's are refused anyway.
bool needsPermission(HostMethod method);

// None when `peer` may make the request; else the refusal (busy or notPermitted).
std::optional<Failure> checkAccess(HostMethod method, uid_t peer, const TunnelOwnership& ownership);

// Whether `peer` may see the tunnel's status now: the rule of "status", also for notifications.
bool mayReadStatus(uid_t peer, const TunnelOwnership& ownership);

}  // namespace quorvi::tunnel
