/*
 * Maps each tunnel-service status to the phase text the status record shows, and derives from that
 * mapping whether a tunnel is active.
 */
#include "platform/connection/ConnectionStatus.h"

#include <string_view>

namespace quorvi {

const char* phaseOf(TunnelStatus status) {
    switch (status) {
        case TunnelStatus::connecting: return phase::connecting;
        case TunnelStatus::connected: return phase::connected;
        case TunnelStatus::reasserting: return phase::reconnecting;
        case TunnelStatus::disconnecting: return phase::disconnecting;
        // Disconnected, invalid and any unlisted status all show as disconnected, so isActive is
        // false for them.
        default: return phase::disconnected;
    }
}

bool isActive(TunnelStatus status) {
    return phaseOf(status) != std::string_view(phase::disconnected);
}

}  // namespace quorvi
