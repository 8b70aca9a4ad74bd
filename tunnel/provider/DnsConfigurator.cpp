/*
 * Maps the chosen DNS mode to its configurator: one for systemd-resolved, one that rewrites
 * resolv.conf at the given path, or none.
 */
#include "tunnel/provider/DnsConfigurator.h"

#include "tunnel/provider/ResolvConfDns.h"
#include "tunnel/provider/ResolvedDns.h"

namespace quorvi::tunnel {

std::unique_ptr<DnsConfigurator> makeDnsConfigurator(DnsMode mode, const std::filesystem::path& resolvConfPath) {
    switch (mode) {
        case DnsMode::resolved: return std::make_unique<ResolvedDns>();
        case DnsMode::resolvConf: return std::make_unique<ResolvConfDns>(resolvConfPath);
        case DnsMode::none: return nullptr;
    }
    // Reached only by a value outside the three enumerators.
    return nullptr;
}

}  // namespace quorvi::tunnel
