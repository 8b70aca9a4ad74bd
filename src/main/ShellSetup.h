// The set-up routine the web-view shell runs once on the main thread when its loop is ready,
// right after the window "main" exists: application menu, tray item, then the snapshot poll.
#pragma once

#include "src/main/AppHandle.h"
#include "system/Result.h"

namespace quorvi {

inline constexpr const char* kMenuBarTooltip = "Quorvi VPN";

Result<void> setup_shell(const AppHandle& app);

}  // namespace quorvi
