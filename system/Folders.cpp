#include "system/Folders.h"

#include <cerrno>

#include <sys/stat.h>

namespace quorvi {
namespace {

// Whether a folder is there; something else in its place is a failure.
Result<bool> folderExists(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) {
        if (!S_ISDIR(info.st_mode)) return posixFailure(ENOTDIR);
        return true;
    }
    if (errno == ENOENT) return false;
    return posixFailure(errno);
}

Result<void> createFolder(const std::filesystem::path& path, mode_t mode) {
    auto exists = folderExists(path);
    if (!exists) return exists.failure();
    if (*exists) return {};
    if (::mkdir(path.c_str(), mode) != 0) {
        // Someone else made it in the meantime: fine, as long as it is a folder.
        if (errno != EEXIST) return posixFailure(errno);
        if (auto raced = folderExists(path); !raced) return raced.failure();
        return {};
    }
    // mkdir's mode is narrowed by the umask; the caller asked for exactly this one.
    if (::chmod(path.c_str(), mode) != 0) return posixFailure(errno);
    return {};
}

}  // namespace

Result<void> createFolders(const std::filesystem::path& folder, mode_t mode) {
    std::filesystem::path partial;
    for (const auto& component : folder.lexically_normal()) {
        if (component.empty()) continue;  // the trailing separator of "a/b/"
        partial /= component;
        auto created = createFolder(partial, mode);
        if (!created) return created;
    }
    return {};
}

}  // namespace quorvi
