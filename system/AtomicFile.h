// Replacing a file's content all at once: readers see the old content or the new, never a part.
#pragma once

#include <filesystem>
#include <string_view>

#include "system/Result.h"

namespace quorvi {

// Writes `bytes` to "<file>.tmp" in the same folder (mode 0600, readable only by the owner),
// flushes it to disk, renames it over `file` and flushes the folder. Any failure before the
// rename leaves the old file as it was and removes the temporary file; failures carry the
// system's error number.
Result<void> writeFileAtomically(const std::filesystem::path& file, std::string_view bytes);

}  // namespace quorvi
