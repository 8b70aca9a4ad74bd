#include "tunnel/provider/ResolvConfDns.h"

#include "tunnel/provider/ResolvConf.h"

namespace quorvi::tunnel {

Result<void> ResolvConfDns::apply(const DNSSettings& settings, int, bool, ChangeRecord& record) {
    // The file has no notion of links or routing domains: every query goes to the tunnel's
    // servers, whatever routes the tunnel takes.
    if (!record.resolvConf()) {
        auto original = readResolvConf(path_);
        if (!original) return original.failure();
        if (auto noted = record.willRewriteResolvConf({path_, std::move(*original)}); !noted) return noted;
    }
    return writeResolvConf(path_, settings);
}

}  // namespace quorvi::tunnel
