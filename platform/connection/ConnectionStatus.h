// The phases that the connection status record shows, and the phase each connection status of
// the tunnel service stands for.
#pragma once

#include "system/TunnelService.h"

namespace quorvi {

namespace phase {
inline constexpr const char* disconnected = "disconnected";
inline constexpr const char* connecting = "connecting";
inline constexpr const char* connected = "connected";
inline constexpr const char* reconnecting = "reconnecting";
inline constexpr const char* disconnecting = "disconnecting";
inline constexpr const char* error = "error";
}  // namespace phase

// The phase that a connection status shows; "error" never comes from the system.
const char* phaseOf(TunnelStatus status);

// Connecting, connected, reconnecting or disconnecting: a tunnel that must stop before another
// one starts.
bool isActive(TunnelStatus status);

}  // namespace quorvi
