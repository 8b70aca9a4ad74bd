/*
 * Decides whether a peer may start the tunnel and passes an AccessDecision to `done`. Root is
 * allowed at once. A peer without a process is refused without a lasting verdict. Otherwise polkit
 * is asked. Its refusal lasts for the connection, while a failed or unchecked answer is asked
 * again next time. Only when polkit is absent does membership of the configured group decide.
 */
#include "tunnel/HostAccess.h"

#include <gio/gio.h>
#include <grp.h>

#include <algorithm>

#include "system/TunnelHostProtocol.h"
#include "tunnel/PeerAccess.h"

namespace quorvi::tunnel {
namespace {

using tunnelhost::HostError;
using tunnelhost::hostFailure;

std::string notInGroup(const std::string& group) {
    return "You may not start a VPN tunnel on this computer: only root and members of the group " + group +
           " may. Ask an administrator to add your account to that group, then log out and in again.";
}
constexpr const char* kNotAuthorized =
    "This computer's policy does not let you start a VPN tunnel from here. Start it from your desktop session at "
    "the computer, or ask an administrator to allow it.";
constexpr const char* kNoAnswer =
    "The system's authorization service did not answer, so the VPN tunnel was not started. Try again in a moment.";
constexpr const char* kProcessGone =
    "The tunnel host could not check the program that asked, so the VPN tunnel was not started. Try again.";

Failure refused(std::string text) { return hostFailure(HostError::notPermitted, std::move(text)); }

// Counts the peer's primary group as well as its supplementary groups.
bool inGroup(const Peer& peer, gid_t group) {
    return peer.gid == group || std::find(peer.groups.begin(), peer.groups.end(), group) != peer.groups.end();
}

}  // namespace

// If the bus address cannot be found, `systemBus` stays empty. If no group has that name, `group`
// stays empty, so the group fallback then admits no one.
AccessRules systemAccessRules(const std::string& groupName) {
    AccessRules rules;
    rules.groupName = groupName;
    g_autofree gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr);
    if (address) rules.systemBus = address;
    if (const group* found = getgrnam(groupName.c_str())) rules.group = found->gr_gid;
    return rules;
}

HostAccess::HostAccess(GMainContext* context, AccessRules rules)
    : rules_(std::move(rules)), polkit_(context, rules_.systemBus) {}

void HostAccess::decide(const Peer& peer, Done done) {
    // An empty decision means allowed, with `lasting` true.
    if (peer.uid == kRootUser) return done({});
    if (!peer.process) return done({refused(kProcessGone), false});
    polkit_.check(kStartTunnelAction, *peer.process, peer.uid,
                  [this, peer, done = std::move(done)](PolkitAuthority::Answer answer) {
                      switch (answer) {
                          case PolkitAuthority::Answer::authorized:
                              return done({});
                          case PolkitAuthority::Answer::refused:
                              return done({refused(kNotAuthorized)});
                          case PolkitAuthority::Answer::failed:
                              // Not lasting, so the connection's next request asks polkit again
                              // instead of keeping this refusal.
                              return done({refused(kNoAnswer), false});
                          case PolkitAuthority::Answer::unchecked:
                              return done({refused(kProcessGone), false});
                          // Falls through to the group rule below.
                          case PolkitAuthority::Answer::absent:
                              break;
                      }
                      if (rules_.group && inGroup(peer, *rules_.group)) return done({});
                      // Also reached when no group was found, so then every non-root peer gets
                      // this refusal.
                      done({refused(notInGroup(rules_.groupName))});
                  });
}

}  // namespace quorvi::tunnel
