#include "system/AtomicFile.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>

#include "system/Uuid.h"

namespace quorvi {
namespace {

constexpr mode_t kOwnerOnly = 0600;
// Narrowed by the umask, as for any new file.
constexpr mode_t kSystemDefault = 0666;

Result<void> writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return posixFailure(errno);
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

// Fills the temporary file completely; the caller removes it on failure.
Result<void> fillTemporary(int fd, std::string_view bytes, FileAccess access) {
    if (auto written = writeAll(fd, bytes); !written) return written;
    // The mode given to open() is narrowed by the umask; a private file must end exactly owner-only.
    if (access == FileAccess::ownerOnly && ::fchmod(fd, kOwnerOnly) != 0) return posixFailure(errno);
    if (::fsync(fd) != 0) return posixFailure(errno);
    return {};
}

Result<void> syncFolder(const std::filesystem::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return posixFailure(errno);
    const int synced = ::fsync(fd);
    const int error = errno;
    ::close(fd);
    if (synced != 0) return posixFailure(error);
    return {};
}

}  // namespace

Result<void> writeFileAtomically(const std::filesystem::path& file, std::string_view bytes, FileAccess access) {
    auto unique = randomUUID();
    if (!unique) return unique.failure();
    std::filesystem::path temporary = file;
    temporary += "." + *unique + ".tmp";
    // O_EXCL: a new file, never one that is there already; O_NOFOLLOW: nor a link planted there.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          access == FileAccess::ownerOnly ? kOwnerOnly : kSystemDefault);
    if (fd < 0) return posixFailure(errno);

    auto filled = fillTemporary(fd, bytes, access);
    const int closed = ::close(fd);
    const int closeError = errno;
    if (filled && closed != 0) filled = posixFailure(closeError);
    if (filled && ::rename(temporary.c_str(), file.c_str()) != 0) filled = posixFailure(errno);
    if (!filled) {
        ::unlink(temporary.c_str());
        return filled;
    }
    const std::filesystem::path folder = file.parent_path().empty() ? "." : file.parent_path();
    if (auto synced = syncFolder(folder); !synced) {
        g_warning("%s replaced, but its folder could not be flushed to disk: %s", file.c_str(),
                  synced.failure().description.c_str());
    }
    return {};
}

}  // namespace quorvi
