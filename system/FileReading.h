// Reading a whole file, with failures carrying the system's error number.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "system/Result.h"

namespace quorvi {

// The whole content. A folder in the file's place fails with EISDIR; a missing file with ENOENT.
Result<std::string> readFile(const std::filesystem::path& file);

// What the open descriptor `fd` holds, up to `limit` bytes in all; closes it.
Result<std::string> readAndClose(int fd, std::size_t limit);

// The content of a file someone chose, read through one descriptor so that every check applies
// to the file that is read: opened without waiting (a named pipe would block until a writer
// comes), then checked to be a regular file (a link may lead to a device such as /dev/zero), and
// read to at most `limit` + 1 bytes, so a longer file (or one that grew) comes back longer than
// `limit` without being read whole. Nothing when the file is not a regular file.
Result<std::optional<std::string>> readChosenFile(const std::filesystem::path& file, std::size_t limit);

}  // namespace quorvi
