#include "tunnel/tests/support/PrivateResolved.h"

#include <unistd.h>

#include <chrono>
#include <sstream>
#include <thread>


namespace quorvi::tunnel::testing {
namespace {

using namespace std::chrono_literals;
using ovpn::testing::runCommand;

constexpr const char* kLogName = "resolved.log";

// A system bus on which resolved may own its name and anyone may call it.
constexpr const char* kBusConfig = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=@BUS@</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="org.freedesktop.resolve1"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
)";

// Only unicast DNS, every query asked anew (no cache), no server but those the test sets on
// links: no fallback servers, no stub listener, no /etc/hosts.
constexpr const char* kResolvedConfig =
    "[Resolve]\nFallbackDNS=\nLLMNR=no\nMulticastDNS=no\nDNSSEC=no\nDNSOverTLS=no\nCache=no\n"
    "DNSStubListener=no\nReadEtcHosts=no\n";

// resolved reads the servers of a resolv.conf it did not write; this one names none.
constexpr const char* kResolvConf = "# The test's links carry the DNS servers.\n";

// Run in the new mount namespace of `ip netns exec` ($1 the folder, $2 systemd-resolved). The
// bus and resolved both see the copies of passwd and group: the bus looks up resolved's user too.
constexpr const char* kStartScript = R"(set -e
folder=$1
mount -t tmpfs -o mode=0755 tmpfs /run
mkdir -p /run/systemd/resolved.conf.d
cp "$folder/resolved.conf" /run/systemd/resolved.conf.d/
for file in passwd group; do mount --bind "$folder/$file" "/etc/$file"; done
# Where /etc/resolv.conf leads into /run, the tmpfs has hidden its target; where there is none,
# resolved reads none.
target=$(readlink -m /etc/resolv.conf)
case $target in /run/*) mkdir -p "${target%/*}"; : > "$target" ;; esac
if [ -e /etc/resolv.conf ]; then mount --bind "$folder/resolv.conf" /etc/resolv.conf; fi
dbus-daemon --config-file="$folder/bus.conf" --nofork &
tries=0
until [ -S "$folder/bus" ]; do
  tries=$((tries + 1)); [ $tries -lt 200 ] || { echo "the bus did not start" >&2; exit 1; }
  sleep 0.05
done
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$folder/bus"
exec "$2"
)";

std::string installedSystemdVersion() {
    const auto listed = runCommand({"dpkg-query", "-W", "-f=${Version}", "systemd"});
    return listed.exitCode == 0 ? listed.output : std::string();
}

const std::filesystem::path& packageRoot() {
    static const std::filesystem::path root =
        std::filesystem::path(QV_DEPS_DIR) / "systemd-resolved" / installedSystemdVersion();
    return root;
}

std::filesystem::path resolvedProgram() { return packageRoot() / "lib/systemd/systemd-resolved"; }
std::filesystem::path resolvectlProgram() { return packageRoot() / "usr/bin/resolvectl"; }

std::string probe() {
    if (installedSystemdVersion().empty()) return "systemd is not installed, and systemd-resolved needs its library";
    for (const auto& program : {resolvedProgram(), resolvectlProgram()}) {
        if (::access(program.c_str(), X_OK) != 0) return program.string() + " is missing: run scripts/install-deps";
    }
    return {};
}

// `text` with `name`'s line added, unless it has one (a machine where resolved is installed).
std::string withEntry(const std::string& text, const std::string& name, const std::string& line) {
    std::istringstream lines(text);
    for (std::string existing; std::getline(lines, existing);) {
        if (existing.rfind(name + ":", 0) == 0) return text;
    }
    return text + (text.empty() || text.back() == '\n' ? "" : "\n") + line + "\n";
}

// An id that neither file uses, for resolved's user and group.
int unusedId(const std::string& passwd, const std::string& group) {
    for (int id = 61053;; ++id) {
        const std::string field = ":" + std::to_string(id) + ":";
        if (passwd.find(field) == std::string::npos && group.find(field) == std::string::npos) return id;
    }
}

}  // namespace

const std::string& resolvedUnavailableReason() {
    static const std::string reason = probe();
    return reason;
}

::testing::AssertionResult PrivateResolved::start(const ovpn::testing::TestNetwork& network) {
    const std::filesystem::path& folder = folder_.path();
    if (folder.empty()) return ::testing::AssertionFailure() << "no temporary folder for systemd-resolved";
    // resolved drops root for its own user, which must reach the bus's socket in the folder.
    std::error_code error;
    std::filesystem::permissions(folder, std::filesystem::perms::others_exec, std::filesystem::perm_options::add, error);
    if (error) return ::testing::AssertionFailure() << folder.string() << ": " << error.message();
    namespace_ = network.clientNamespace();
    const std::string passwd = ovpn::testing::readFile("/etc/passwd");
    const std::string group = ovpn::testing::readFile("/etc/group");
    const std::string id = std::to_string(unusedId(passwd, group));
    std::string busConfig = kBusConfig;
    busConfig.replace(busConfig.find("@BUS@"), 5, (folder / "bus").string());
    const auto readable = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                          std::filesystem::perms::group_read | std::filesystem::perms::others_read;
    for (const auto& [name, text] : std::vector<std::pair<std::string, std::string>>{
             {"bus.conf", busConfig},
             {"resolved.conf", kResolvedConfig},
             {"resolv.conf", kResolvConf},
             {"passwd", withEntry(passwd, "systemd-resolve",
                                  "systemd-resolve:x:" + id + ":" + id + ":systemd Resolver:/:/usr/sbin/nologin")},
             {"group", withEntry(group, "systemd-resolve", "systemd-resolve:x:" + id + ":")}}) {
        if (auto written = ovpn::testing::writeFile(folder / name, text, readable); !written) return written;
    }
    if (auto started = process_.start({"ip", "netns", "exec", namespace_, "sh", "-c", kStartScript, "sh",
                                       folder.string(), resolvedProgram().string()},
                                      folder / kLogName);
        !started) {
        return started;
    }
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (resolvectl({"status"}).exitCode != 0) {
        if (!process_.running()) return ::testing::AssertionFailure() << "systemd-resolved exited:\n" << log();
        if (std::chrono::steady_clock::now() > deadline) {
            return ::testing::AssertionFailure() << "systemd-resolved does not answer on its bus:\n" << log();
        }
        std::this_thread::sleep_for(20ms);
    }
    return ::testing::AssertionSuccess();
}

std::string PrivateResolved::busAddress() const { return "unix:path=" + (folder_.path() / "bus").string(); }

ovpn::testing::CommandResult PrivateResolved::resolvectl(const std::vector<std::string>& arguments) const {
    std::vector<std::string> argv = {"ip", "netns", "exec", namespace_, "env", "DBUS_SYSTEM_BUS_ADDRESS=" + busAddress(),
                                     resolvectlProgram().string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return runCommand(argv);
}

std::string PrivateResolved::log() const {
    return ovpn::testing::lastLines(ovpn::testing::readFile(folder_.path() / kLogName), 30);
}

}  // namespace quorvi::tunnel::testing
