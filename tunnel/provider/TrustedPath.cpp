#include "tunnel/provider/TrustedPath.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "system/FileReading.h"
#include "system/UniqueFd.h"

namespace quorvi::tunnel {
namespace {

constexpr std::int64_t kUntrustedCode = 1;
constexpr std::int64_t kUnusableCode = 2;
constexpr mode_t kOwnFolderMode = 0700;
constexpr mode_t kFolderAboveMode = 0755;

constexpr const char* kRefusedPrefix = "The tunnel host does not use ";
constexpr const char* kRefusedSuffix =
    ". It keeps its state and the resolv.conf it rewrites only where no other user can change them: in folders "
    "owned by root that no other user can write to, as the default /run/quorvi-vpn/state is.";
constexpr const char* kOwnedBy = "it belongs to user ";
constexpr const char* kWritableByOthers = "other users can write to it";
constexpr const char* kSymbolicLink = "it is a symbolic link";
constexpr const char* kNotAFolder = "it is not a folder";
constexpr const char* kNotAFile = "it is not a regular file";
constexpr const char* kParentName = "its path goes up a folder (\"..\")";
constexpr const char* kTooLarge = "it is too large to be a file the host wrote";
constexpr const char* kUnusablePrefix = "The tunnel host cannot use ";

Failure untrusted(const std::filesystem::path& path, const std::string& reason) {
    return Failure{kTrustedPathDomain, kUntrustedCode, kRefusedPrefix + path.string() + ": " + reason + kRefusedSuffix};
}

// A system call's failure, naming the path it was about (a bare "No such file or directory" says
// nothing of which file).
Failure unusable(const std::filesystem::path& path, int error) {
    return Failure{kTrustedPathDomain, kUnusableCode,
                   kUnusablePrefix + path.string() + ": " + posixFailure(error).description + "."};
}

// Root's, or the host's own user's (the same user, but for a test run without root).
bool ownedByRoot(const struct stat& info) { return info.st_uid == 0 || info.st_uid == ::geteuid(); }

// Why `info` may not be trusted; nothing when it may. `stickyAllowed`: a folder above the one
// checked, where others may write behind a sticky bit.
std::optional<std::string> distrust(const struct stat& info, bool folder, bool stickyAllowed) {
    if (S_ISLNK(info.st_mode)) return kSymbolicLink;
    if (folder && !S_ISDIR(info.st_mode)) return kNotAFolder;
    if (!folder && !S_ISREG(info.st_mode)) return kNotAFile;
    if (!ownedByRoot(info)) return kOwnedBy + std::to_string(info.st_uid);
    const bool sticky = stickyAllowed && (info.st_mode & S_ISVTX) != 0;
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0 && !sticky) return kWritableByOthers;
    return std::nullopt;
}

// Opens `name` in `parent` as a path descriptor, without following a link; with `make`, makes it
// a folder of `mode` first when it is missing.
Result<UniqueFd> openEntry(int parent, const std::string& name, bool make, mode_t mode, const std::filesystem::path& shown) {
    UniqueFd entry(::openat(parent, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (entry.get() >= 0 || errno != ENOENT || !make) {
        if (entry.get() < 0) return unusable(shown, errno);
        return entry;
    }
    if (::mkdirat(parent, name.c_str(), mode) == 0) {
        // Exactly this mode, whatever the umask narrowed.
        if (::fchmodat(parent, name.c_str(), mode, 0) != 0) return unusable(shown, errno);
    } else if (errno != EEXIST) {
        return unusable(shown, errno);
    }
    entry = UniqueFd(::openat(parent, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (entry.get() < 0) return unusable(shown, errno);
    return entry;
}

// The folder, opened after checking it and every folder above it.
Result<UniqueFd> openTrustedFolder(const std::filesystem::path& folder, bool make) {
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(folder, error);
    if (error) return unusable(folder, error.value());
    std::vector<std::string> names;
    for (const auto& part : absolute.relative_path()) {
        const std::string name = part.string();
        // ".." would make the checked path differ from the one the kernel resolves later.
        if (name == "..") return untrusted(folder, kParentName);
        if (!name.empty() && name != ".") names.push_back(name);
    }
    UniqueFd current(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (current.get() < 0) return unusable("/", errno);
    std::filesystem::path shown = "/";
    for (std::size_t depth = 0;; ++depth) {
        struct stat info {};
        if (::fstat(current.get(), &info) != 0) return unusable(shown, errno);
        const bool last = depth == names.size();
        if (const auto reason = distrust(info, true, !last)) return untrusted(shown, *reason);
        if (last) return current;
        shown /= names[depth];
        const mode_t mode = depth + 1 == names.size() ? kOwnFolderMode : kFolderAboveMode;
        auto next = openEntry(current.get(), names[depth], make, mode, shown);
        if (!next) return next.failure();
        current = std::move(*next);
    }
}

}  // namespace

Result<void> checkTrustedFolder(const std::filesystem::path& folder) {
    auto opened = openTrustedFolder(folder, false);
    if (!opened) return opened.failure();
    return {};
}

Result<void> makeTrustedFolder(const std::filesystem::path& folder) {
    auto opened = openTrustedFolder(folder, true);
    if (!opened) return opened.failure();
    return {};
}

Result<std::optional<std::string>> readTrustedFile(const std::filesystem::path& file, std::size_t limit) {
    auto folder = openTrustedFolder(file.parent_path(), false);
    if (!folder) return folder.failure();
    // Non-blocking: a named pipe in the file's place would otherwise hold the host until a writer comes.
    UniqueFd opened(::openat(folder->get(), file.filename().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (opened.get() < 0) {
        if (errno == ENOENT) return std::optional<std::string>{};
        if (errno == ELOOP) return untrusted(file, kSymbolicLink);
        return unusable(file, errno);
    }
    struct stat info {};
    if (::fstat(opened.get(), &info) != 0) return unusable(file, errno);
    if (const auto reason = distrust(info, false, false)) return untrusted(file, *reason);
    if (static_cast<std::uintmax_t>(info.st_size) > limit) return untrusted(file, kTooLarge);
    auto content = readAndClose(opened.release(), limit + 1);
    if (!content) return unusable(file, static_cast<int>(content.failure().code));
    if (content->size() > limit) return untrusted(file, kTooLarge);
    return std::optional<std::string>{std::move(*content)};
}

}  // namespace quorvi::tunnel
