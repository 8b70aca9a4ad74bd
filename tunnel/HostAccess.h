// Who may start the host's tunnel, which takes over all of the computer's traffic and DNS,
// decided by the host for each peer: root always; where polkitd answers on the system bus, the
// action com.quorvi.vpn.start-tunnel for the peer's process (allowed in an active local session,
// with an administrator's consent otherwise); where polkit is absent or does not know the action,
// the members of a group (quorvi-vpn unless the host is told another). A process that polkitd
// cannot check is refused. A refusal says what happened and what to do.
//
// Thread: the GLib context it is given; decisions are delivered there, maybe at once.
#pragma once

#include <glib.h>
#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>

#include "system/Failure.h"
#include "tunnel/PeerCredentials.h"
#include "tunnel/PolkitAuthority.h"

namespace quorvi::tunnel {

inline constexpr const char* kStartTunnelAction = "com.quorvi.vpn.start-tunnel";

struct AccessRules {
    std::string systemBus;      // the D-Bus address where polkitd is asked
    std::optional<gid_t> group;  // the group whose members may, where polkit is absent
    std::string groupName = "quorvi-vpn";  // its name, for the refusal
};

// This machine's system bus and the group named `groupName` (looked up once, at start-up).
AccessRules systemAccessRules(const std::string& groupName);

struct AccessDecision {
    std::optional<Failure> refusal;  // none: allowed
    bool lasting = true;             // holds for the rest of the connection; false after a failed check
};

class HostAccess {
public:
    using Done = std::function<void(AccessDecision)>;

    HostAccess(GMainContext* context, AccessRules rules);

    void decide(const Peer& peer, Done done);

private:
    AccessRules rules_;
    PolkitAuthority polkit_;
};

}  // namespace quorvi::tunnel
