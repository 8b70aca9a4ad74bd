// The Linux provider lives in tunnel/provider/; until it is part of this build the host refuses
// every start here, so that nothing runs without a real TUN device behind it.
#include "tunnel/SystemProvider.h"

#include "system/TunnelHostProtocol.h"

namespace quorvi::tunnel {
namespace {

constexpr const char* kNoProvider = "No tunnel provider in this build.";

}  // namespace

ProviderFactory systemProviders(const HostOptions&) {
    return []() -> Result<ProvidedTunnel> {
        return tunnelhost::hostFailure(tunnelhost::HostError::unavailable, kNoProvider);
    };
}

Result<void> recoverAfterCrash(const HostOptions&) { return {}; }

}  // namespace quorvi::tunnel
