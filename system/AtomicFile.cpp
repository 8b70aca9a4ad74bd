#include "system/AtomicFile.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
    std::filesystem::path temporary = file;
    // O_NOFOLLOW: a link planted there must not redirect the write.
    int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC;
    if (access == FileAccess::ownerOnly) {
        // In the application's own folder a fixed name keeps a crashed write from leaving stray
        // files behind: the next one reuses it.
        temporary += ".tmp";
        flags |= O_TRUNC;
    } else {
        // The user's folder may hold a file of any name; a new one, made exclusively, is never
        // one of theirs.
        auto unique = randomUUID();
        if (!unique) return unique.failure();
        temporary += "." + *unique + ".tmp";
        flags |= O_EXCL;
    }
    const int fd = ::open(temporary.c_str(), flags, access == FileAccess::ownerOnly ? kOwnerOnly : kSystemDefault);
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
    return syncFolder(file.parent_path().empty() ? "." : file.parent_path());
}

}  // namespace quorvi
