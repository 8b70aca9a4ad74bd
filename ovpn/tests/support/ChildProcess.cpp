/*
 * Starts external programs with posix_spawnp. runCommand and runChecked run one command to the end
 * and capture its combined stdout and stderr through a pipe. ChildProcess keeps one long-running
 * child at a time in its own process group, appends its output to a log file that waitForLog
 * polls, and for startTalking links its stdin and stdout to a socket pair used by writeLine and
 * readLine. start and startTalking stop any earlier child first. stop, kill and the destructor
 * signal the whole group and reap the child, and closeTalk drops the socket and any buffered
 * output.
 */
#include "ovpn/tests/support/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "ovpn/tests/support/TextFiles.h"

// The current environment, passed on to each spawned program.
extern char** environ;

namespace ovpn::testing {
namespace {

// Joins the arguments with single spaces, for failure messages only.
std::string joined(const std::vector<std::string>& argv) {
    std::string text;
    for (const auto& arg : argv) text += (text.empty() ? "" : " ") + arg;
    return text;
}

// The pointers point into argv's strings, so argv must stay alive and unchanged until the spawn
// returns. The list ends with a null pointer, as exec requires.
std::vector<char*> pointers(const std::vector<std::string>& argv) {
    std::vector<char*> result;
    for (const auto& arg : argv) result.push_back(const_cast<char*>(arg.c_str()));
    result.push_back(nullptr);
    return result;
}

// stdin from `talk` (or /dev/null when negative), stdout to `talk` (or `out`), stderr to `out`.
class FileActions {
public:
    // Actions run in the order added: stdin, then stdout, then stderr. With a talk descriptor,
    // stdin and stdout share it and only stderr goes to `out`.
    explicit FileActions(int out, int talk = -1) {
        posix_spawn_file_actions_init(&actions_);
        if (talk < 0) {
            posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0);
        } else {
            posix_spawn_file_actions_adddup2(&actions_, talk, 0);
        }
        posix_spawn_file_actions_adddup2(&actions_, talk < 0 ? out : talk, 1);
        posix_spawn_file_actions_adddup2(&actions_, out, 2);
    }
    ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
    const posix_spawn_file_actions_t* get() const { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

// Retries waitpid when a signal interrupts it. Any other failure, or 0 with WNOHANG, is returned
// to the caller.
pid_t waitFor(pid_t pid, int* status, int flags) {
    pid_t result;
    do {
        result = ::waitpid(pid, status, flags);
    } while (result < 0 && errno == EINTR);
    return result;
}

}  // namespace

CommandResult runCommand(const std::vector<std::string>& argv) {
    int pipeEnds[2];
    // O_CLOEXEC keeps the pipe ends out of the child except where dup2 places them on 0 to 2.
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) return {-1, std::string("pipe: ") + std::strerror(errno)};
    pid_t pid = -1;
    int spawned;
    {
        FileActions actions(pipeEnds[1]);
        auto args = pointers(argv);
        spawned = ::posix_spawnp(&pid, args[0], actions.get(), nullptr, args.data(), environ);
    }
    ::close(pipeEnds[1]);
    CommandResult result;
    // A failed spawn returns exitCode -1 with the reason as output.
    if (spawned != 0) {
        ::close(pipeEnds[0]);
        result.output = "cannot run " + argv.front() + ": " + std::strerror(spawned);
        return result;
    }
    char buffer[4096];
    // All output is read before waiting, so a child that fills the pipe is not left blocked while
    // the parent waits for it.
    for (;;) {
        const ssize_t got = ::read(pipeEnds[0], buffer, sizeof buffer);
        if (got > 0) {
            result.output.append(buffer, static_cast<std::size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            break;
        }
    }
    ::close(pipeEnds[0]);
    int status = 0;
    // exitCode is set only on a normal exit. A child ended by a signal keeps -1.
    if (waitFor(pid, &status, 0) == pid && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    return result;
}

::testing::AssertionResult runChecked(const std::vector<std::string>& argv) {
    const CommandResult result = runCommand(argv);
    // Only the last 20 lines of output go into the failure message.
    if (result.exitCode == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "`" << joined(argv) << "` exited with " << result.exitCode << ": "
                                         << lastLines(result.output, 20);
}

// Skips one trailing newline and then scans backward counting newlines, stopping just after the
// lines-th one. For "a\nb\nc\n" with 2 lines, start moves from 6 to 5 and stops at 2, giving
// "b\nc\n". Text with fewer lines is returned whole.
std::string lastLines(std::string_view text, std::size_t lines) {
    std::size_t start = text.size();
    if (start > 0 && text[start - 1] == '\n') --start;
    for (std::size_t seen = 0; start > 0; --start) {
        if (text[start - 1] == '\n' && ++seen == lines) break;
    }
    return std::string(text.substr(start));
}

ChildProcess::~ChildProcess() { stop(); }

::testing::AssertionResult ChildProcess::start(const std::vector<std::string>& argv,
                                               const std::filesystem::path& log) {
    // Any earlier child is stopped first, so each object runs at most one child.
    stop();
    return spawn(argv, log, -1);
}

::testing::AssertionResult ChildProcess::startTalking(const std::vector<std::string>& argv,
                                                      const std::filesystem::path& log) {
    stop();
    // A socket pair rather than pipes: writes to a child that has gone fail with EPIPE
    // (MSG_NOSIGNAL) instead of killing the test with SIGPIPE.
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        return ::testing::AssertionFailure() << "socketpair: " << std::strerror(errno);
    }
    auto started = spawn(argv, log, ends[1]);
    ::close(ends[1]);
    if (started) {
        talk_ = ends[0];
    } else {
        ::close(ends[0]);
    }
    return started;
}

::testing::AssertionResult ChildProcess::spawn(const std::vector<std::string>& argv, const std::filesystem::path& log,
                                               int talk) {
    // The log is opened for appending, so earlier runs stay in it. The child gets its own copy,
    // and this descriptor is closed after the spawn.
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (out < 0) return ::testing::AssertionFailure() << "cannot open " << log << ": " << std::strerror(errno);
    log_ = log;
    std::error_code ignored;
    // The log's size at spawn time marks where waitForLog starts looking, so lines from earlier
    // runs cannot match.
    logStart_ = std::filesystem::file_size(log, ignored);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Its own group, so that stop() reaches the scripts it starts too; signals as a fresh
    // program expects them, whatever the test process blocks or ignores.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGUSR2, SIGPIPE, SIGCHLD}) sigaddset(&defaults, signal);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // Process group 0 makes the child lead a new group whose id is its pid, so that kill(-pid_)
    // reaches it and everything it starts.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    int spawned;
    {
        FileActions actions(out, talk);
        auto args = pointers(argv);
        spawned = ::posix_spawnp(&pid_, args[0], actions.get(), &attributes, args.data(), environ);
    }
    posix_spawnattr_destroy(&attributes);
    ::close(out);
    if (spawned != 0) {
        // A failed spawn leaves no pid, so stop and kill do nothing afterwards.
        pid_ = -1;
        return ::testing::AssertionFailure() << "cannot run " << argv.front() << ": " << std::strerror(spawned);
    }
    exited_ = false;
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult ChildProcess::writeLine(std::string_view line) {
    const std::string text = std::string(line) + "\n";
    for (std::size_t sent = 0; sent < text.size();) {
        // MSG_NOSIGNAL makes a write to a child that has gone fail with EPIPE instead of raising
        // SIGPIPE. The loop resends until partial writes add up to the whole line.
        const ssize_t now = talk_ < 0 ? -1 : ::send(talk_, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (now < 0 && errno == EINTR) continue;
        if (now < 0) return ::testing::AssertionFailure() << "cannot write to the child: " << std::strerror(errno);
        sent += static_cast<std::size_t>(now);
    }
    return ::testing::AssertionSuccess();
}

// The deadline is fixed once, so the whole call, including several polls and reads, is bounded by
// `timeout`.
std::optional<std::string> ChildProcess::readLine(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // A line already buffered is returned even after the child's output has ended or the time
        // has passed.
        if (const auto newline = unread_.find('\n'); newline != std::string::npos) {
            std::string line = unread_.substr(0, newline);
            unread_.erase(0, newline + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // The poll waits only for the time left. An output end, an error or a timeout returns
        // nothing, and a partial last line stays in unread_ without being returned.
        if (talk_ < 0 || left.count() <= 0) return std::nullopt;
        pollfd ready{talk_, POLLIN, 0};
        const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
        if (polled < 0 && errno == EINTR) continue;
        if (polled <= 0) return std::nullopt;
        char buffer[4096];
        const ssize_t got = ::recv(talk_, buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return std::nullopt;
        unread_.append(buffer, static_cast<std::size_t>(got));
    }
}

::testing::AssertionResult ChildProcess::waitForLog(std::string_view needle, std::chrono::milliseconds timeout,
                                                    std::size_t occurrence) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Rereads the whole log every 5 ms and searches only the part written since the spawn.
        const std::string text = readFile(log_);
        const std::string_view since = std::string_view(text).substr(std::min<std::size_t>(logStart_, text.size()));
        std::size_t found = 0;
        // Searching from at + 1 counts overlapping matches too.
        for (std::size_t at = since.find(needle); at != std::string_view::npos; at = since.find(needle, at + 1)) {
            if (++found == occurrence) return ::testing::AssertionSuccess();
        }
        const std::string wanted = "\"" + std::string(needle) + "\" (" + std::to_string(found) + " of " +
                                   std::to_string(occurrence) + " times)";
        // The count is checked before the exit, so a needle written just before the child exits
        // still succeeds.
        if (!running()) {
            return ::testing::AssertionFailure() << "exited before " << wanted << "; log " << log_ << " ends:\n"
                                                 << lastLines(since, 30);
        }
        if (std::chrono::steady_clock::now() > deadline) {
            return ::testing::AssertionFailure() << "no " << wanted << " within " << timeout.count()
                                                 << " ms; log " << log_ << " ends:\n"
                                                 << lastLines(since, 30);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Once the child has been reaped, exited_ is remembered, because a second waitpid on the same pid
// would no longer find that child.
bool ChildProcess::reaped(int flags) {
    if (!exited_ && waitFor(pid_, nullptr, flags) == pid_) exited_ = true;
    return exited_;
}

bool ChildProcess::running() { return pid_ > 0 && !reaped(WNOHANG); }

void ChildProcess::stop(std::chrono::milliseconds grace) {
    // Closing the socket first lets a talking child see end of file on its stdin before any signal
    // arrives.
    closeTalk();
    if (pid_ <= 0) return;
    if (!reaped(WNOHANG)) {
        ::kill(-pid_, SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + grace;
        while (!reaped(WNOHANG) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // SIGKILL goes to the group even after the leader has exited, to end the scripts it left
    // running.
    kill();
}

void ChildProcess::kill() {
    closeTalk();
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGKILL);
    // A blocking wait, so the child is reaped before pid_ is cleared. It returns at once if the
    // child was already reaped.
    reaped(0);
    pid_ = -1;
}

void ChildProcess::closeTalk() {
    if (talk_ >= 0) ::close(talk_);
    talk_ = -1;
    // Leftover output is dropped, so it cannot show up as lines from the next child.
    unread_.clear();
}

}  // namespace ovpn::testing
