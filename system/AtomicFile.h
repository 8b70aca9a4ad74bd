// Replacing a file's content all at once: readers see the old content or the new, never a part.
#pragma once

#include <filesystem>
#include <string_view>

#include "system/Result.h"

namespace quorvi {

// Who may read the written file.
enum class FileAccess {
    // Mode 0600, for the application's own files in its own folders.
    ownerOnly,
    // The system's default for new files (0666 narrowed by the umask), for a file the user places
    // in a folder of their own choosing.
    systemDefault,
};

// Writes `bytes` to a temporary file of a new, unique name in the same folder (created
// exclusively, so two writers never share one, and no file of the user's is ever touched),
// flushes it to disk, renames it over `file` and flushes the folder. Any failure before the rename
// leaves the old file as it was and removes the temporary file; failures carry the system's error
// number. Once the rename has happened the new content is what every reader sees, so the write
// has succeeded: a failed flush of the folder (which only matters if the machine stops before
// the system writes the folder itself) is logged, not returned.
Result<void> writeFileAtomically(const std::filesystem::path& file, std::string_view bytes,
                                 FileAccess access = FileAccess::ownerOnly);

}  // namespace quorvi
