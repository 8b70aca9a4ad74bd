// The listening socket systemd hands over when the socket unit starts the host (LISTEN_PID and
// LISTEN_FDS, the first descriptor being 3).
#pragma once

#include <optional>

namespace quorvi::tunnel {

// The descriptor, or none when the host was not started by its socket unit.
std::optional<int> activatedSocket();

}  // namespace quorvi::tunnel
