// Running the tools the harness drives (`ip`, `openssl`, `openvpn`): short commands whose output
// is captured, and long-running children in a process group of their own, whose output goes to a
// log file that the harness watches for a line, or that the test talks with line by line.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ovpn::testing {

struct CommandResult {
    int exitCode = -1;  // -1 when it could not start or did not exit normally
    std::string output;  // stdout and stderr together
};

CommandResult runCommand(const std::vector<std::string>& argv);
// Success when the command exits with 0; else the command and its output. Arguments must carry
// no secret: they appear in the failure text.
::testing::AssertionResult runChecked(const std::vector<std::string>& argv);

// The last `lines` lines of `text`, for failure messages.
std::string lastLines(std::string_view text, std::size_t lines);

class ChildProcess {
public:
    ChildProcess() = default;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    // Starts `argv` in a new process group with stdin from /dev/null and stdout and stderr
    // appended to `log`. Only what the log gains from now on counts for waitForLog.
    ::testing::AssertionResult start(const std::vector<std::string>& argv, const std::filesystem::path& log);
    // Like start, but the test talks with the child: its standard input and output are one end
    // of a socket pair (writeLine, readLine); standard error goes to `log`.
    ::testing::AssertionResult startTalking(const std::vector<std::string>& argv, const std::filesystem::path& log);
    ::testing::AssertionResult writeLine(std::string_view line);
    // The child's next line of output, without its newline; nothing when its output ends first
    // or `timeout` passes.
    std::optional<std::string> readLine(std::chrono::milliseconds timeout);
    // Waits until `needle` appears in the log for the `occurrence`-th time, failing with the log's
    // tail when the child exits first or `timeout` passes.
    ::testing::AssertionResult waitForLog(std::string_view needle, std::chrono::milliseconds timeout,
                                          std::size_t occurrence = 1);
    bool running();
    // SIGTERM to the whole group, SIGKILL after `grace`; then SIGKILL to whatever the child left
    // in its group (scripts it started). Nothing when not started.
    void stop(std::chrono::milliseconds grace = std::chrono::seconds(5));
    // SIGKILL to the whole group at once, as a crash would end it.
    void kill();

private:
    ::testing::AssertionResult spawn(const std::vector<std::string>& argv, const std::filesystem::path& log,
                                     int talk);
    bool reaped(int flags);
    void closeTalk();

    pid_t pid_ = -1;
    int talk_ = -1;  // the test's end of a talking child's socket pair
    std::string unread_;  // output of a talking child not yet returned as a line
    bool exited_ = false;
    std::filesystem::path log_;
    std::uintmax_t logStart_ = 0;
};

}  // namespace ovpn::testing
