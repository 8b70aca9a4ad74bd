// The messages between the application's tunnel service and the packet-tunnel host
// (`quorvi-vpn-tunneld`) on the host's local socket: one JSON object per line each way.
//
// Requests carry a number "id" that their reply repeats, a "method" and, where needed,
// "params":
//   start               {"protocol": <protocol>, "options": {"config", "credentials", "reconnect"}}
//   stop                (none)
//   status              (none)             -> {"status": 0..5, "connectedDate": <epoch ms> | null}
//   message             {"message": text}  -> {"reply": text | null}
//   lastDisconnectError (none)             -> {"error": <failure> | null}
//   subscribe           (none)             -> null; then status notifications on this connection
// A reply is {"id", "result"} or {"id", "error": <failure>}. The host pushes
// {"notification": "status", "status", "connectedDate"} to subscribed connections whenever the
// status changes, and once at once after "subscribe".
// <protocol> is {"providerBundleIdentifier", "serverAddress", "disconnectOnSleep",
// "providerConfiguration"}; <failure> is {"domain", "code", "description"}.
// Plain functions over values; callable from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "system/Failure.h"
#include "system/Result.h"
#include "system/TunnelService.h"

namespace quorvi::tunnelhost {

inline constexpr const char* kDefaultSocketPath = "/run/quorvi-vpn/tunnel.sock";
// The environment variable that points the application at another host's socket.
inline constexpr const char* kSocketEnvironmentVariable = "QUORVI_TUNNEL_SOCKET";
// The longest profile text a start carries: what the import keeps of a profile file of 1 MiB,
// with the line it may add (the tunnel host checks that this is the profile validator's figure).
inline constexpr std::size_t kMaxProfileTextBytes = (1u << 20) + 24;
// JSON writes a control byte as \u00XX: six bytes for one.
inline constexpr std::size_t kMaxJSONBytesPerTextByte = 6;
// The credentials (no more than the page's 64 KiB of command parameters) and the other fields.
inline constexpr std::size_t kMaxRequestFieldBytes = 128u << 10;
// The longest request, a start: the profile text and the server's name taken from it, each of
// them all control bytes at worst, and the rest. About 12 MiB.
inline constexpr std::size_t kMaxRequestBytes = 2 * kMaxJSONBytesPerTextByte * kMaxProfileTextBytes + kMaxRequestFieldBytes;

// The host's own refusals.
inline constexpr const char* kHostErrorDomain = "com.quorvi.vpn.tunnel-host";
enum class HostError : int {
    malformedRequest = 1,  // not a request this host reads
    notPermitted = 2,      // the tunnel belongs to another user
    busy = 3,              // another user's tunnel is running
    invalidProfile = 4,    // the profile does not pass the host's own validation
    unavailable = 5,       // the host could not do it (no TUN device, ...)
};
Failure hostFailure(HostError error, std::string description);

namespace method {
inline constexpr const char* start = "start";
inline constexpr const char* stop = "stop";
inline constexpr const char* status = "status";
inline constexpr const char* message = "message";
inline constexpr const char* lastDisconnectError = "lastDisconnectError";
inline constexpr const char* subscribe = "subscribe";
}  // namespace method

nlohmann::json encodeProtocol(const TunnelProtocol& protocol);
// Nothing when `value` is not a protocol object of the shape above.
std::optional<TunnelProtocol> decodeProtocol(const nlohmann::json& value);

nlohmann::json encodeFailure(const Failure& failure);
std::optional<Failure> decodeFailure(const nlohmann::json& value);

// Milliseconds since the epoch, and back.
std::int64_t epochMilliseconds(std::chrono::system_clock::time_point time);
std::chrono::system_clock::time_point fromEpochMilliseconds(std::int64_t milliseconds);

struct StatusReport {
    TunnelStatus status = TunnelStatus::disconnected;
    std::optional<std::chrono::system_clock::time_point> connectedDate;
    bool operator==(const StatusReport&) const = default;
};
// {"status", "connectedDate"}: the result of "status" and the body of a notification.
nlohmann::json encodeStatus(const StatusReport& report);
std::optional<StatusReport> decodeStatus(const nlohmann::json& value);

}  // namespace quorvi::tunnelhost
