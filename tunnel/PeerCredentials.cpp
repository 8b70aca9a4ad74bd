#include "tunnel/PeerCredentials.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string>
#include <string_view>

#include "system/UniqueFd.h"

// The kernel's value where the C library does not name it yet (Linux 6.5 and later).
#ifndef SO_PEERPIDFD
#define SO_PEERPIDFD 77
#endif

namespace quorvi::tunnel {
namespace {

constexpr std::size_t kStatBytes = 4096;
// /proc/<pid>/stat: the start time is field 22, the 20th after the command's closing parenthesis.
constexpr int kStartTimeFieldAfterCommand = 20;

Result<std::vector<gid_t>> peerGroups(int descriptor) {
    std::vector<gid_t> groups(32);
    for (;;) {
        socklen_t length = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
        if (getsockopt(descriptor, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &length) == 0) {
            groups.resize(length / sizeof(gid_t));
            return groups;
        }
        if (errno != ERANGE) return posixFailure(errno);
        groups.resize(length / sizeof(gid_t) + 1);
    }
}

std::optional<std::uint64_t> startTime(pid_t pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    const UniqueFd descriptor(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!descriptor.valid()) return std::nullopt;
    char bytes[kStatBytes];
    const ssize_t count = read(descriptor.get(), bytes, sizeof bytes);
    if (count <= 0) return std::nullopt;
    std::string_view text(bytes, static_cast<std::size_t>(count));
    // The command may hold spaces and parentheses; the last ')' ends it.
    const std::size_t commandEnd = text.rfind(')');
    if (commandEnd == std::string_view::npos) return std::nullopt;
    text.remove_prefix(commandEnd + 1);
    for (int field = 0; field < kStartTimeFieldAfterCommand; ++field) {
        const std::size_t start = text.find_first_not_of(' ');
        if (start == std::string_view::npos) return std::nullopt;
        text.remove_prefix(start);
        const std::size_t end = text.find(' ');
        if (field + 1 == kStartTimeFieldAfterCommand) {
            const std::string_view value = text.substr(0, end);
            std::uint64_t ticks = 0;
            const auto [last, error] = std::from_chars(value.data(), value.data() + value.size(), ticks);
            if (error != std::errc() || last != value.data() + value.size()) return std::nullopt;
            return ticks;
        }
        if (end == std::string_view::npos) return std::nullopt;
        text.remove_prefix(end);
    }
    return std::nullopt;
}

// The start time is read while a pidfd holds the process: if it still lives afterwards, the
// /proc entry read was its own and not that of a later process given the same pid. A pidfd reads
// as ready once its process has ended; asking that needs no right over the process (signalling
// it, even with no signal, would need CAP_KILL for another user's).
std::optional<PeerProcess> pinProcess(int descriptor, pid_t pid) {
    int given = -1;
    socklen_t length = sizeof given;
    UniqueFd pidfd;
    if (getsockopt(descriptor, SOL_SOCKET, SO_PEERPIDFD, &given, &length) == 0) {
        pidfd = UniqueFd(given);
    } else {
        // Older kernels give only the pid; it is opened before anything else is done with it.
        if (errno != ENOPROTOOPT) return std::nullopt;
        pidfd = UniqueFd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
        if (!pidfd.valid()) return std::nullopt;
    }
    const auto ticks = startTime(pid);
    pollfd ended{pidfd.get(), POLLIN, 0};
    const bool alive = poll(&ended, 1, 0) == 0;
    if (!ticks || !alive) return std::nullopt;
    return PeerProcess{pid, *ticks};
}

}  // namespace

Result<Peer> identifyPeer(int descriptor) {
    struct ucred credentials {};
    socklen_t length = sizeof credentials;
    if (getsockopt(descriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return posixFailure(errno);
    auto groups = peerGroups(descriptor);
    if (!groups) return groups.failure();
    return Peer{credentials.uid, credentials.gid, std::move(*groups), pinProcess(descriptor, credentials.pid)};
}

}  // namespace quorvi::tunnel
