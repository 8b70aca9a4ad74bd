// The tunnel's DNS in systemd-resolved, through org.freedesktop.resolve1.Manager on the system
// bus (GDBus, synchronous calls on the caller's thread): the servers and domains set on the
// tunnel's link, which with a tunnel that takes all traffic becomes the default DNS route with
// the routing domain "~." so that no query goes to the local network's server (resolved still
// sends a domain that another link names itself to that link: the longest match wins); otherwise
// only the pushed domains are routed there. RevertLink undoes it all.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tunnel/provider/DnsConfigurator.h"

namespace quorvi::tunnel {

// The (domain, routing-only) pairs for SetLinkDomains: search domains, then the match domains
// that are not also search domains as routing domains ("~." for every query: an empty match
// domain or a tunnel that takes all).
std::vector<std::pair<std::string, bool>> resolvedDomains(const DNSSettings& settings, bool redirectsAll);

// Nothing to do for a link that is gone.
Result<void> revertResolvedLink(int interfaceIndex);

class ResolvedDns final : public DnsConfigurator {
public:
    Result<void> noteChanges(const DNSSettings& settings, int tunnelIndex, ChangeRecord& record) override;
    Result<void> apply(const DNSSettings& settings, int tunnelIndex, bool redirectsAll) override;
};

}  // namespace quorvi::tunnel
