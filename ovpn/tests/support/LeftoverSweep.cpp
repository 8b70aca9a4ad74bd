#include "ovpn/tests/support/LeftoverSweep.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <ios>
#include <mutex>
#include <optional>
#include <sstream>
#include <string_view>

#include "ovpn/tests/support/ChildProcess.h"
#include "ovpn/tests/support/TextFiles.h"

namespace ovpn::testing {
namespace {

constexpr std::string_view kPrefix = "qvt";
constexpr const char* kNamespaceDir = "/var/run/netns";

// The pid in a name "qvt<pid>x..." or "qvt<pid>-...".
std::optional<pid_t> ownerOf(std::string_view name) {
    if (!name.starts_with(kPrefix)) return std::nullopt;
    name.remove_prefix(kPrefix.size());
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (error != std::errc() || pid <= 0 || end == name.data() + name.size() || (*end != 'x' && *end != '-')) {
        return std::nullopt;
    }
    return pid;
}

// A killed test process can stay a zombie for a while when its new parent is slow to reap it;
// it is gone all the same.
bool gone(pid_t pid) {
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    std::string stat;
    try {
        stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    } catch (const std::ios_base::failure&) {
        return true;  // it ended since: reading the file of a process that has gone fails
    }
    const std::size_t nameEnd = stat.rfind(')');
    return nameEnd != std::string::npos && stat.compare(nameEnd, 3, ") Z") == 0;
}

}  // namespace

void deleteNamespace(const std::string& name) {
    std::istringstream pids(runCommand({"ip", "netns", "pids", name}).output);
    for (pid_t pid; pids >> pid;) ::kill(pid, SIGKILL);
    runCommand({"ip", "netns", "delete", name});
}

std::string runPrefix() { return std::string(kPrefix) + std::to_string(::getpid()); }

std::string nextStem() {
    static std::atomic<unsigned> counter{0};
    return runPrefix() + "x" + std::to_string(++counter);
}

void sweepLeftoversOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(kNamespaceDir, ignored)) {
            const std::string name = entry.path().filename().string();
            if (const auto owner = ownerOf(name); owner && gone(*owner)) deleteNamespace(name);
        }
        for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::temp_directory_path(ignored), ignored)) {
            if (const auto owner = ownerOf(entry.path().filename().string()); owner && gone(*owner)) {
                std::filesystem::remove_all(entry.path(), ignored);
            }
        }
    });
}

}  // namespace ovpn::testing
