// Who is on the other end of a local socket, as the kernel recorded it when the peer connected
// (SO_PEERCRED, SO_PEERGROUPS), and the process that connected, pinned for an authorization check
// that names it by pid and start time. Plain functions; called where the connection is accepted.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "system/Result.h"

namespace quorvi::tunnel {

struct PeerProcess {
    pid_t pid = 0;
    std::uint64_t startTime = 0;  // clock ticks after boot, as /proc/<pid>/stat gives it
};

struct Peer {
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;  // the supplementary groups
    // None when the process that connected has gone (its pid may name another process by now).
    std::optional<PeerProcess> process;
};

Result<Peer> identifyPeer(int descriptor);

}  // namespace quorvi::tunnel
