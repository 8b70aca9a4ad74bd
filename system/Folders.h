// Creating folders with a fixed mode: each folder made is given exactly that mode (whatever the
// umask), folders that exist already are left as they are.
#pragma once

#include <filesystem>

#include <sys/types.h>

#include "system/Result.h"

namespace quorvi {

// Creates `folder` and any missing folders above it. Something other than a folder in the way
// fails with ENOTDIR; every other failure carries the system's error number.
Result<void> createFolders(const std::filesystem::path& folder, mode_t mode);

}  // namespace quorvi
