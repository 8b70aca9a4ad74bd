// Quitting is negotiated with the platform layer, which may first ask whether to disconnect a
// running VPN. At most one negotiation runs at a time; only the answer true ends the process.
#pragma once

#include <asio.hpp>

#include "src/main/AppHandle.h"

namespace quorvi {

// Main thread; returns at once. A quit that arrives during a negotiation is absorbed by it.
void request_quit(const AppHandle& app);

asio::awaitable<void> prepare_quit_task(AppHandle app);

}  // namespace quorvi
