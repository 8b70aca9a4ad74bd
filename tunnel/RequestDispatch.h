// Answers one request of the host's socket for a peer user: the access check, then the tunnel.
// Main loop only, like the tunnel it drives.
#pragma once

#include <sys/types.h>

#include <optional>

#include <nlohmann/json.hpp>

#include "system/Failure.h"
#include "tunnel/HostRequest.h"
#include "tunnel/PeerAccess.h"
#include "tunnel/TunnelHost.h"

namespace quorvi::tunnel {

// {"id", "result"} and {"id", "error"}: the reply lines.
nlohmann::json resultReply(const nlohmann::json& id, nlohmann::json result);
nlohmann::json errorReply(const nlohmann::json& id, const Failure& failure);

class RequestDispatch {
public:
    explicit RequestDispatch(TunnelHost& host) : host_(host) {}

    // The reply to `request` from `peer`. A start that is accepted makes `peer` the owner.
    nlohmann::json answer(const HostRequest& request, uid_t peer);
    TunnelOwnership ownership() const { return {owner_, host_.running()}; }

private:
    TunnelHost& host_;
    std::optional<uid_t> owner_;
};

}  // namespace quorvi::tunnel
