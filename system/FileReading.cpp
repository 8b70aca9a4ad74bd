/*
 * Reads files into strings through raw descriptors. readFile and readChosenFile open the file, and
 * readAndClose reads the descriptor up to a limit and closes it on every path.
 */
#include "system/FileReading.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvi {

Result<std::string> readAndClose(int fd, std::size_t limit) {
    std::string content;
    std::array<char, 65536> buffer{};
    while (content.size() < limit) {
        // Each read asks for at most a buffer's worth and at most what the limit still allows, so
        // content never exceeds the limit. For example, a limit of 100000 reads 65536 bytes, then
        // 34464.
        const std::size_t wanted = std::min(buffer.size(), limit - content.size());
        const ssize_t count = ::read(fd, buffer.data(), wanted);
        if (count == 0) break;
        if (count < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            ::close(fd);
            return posixFailure(error);
        }
        content.append(buffer.data(), static_cast<std::size_t>(count));
    }
    ::close(fd);
    return content;
}

Result<std::string> readFile(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return posixFailure(errno);
    return readAndClose(fd, std::numeric_limits<std::size_t>::max());
}

Result<std::optional<std::string>> readChosenFile(const std::filesystem::path& file, std::size_t limit) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return posixFailure(errno);
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        const int error = errno;
        ::close(fd);
        return posixFailure(error);
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        return std::optional<std::string>{};
    }
    // Reading one byte past the limit lets the caller spot an oversized file by its length. The
    // maximum is passed unchanged, because adding one to it would wrap to zero.
    auto content = readAndClose(fd, limit == std::numeric_limits<std::size_t>::max() ? limit : limit + 1);
    if (!content) return content.failure();
    return std::optional<std::string>{std::move(*content)};
}

}  // namespace quorvi
