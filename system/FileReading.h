// Reading a whole file, and its size, with failures carrying the system's error number.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "system/Result.h"

namespace quorvi {

// The size of a regular file; nothing for other kinds of file, whose size the system does not
// know in advance.
Result<std::optional<std::uintmax_t>> fileSize(const std::filesystem::path& file);

// The whole content. A folder in the file's place fails with EISDIR; a missing file with ENOENT.
Result<std::string> readFile(const std::filesystem::path& file);

}  // namespace quorvi
