// The current user's application-support folder: on Linux the XDG data folder, $XDG_DATA_HOME,
// or ~/.local/share when that is unset, empty or not absolute.
#pragma once

#include <filesystem>

#include "system/Result.h"

namespace quorvi {

// The folder, created (mode 0700, as the XDG rules ask) when missing.
Result<std::filesystem::path> applicationSupportFolder();

}  // namespace quorvi
