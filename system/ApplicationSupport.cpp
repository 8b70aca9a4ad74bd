#include "system/ApplicationSupport.h"

#include <cerrno>
#include <cstdlib>
#include <vector>

#include <pwd.h>
#include <unistd.h>

#include "system/Folders.h"

namespace quorvi {
namespace {

constexpr mode_t kPrivateFolderMode = 0700;

Result<std::filesystem::path> homeFolder() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return std::filesystem::path(home);
    // Without HOME (a service started without a login environment) the user database knows it.
    std::vector<char> buffer(16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    const int error = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
    if (found == nullptr) return posixFailure(error != 0 ? error : ENOENT);
    return std::filesystem::path(entry.pw_dir);
}

Result<std::filesystem::path> dataHome() {
    // The XDG rules ignore a relative path in these variables.
    if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && data[0] == '/') {
        return std::filesystem::path(data);
    }
    auto home = homeFolder();
    if (!home) return home.failure();
    return *home / ".local" / "share";
}

}  // namespace

Result<std::filesystem::path> applicationSupportFolder() {
    auto folder = dataHome();
    if (!folder) return folder;
    auto created = createFolders(*folder, kPrivateFolderMode);
    if (!created) return created.failure();
    return folder;
}

}  // namespace quorvi
