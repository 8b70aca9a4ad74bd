#include "ovpn/tests/support/TestNetwork.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "ovpn/tests/support/ChildProcess.h"
#include "ovpn/tests/support/LeftoverSweep.h"

namespace ovpn::testing {
namespace {

constexpr int kServerHost = 1;
constexpr int kClientHost = 2;
constexpr int kSpareHost = 3;

}  // namespace

TestNetwork::~TestNetwork() { destroy(); }

::testing::AssertionResult TestNetwork::create() {
    sweepLeftoversOnce();
    destroy();
    const std::string stem = nextStem();
    // Only for readable logs: each network of a run gets subnets of its own.
    subnet_ = static_cast<int>(std::hash<std::string>{}(stem) % 250) + 1;
    server_ = stem + "s";
    client_ = stem + "c";
    const auto v4 = [&](int host) { return address(IpFamily::v4, host) + "/24"; };
    const auto v6 = [&](int host) { return address(IpFamily::v6, host) + "/64"; };
    // The veth is made inside the server namespace and its peer moved straight into the
    // client's: neither end ever exists in the machine's own namespace.
    const std::vector<std::vector<std::string>> commands = {
        {"ip", "netns", "add", server_},
        {"ip", "netns", "add", client_},
        {"ip", "-n", server_, "link", "add", server_, "type", "veth", "peer", "name", client_, "netns", client_},
        {"ip", "-n", server_, "link", "set", "lo", "up"},
        {"ip", "-n", client_, "link", "set", "lo", "up"},
        {"ip", "-n", server_, "address", "add", v4(kServerHost), "dev", server_},
        {"ip", "-n", server_, "address", "add", v4(kSpareHost), "dev", server_},
        {"ip", "-n", client_, "address", "add", v4(kClientHost), "dev", client_},
        // nodad: the addresses are usable at once instead of after duplicate detection.
        {"ip", "-n", server_, "address", "add", v6(kServerHost), "dev", server_, "nodad"},
        {"ip", "-n", server_, "address", "add", v6(kSpareHost), "dev", server_, "nodad"},
        {"ip", "-n", client_, "address", "add", v6(kClientHost), "dev", client_, "nodad"},
        {"ip", "-n", server_, "link", "set", server_, "up"},
        {"ip", "-n", client_, "link", "set", client_, "up"},
    };
    for (const auto& command : commands) {
        if (auto done = runChecked(command); !done) {
            destroy();
            return done;
        }
    }
    return ::testing::AssertionSuccess();
}

void TestNetwork::destroy() {
    for (std::string* name : {&client_, &server_}) {
        if (!name->empty()) deleteNamespace(*name);
        name->clear();
    }
}

std::string TestNetwork::address(IpFamily family, int host) const {
    const std::string subnet = std::to_string(subnet_);
    return family == IpFamily::v4 ? "10.201." + subnet + "." + std::to_string(host)
                                  : "fd7a:0:" + subnet + "::" + std::to_string(host);
}

std::string TestNetwork::serverAddress(IpFamily family) const { return address(family, kServerHost); }
std::string TestNetwork::clientAddress(IpFamily family) const { return address(family, kClientHost); }
std::string TestNetwork::spareAddress(IpFamily family) const { return address(family, kSpareHost); }

::testing::AssertionResult TestNetwork::enterClientNamespace() const {
    const std::string path = "/var/run/netns/" + client_;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return ::testing::AssertionFailure() << "cannot open " << path << ": " << std::strerror(errno);
    const int entered = ::setns(fd, CLONE_NEWNET);
    const int error = errno;
    ::close(fd);
    if (entered != 0) return ::testing::AssertionFailure() << "setns " << path << ": " << std::strerror(error);
    return ::testing::AssertionSuccess();
}

}  // namespace ovpn::testing
