// What the host needs from the Linux packet-tunnel provider: one provider per tunnel, made when
// a start is accepted, and a way to undo every change it made to the system (device, routes,
// DNS) once that tunnel's session has ended. The host calls both on its main loop.
#pragma once

#include <functional>
#include <memory>

#include "system/PacketTunnelProvider.h"
#include "system/Result.h"

namespace quorvi::tunnel {

struct ProvidedTunnel {
    std::shared_ptr<PacketTunnelProvider> provider;
    // Restores what the provider changed; called once, after the session has ended.
    std::function<void()> undo;
};

using ProviderFactory = std::function<Result<ProvidedTunnel>()>;

}  // namespace quorvi::tunnel
