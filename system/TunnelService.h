// The tunnel service: the application side of the system's network-extension service. It keeps
// the saved VPN configurations (each naming the packet-tunnel extension that serves it) and, for
// each, a connection that starts, stops and queries that extension and passes provider messages
// to it. Completion and response handlers may be called on any thread; callers move them to the
// main queue themselves.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "system/Failure.h"
#include "system/Result.h"

namespace quorvi {

// Status values of a connection, with the numbers that callers of the service expect.
enum class TunnelStatus : int {
    invalid = 0,
    disconnected = 1,
    connecting = 2,
    connected = 3,
    reasserting = 4,
    disconnecting = 5,
};

// Errors of the service itself (configuration reads and writes, starts).
inline constexpr const char* kTunnelServiceErrorDomain = "NEVPNErrorDomain";
inline constexpr int kTunnelErrorConfigurationInvalid = 1;
inline constexpr int kTunnelErrorConnectionFailed = 3;
inline constexpr int kTunnelErrorConfigurationStale = 4;
inline constexpr int kTunnelErrorConfigurationReadWriteFailed = 5;

enum class TunnelProtocolKind {
    tunnelProvider,  // served by a packet-tunnel extension
    other,           // a built-in VPN type of the system; never ours
};

struct TunnelProtocol {
    TunnelProtocolKind kind = TunnelProtocolKind::tunnelProvider;
    std::optional<std::string> providerBundleIdentifier;
    std::string serverAddress;
    bool disconnectOnSleep = false;
    // A JSON object handed to the extension with the configuration; absent when none was set.
    std::optional<nlohmann::json> providerConfiguration;

    bool operator==(const TunnelProtocol&) const = default;
};

class TunnelConnection {
public:
    using ResponseHandler = std::function<void(std::optional<std::string> reply)>;

    virtual ~TunnelConnection() = default;

    virtual TunnelStatus status() const = 0;
    // When the tunnel connected; none unless it is connected.
    virtual std::optional<std::chrono::system_clock::time_point> connectedDate() const = 0;
    // Asks the extension to start with `options`; a refusal is the service's error.
    virtual Result<void> startTunnel(const nlohmann::json& options) = 0;
    virtual void stopTunnel() = 0;
    // Sends `message` to the running extension. A message that cannot be sent at all fails at
    // once; otherwise `onResponse` is called with the reply bytes, or none, whenever the
    // extension answers (maybe never).
    virtual Result<void> sendProviderMessage(const std::string& message, ResponseHandler onResponse) = 0;
    // The error with which the extension last ended the tunnel, or none.
    virtual void fetchLastDisconnectError(std::function<void(std::optional<Failure>)> onDone) = 0;
};

class TunnelConfiguration {
public:
    virtual ~TunnelConfiguration() = default;

    // Edited in place, then written with saveToPreferences.
    std::optional<TunnelProtocol> protocolConfiguration;
    std::string localizedDescription;
    bool enabled = false;
    bool onDemandEnabled = false;

    virtual void saveToPreferences(std::function<void(Result<void>)> onDone) = 0;
    // Reads this configuration's saved properties back into it.
    virtual void loadFromPreferences(std::function<void(Result<void>)> onDone) = 0;
    virtual TunnelConnection& connection() = 0;
};

using TunnelConfigurations = std::vector<std::shared_ptr<TunnelConfiguration>>;

class TunnelService {
public:
    virtual ~TunnelService() = default;

    // Every configuration saved by this application, in the service's order.
    virtual void loadAllFromPreferences(std::function<void(Result<TunnelConfigurations>)> onDone) = 0;
    // A new, unsaved configuration.
    virtual std::shared_ptr<TunnelConfiguration> makeConfiguration() = 0;
};

}  // namespace quorvi
