#include "tunnel/provider/ResolvConfDns.h"

#include "tunnel/provider/ResolvConf.h"

namespace quorvi::tunnel {

Result<void> ResolvConfDns::noteChanges(const DNSSettings& settings, int, ChangeRecord& record) {
    // Settings applied again have had the original put back first (ChangeRecord::revertSettings).
    auto original = readResolvConf(path_);
    if (!original) return original.failure();
    record.noteResolvConf({path_, std::move(*original), resolvConfText(settings)});
    return {};
}

Result<void> ResolvConfDns::apply(const DNSSettings& settings, int, bool) {
    // The file has no notion of links or routing domains: every query goes to the tunnel's
    // servers, whatever routes the tunnel takes.
    return writeResolvConf(path_, settings);
}

}  // namespace quorvi::tunnel
