// The one place where the host's real packet-tunnel provider (TUN device, routes, DNS) is made
// from the command line's options, and where what an earlier run left behind is undone.
#pragma once

#include "system/Result.h"
#include "tunnel/HostOptions.h"
#include "tunnel/TunnelProviderSource.h"

namespace quorvi::tunnel {

ProviderFactory systemProviders(const HostOptions& options);

// Undoes the changes a host that crashed recorded in the state file; nothing when none did.
Result<void> recoverAfterCrash(const HostOptions& options);

}  // namespace quorvi::tunnel
