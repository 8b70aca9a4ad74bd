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

// Writes `bytes` to a temporary file in the same folder, flushes it to disk, renames it over
// `file` and flushes the folder. Any failure before the rename leaves the old file as it was and
// removes the temporary file; failures carry the system's error number. The application's own
// files use the fixed temporary name "<file>.tmp"; a file with the system's default access goes
// through a temporary file of a new, unique name, so that no file of the user's is touched.
Result<void> writeFileAtomically(const std::filesystem::path& file, std::string_view bytes,
                                 FileAccess access = FileAccess::ownerOnly);

}  // namespace quorvi
