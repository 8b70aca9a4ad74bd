// Everything of a test namespace's routing that the tunnel host may change, as text to compare
// before and after: the routes of every table but the kernel's local one (which gains the TUN
// link's IPv6 link-local address whenever its duplicate detection ends) and the policy rules, of
// both families, as `ip` prints them, and the kernel settings the host may change.
#pragma once

#include <string>

namespace quorvi::tunnel::testing {

std::string namespaceRouting(const std::string& namespaceName);

}  // namespace quorvi::tunnel::testing
