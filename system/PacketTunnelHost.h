// The program that runs packet-tunnel extensions for the Linux tunnel service: the service hands
// it the starts, stops and provider messages of the one tunnel and reads its state from it.
// Handlers may be called on any thread.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "system/Failure.h"
#include "system/Result.h"
#include "system/TunnelService.h"

namespace quorvi {

class PacketTunnelHost {
public:
    virtual ~PacketTunnelHost() = default;

    virtual Result<void> start(const TunnelProtocol& protocol, const nlohmann::json& options) = 0;
    virtual void stop() = 0;
    virtual TunnelStatus status() const = 0;
    virtual std::optional<std::chrono::system_clock::time_point> connectedDate() const = 0;
    virtual Result<void> sendProviderMessage(const std::string& message,
                                             TunnelConnection::ResponseHandler onResponse) = 0;
    virtual void fetchLastDisconnectError(std::function<void(std::optional<Failure>)> onDone) = 0;
    // Calls `onKnown` once status() is the host's own answer rather than the placeholder of a
    // host not yet asked: once the host has reported the tunnel, or refused to show it to this
    // user, or turned out not to answer. At once when that has happened already.
    virtual void whenStatusKnown(std::function<void()> onKnown) = 0;
};

}  // namespace quorvi
