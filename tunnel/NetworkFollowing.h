// The tunnel follows the machine's network, in the service and in the foreground mode alike: when
// the last default route goes the session pauses, and when one comes back it resumes at once.
// Thread: the GLib main context given, which must be the one the host's main queue runs on.
#pragma once

#include <glib.h>

#include <memory>

#include "system/Result.h"
#include "tunnel/TunnelHost.h"
#include "tunnel/provider/NetworkWatch.h"

namespace quorvi::tunnel {

// What the host says when it cannot watch the network, before the watch's own failure text.
inline constexpr const char* kNetworkNotFollowed = "The tunnel will not follow the network's changes: ";

// The watch, which `host` must outlive; null `context` means the default one.
Result<std::unique_ptr<NetworkWatch>> followNetwork(TunnelHost& host, GMainContext* context);

}  // namespace quorvi::tunnel
