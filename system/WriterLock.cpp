#include "system/WriterLock.h"

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace quorvi {

WriterLock::WriterLock(const std::filesystem::path& file) {
    std::filesystem::path lockFile = file;
    lockFile += ".lock";
    fd_ = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        held_ = posixFailure(errno);
        return;
    }
    // Retries only when a signal interrupts flock; LOCK_NB makes a lock held elsewhere fail at
    // once instead of waiting.
    int locked = 0;
    do {
        locked = ::flock(fd_, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    // A descriptor that failed to lock is closed and set to -1, so the destructor skips it.
    if (locked != 0) {
        held_ = errno == EWOULDBLOCK ? Failure{kSettingsInUseDomain, 1, kSettingsInUse} : posixFailure(errno);
        ::close(fd_);
        fd_ = -1;
    }
}

WriterLock::WriterLock(WriterLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), held_(std::move(other.held_)) {}

WriterLock::~WriterLock() {
    // Closing the only descriptor of the open file releases the lock.
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace quorvi
