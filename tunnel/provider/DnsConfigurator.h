// Where the tunnel's DNS settings go, as the host's --dns option chooses: systemd-resolved
// (over its D-Bus API, on the tunnel's link), /etc/resolv.conf (rewritten, the original kept in
// the change record), or nowhere. Called with the provider's lock held, on the caller's thread.
#pragma once

#include <filesystem>
#include <memory>

#include "system/Result.h"
#include "system/TunnelNetworkSettings.h"
#include "tunnel/provider/ChangeRecord.h"

namespace quorvi::tunnel {

enum class DnsMode { resolved, resolvConf, none };

class DnsConfigurator {
public:
    virtual ~DnsConfigurator() = default;
    // Notes in `record` what apply() is about to change with `settings`; the record is written
    // before apply runs.
    virtual Result<void> noteChanges(const DNSSettings& settings, int tunnelIndex, ChangeRecord& record) = 0;
    // `redirectsAll`: the tunnel takes all traffic, so it takes every query too.
    virtual Result<void> apply(const DNSSettings& settings, int tunnelIndex, bool redirectsAll) = 0;
};

// Null for DnsMode::none. `resolvConfPath` serves DnsMode::resolvConf.
std::unique_ptr<DnsConfigurator> makeDnsConfigurator(DnsMode mode, const std::filesystem::path& resolvConfPath);

}  // namespace quorvi::tunnel
