#include "system/FileReading.h"

#include <array>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvi {

Result<std::optional<std::uintmax_t>> fileSize(const std::filesystem::path& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) return posixFailure(errno);
    if (!S_ISREG(info.st_mode)) return std::optional<std::uintmax_t>{};
    return std::optional<std::uintmax_t>{static_cast<std::uintmax_t>(info.st_size)};
}

Result<std::string> readFile(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return posixFailure(errno);
    std::string content;
    std::array<char, 65536> buffer{};
    for (;;) {
        const ssize_t count = ::read(fd, buffer.data(), buffer.size());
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

}  // namespace quorvi
