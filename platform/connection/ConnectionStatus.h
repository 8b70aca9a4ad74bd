// The connection status record that "snapshot" reports: a JSON object whose keys the controller
// writes one by one (null is a value of its own, distinct from an absent key), and the phases it
// can show.
#pragma once

#include <nlohmann/json.hpp>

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

// The record of a fresh controller, stamped with `timestamp` (epoch milliseconds).
nlohmann::json initialConnectionStatus(double timestamp);

// The phase that a connection status shows; "error" never comes from the system.
const char* phaseOf(TunnelStatus status);

// Connecting, connected, reconnecting or disconnecting: a tunnel that must stop before another
// one starts.
bool isActive(TunnelStatus status);

}  // namespace quorvi
