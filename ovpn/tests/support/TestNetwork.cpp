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
constexpr int kRouterHost = 254;

using Commands = std::vector<std::vector<std::string>>;

// The commands that give `link` in `ns` the address of `host` in both families and bring it up.
// nodad: the IPv6 addresses are usable at once instead of after duplicate detection.
void addAddresses(Commands& commands, const std::string& ns, const std::string& link,
                  const std::vector<std::string>& v4, const std::vector<std::string>& v6) {
    for (const auto& address : v4) commands.push_back({"ip", "-n", ns, "address", "add", address + "/24", "dev", link});
    for (const auto& address : v6) {
        commands.push_back({"ip", "-n", ns, "address", "add", address + "/64", "dev", link, "nodad"});
    }
    commands.push_back({"ip", "-n", ns, "link", "set", link, "up"});
}

// Namespaces whose links get their link-local IPv6 addresses at once: with duplicate detection
// an address, and its local route, came some time after the link, so that a test's picture of the
// namespace taken before it could miss them.
void addNamespaces(Commands& commands, const std::vector<std::string>& names) {
    for (const auto& ns : names) commands.push_back({"ip", "netns", "add", ns});
    for (const auto& ns : names) {
        commands.push_back({"ip", "netns", "exec", ns, "sysctl", "-q", "-w", "net.ipv6.conf.default.accept_dad=0"});
    }
}

}  // namespace

TestNetwork::~TestNetwork() { destroy(); }

::testing::AssertionResult TestNetwork::create(Layout layout) {
    sweepLeftoversOnce();
    destroy();
    const std::string stem = nextStem();
    // Only for readable logs: each network of a run gets subnets of its own.
    subnet_ = static_cast<int>(std::hash<std::string>{}(stem) % 250) + 1;
    layout_ = layout;
    server_ = stem + "s";
    client_ = stem + "c";
    if (layout == Layout::routed) router_ = stem + "r";
    for (const auto& command : layout == Layout::direct ? directCommands() : routedCommands()) {
        if (auto done = runChecked(command); !done) {
            destroy();
            return done;
        }
    }
    return ::testing::AssertionSuccess();
}

// The veth is made inside the server namespace and its peer moved straight into the client's:
// neither end ever exists in the machine's own namespace.
std::vector<std::vector<std::string>> TestNetwork::directCommands() const {
    Commands commands;
    addNamespaces(commands, {server_, client_});
    commands.insert(commands.end(), {
        {"ip", "-n", server_, "link", "add", server_, "type", "veth", "peer", "name", client_, "netns", client_},
        {"ip", "-n", server_, "link", "set", "lo", "up"},
        {"ip", "-n", client_, "link", "set", "lo", "up"},
    });
    const auto at = [&](IpFamily family, int host) { return address(Side::server, family, host); };
    addAddresses(commands, server_, server_, {at(IpFamily::v4, kServerHost), at(IpFamily::v4, kSpareHost)},
                 {at(IpFamily::v6, kServerHost), at(IpFamily::v6, kSpareHost)});
    addAddresses(commands, client_, client_, {at(IpFamily::v4, kClientHost)}, {at(IpFamily::v6, kClientHost)});
    return commands;
}

// Both veths are made inside the router namespace, their peers moved straight into the server's
// and the client's. The router's ends are named after the stem with "u" (up, towards the server)
// and "d" (down, towards the client).
std::vector<std::vector<std::string>> TestNetwork::routedCommands() const {
    const std::string up = router_.substr(0, router_.size() - 1) + "u";
    const std::string down = router_.substr(0, router_.size() - 1) + "d";
    Commands commands;
    addNamespaces(commands, {server_, router_, client_});
    commands.insert(commands.end(), {
        {"ip", "-n", router_, "link", "add", up, "type", "veth", "peer", "name", server_, "netns", server_},
        {"ip", "-n", router_, "link", "add", down, "type", "veth", "peer", "name", client_, "netns", client_},
    });
    for (const auto* ns : {&server_, &router_, &client_}) commands.push_back({"ip", "-n", *ns, "link", "set", "lo", "up"});
    const auto server = [&](IpFamily family, int host) { return address(Side::server, family, host); };
    const auto client = [&](IpFamily family, int host) { return address(Side::client, family, host); };
    addAddresses(commands, server_, server_, {server(IpFamily::v4, kServerHost), server(IpFamily::v4, kSpareHost)},
                 {server(IpFamily::v6, kServerHost), server(IpFamily::v6, kSpareHost)});
    addAddresses(commands, router_, up, {server(IpFamily::v4, kRouterHost)}, {server(IpFamily::v6, kRouterHost)});
    addAddresses(commands, router_, down, {client(IpFamily::v4, kRouterHost)}, {client(IpFamily::v6, kRouterHost)});
    addAddresses(commands, client_, client_, {client(IpFamily::v4, kClientHost)}, {client(IpFamily::v6, kClientHost)});
    commands.push_back({"ip", "netns", "exec", router_, "sysctl", "-q", "-w", "net.ipv4.ip_forward=1",
                        "net.ipv6.conf.all.forwarding=1"});
    for (const auto& [family, flag] : {std::pair{IpFamily::v4, "-4"}, std::pair{IpFamily::v6, "-6"}}) {
        commands.push_back({"ip", flag, "-n", client_, "route", "add", "default", "via", client(family, kRouterHost)});
        const std::string clientSubnet = client(family, 0) + (family == IpFamily::v4 ? "/24" : "/64");
        commands.push_back({"ip", flag, "-n", server_, "route", "add", clientSubnet, "via", server(family, kRouterHost)});
    }
    return commands;
}

void TestNetwork::destroy() {
    for (std::string* name : {&client_, &router_, &server_}) {
        if (!name->empty()) deleteNamespace(*name);
        name->clear();
    }
}

// The server's side of the link is 10.201.N.0/24 and fd7a:0:N::/64; in the routed layout the
// client's side is 10.202.N.0/24 and fd7b:0:N::/64.
std::string TestNetwork::address(Side side, IpFamily family, int host) const {
    const bool clientSide = side == Side::client && layout_ == Layout::routed;
    const std::string subnet = std::to_string(subnet_);
    if (family == IpFamily::v4) return (clientSide ? "10.202." : "10.201.") + subnet + "." + std::to_string(host);
    return (clientSide ? "fd7b:0:" : "fd7a:0:") + subnet + "::" + std::to_string(host);
}

std::string TestNetwork::serverAddress(IpFamily family) const { return address(Side::server, family, kServerHost); }
std::string TestNetwork::clientAddress(IpFamily family) const { return address(Side::client, family, kClientHost); }
std::string TestNetwork::spareAddress(IpFamily family) const { return address(Side::server, family, kSpareHost); }
std::string TestNetwork::routerAddress(IpFamily family) const { return address(Side::client, family, kRouterHost); }

::testing::AssertionResult TestNetwork::filterServerInput(const std::vector<std::string>& rules) const {
    // Adding the table first makes the delete succeed whether or not an earlier call made it.
    std::string script = "add table inet qvtest; delete table inet qvtest; table inet qvtest { chain input { "
                         "type filter hook input priority 0; policy accept; ";
    for (const std::string& rule : rules) script += rule + "; ";
    script += "}; }";
    return runChecked({"ip", "netns", "exec", server_, "nft", script});
}

std::string TestNetwork::serverInputRules() const {
    return runCommand({"ip", "netns", "exec", server_, "nft", "list", "table", "inet", "qvtest"}).output;
}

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
