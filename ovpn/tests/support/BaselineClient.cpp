/*
 * Runs the system openvpn client inside the test network's client namespace, with a profile and
 * optional credentials written into a temporary directory, and waits for its log to show the
 * tunnel up. connect writes the files, builds the `ip netns exec` command, starts the ChildProcess
 * with its output going to a log, and measures the time to the ready line. stop and the destructor
 * of ChildProcess end the client, and log() returns what it wrote.
 */
#include "ovpn/tests/support/BaselineClient.h"

#include <vector>

namespace ovpn::testing {
namespace {

// The log line that waitForLog treats as the tunnel being up.
constexpr const char* kReady = "Initialization Sequence Completed";
constexpr const char* kProfileName = "client.ovpn";
constexpr const char* kCredentialsName = "credentials";
constexpr const char* kLogName = "client.log";

}  // namespace

// The network is kept by reference, so it must outlive this client.
BaselineClient::BaselineClient(const TestNetwork& network, std::string profile,
                               std::optional<UserPassword> credentials)
    : network_(network), profile_(std::move(profile)), credentials_(std::move(credentials)), dir_("client") {}

::testing::AssertionResult BaselineClient::connect(std::chrono::milliseconds timeout) {
    // An empty path means the temporary directory could not be made, so nothing can be written.
    if (dir_.path().empty()) return ::testing::AssertionFailure() << "no temporary directory for the client";
    const auto profile = dir_.path() / kProfileName;
    if (auto written = writeFile(profile, profile_); !written) return written;
    std::vector<std::string> command = {"ip", "netns", "exec", network_.clientNamespace(), "openvpn", "--config",
                                        profile.string()};
    if (credentials_) {
        // Given after the profile, the file answers the profile's bare `auth-user-pass`.
        const auto file = dir_.path() / kCredentialsName;
        if (auto written = writeFile(file, credentials_->username + "\n" + credentials_->password + "\n"); !written) {
            return written;
        }
        // The credentials file holds the username and password on separate lines. It is written
        // only when credentials were given.
        command.insert(command.end(), {"--auth-user-pass", file.string()});
    }
    // The clock starts before the process is spawned, so connectTime includes the client's own
    // start-up.
    const auto started = std::chrono::steady_clock::now();
    if (auto running = process_.start(command, dir_.path() / kLogName); !running) return running;
    if (auto ready = process_.waitForLog(kReady, timeout); !ready) {
        // The client is stopped on a timeout or early exit, so a failed connect leaves nothing
        // running. connectTime_ keeps the value from the last success.
        process_.stop();
        return ::testing::AssertionFailure() << "the OpenVPN client did not connect: " << ready.message();
    }
    connectTime_ = std::chrono::steady_clock::now() - started;
    return ::testing::AssertionSuccess();
}

void BaselineClient::stop() { process_.stop(); }

// Reads the whole log, including output from earlier connects, because the log is opened for
// appending.
std::string BaselineClient::log() const { return readFile(dir_.path() / kLogName); }

}  // namespace ovpn::testing
