/*
 * Decides, from a peer's uid and the tunnel's ownership, whether a new connection is admitted and
 * whether each request may proceed; a refusal comes back as a host failure. Root and the owner get
 * the reserved connection slots and may act on a running tunnel.
 */
#include "tunnel/PeerAccess.h"

#include "system/TunnelHostProtocol.h"

namespace quorvi::tunnel {
namespace {

using tunnelhost::HostError;
using tunnelhost::hostFailure;

constexpr const char* kAnotherUsersTunnelRuns =
    "A VPN tunnel of another user is running on this computer; it must be stopped first.";
constexpr const char* kAnotherUsersTunnel = "This VPN tunnel was started by another user; only that user or root may use it.";

// An unset owner counts as a match, so before any tunnel has started everyone passes.
bool isOwnerOrRoot(uid_t peer, const TunnelOwnership& ownership) {
    return peer == kRootUser || !ownership.owner || *ownership.owner == peer;
}

}  // namespace

bool mayConnect(uid_t peer, std::size_t peerConnections, std::size_t allConnections, const TunnelOwnership& ownership) {
    if (allConnections >= kMaxConnections) return false;
    if (peer == kRootUser) return true;
    if (peerConnections >= kMaxConnectionsPerUser) return false;
    const bool owner = ownership.owner && *ownership.owner == peer;
    // With 64 allowed and 8 kept, others get in only while fewer than 56 are open; the owner may
    // go up to the overall cap.
    return owner || allConnections < kMaxConnections - kConnectionsKeptForRootAndOwner;
}

bool needsPermission(HostMethod method) { return method == HostMethod::start; }

bool mayReadStatus(uid_t peer, const TunnelOwnership& ownership) {
    return !ownership.running || isOwnerOrRoot(peer, ownership);
}

std::optional<Failure> checkAccess(HostMethod method, uid_t peer, const TunnelOwnership& ownership) {
    switch (method) {
        case HostMethod::start:
            // Start is refused only while another user's tunnel runs, root included.
            if (ownership.running && ownership.owner && *ownership.owner != peer) {
                return hostFailure(HostError::busy, kAnotherUsersTunnelRuns);
            }
            return std::nullopt;
        case HostMethod::status:
        case HostMethod::subscribe:
            if (mayReadStatus(peer, ownership)) return std::nullopt;
            break;
        case HostMethod::stop:
        case HostMethod::message:
        case HostMethod::lastDisconnectError:
            if (isOwnerOrRoot(peer, ownership)) return std::nullopt;
            break;
    }
    // Only the break cases arrive here.
    return hostFailure(HostError::notPermitted, kAnotherUsersTunnel);
}

}  // namespace quorvi::tunnel
