// The whole Linux tunnel as a user meets it, against a real OpenVPN 2.6 server: three namespaces
// of the test's own (server, router, client); in the client's, the tunnel host program and the
// platform layer (qv-platform --tunnel-socket) driven over its standard input and output, as the
// application drives it. The test reads the client namespace's routes, rules and the host's
// resolv.conf (in the test's temporary folder) from outside, asks the kernel which way a packet
// would take, and pings from a thread that entered the client namespace.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <sstream>
#include <thread>
#include <utility>

#include "ovpn/tests/support/Harness.h"
#include "system/JSONReading.h"
#include "tunnel/provider/TunDevice.h"
#include "tunnel/tests/support/LanWatch.h"
#include "tunnel/tests/support/NamespaceRouting.h"

namespace quorvi::tunnel {
namespace {

using ovpn::testing::IpFamily;
using ovpn::testing::runChecked;
using ovpn::testing::runCommand;
using namespace std::chrono_literals;

constexpr const char* kOriginalResolvConf = "# the local network's resolver\nnameserver 192.168.1.1\nsearch home.lan\n";
constexpr const char* kPushedNetwork = "192.168.77.0/24";
constexpr const char* kPushedDns = "10.8.0.53";
constexpr const char* kPushedDomain = "corp.example";
// An address of the server namespace that only the tunnel reaches: the router knows no way there.
constexpr const char* kBehindServer = "10.99.0.1";
// Global IPv6 addresses, which the client reaches by its LAN's router unless the tunnel takes them.
constexpr const char* kGlobalV6 = "2001:db8:99::1";
constexpr const char* kOtherGlobalV6 = "2606:4700:4700::1111";

// Replies of the platform layer, connects and stops included, come within this.
constexpr auto kReplyTimeout = 20s;
// The library's own try after ping-restart, or a first connect, runs this long before it pauses.
constexpr auto kOneAttempt = 30s;
// From the server's return until the tunnel is back.
constexpr auto kBackWithin = 45s;

std::vector<std::string> pushedSplitRoutes() {
    return {"route 192.168.77.0 255.255.255.0", std::string("dhcp-option DNS ") + kPushedDns,
            std::string("dhcp-option DOMAIN ") + kPushedDomain};
}

std::vector<std::string> pushedRedirect() {
    auto push = pushedSplitRoutes();
    push.push_back("redirect-gateway def1");
    return push;
}

bool socketAnswers(const std::filesystem::path& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const bool answered = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return answered;
}

// Sends ICMP echo requests from `source` to `destination` over a raw socket of the calling
// thread's namespace (every 200 ms) until the reply arrives or `timeout` passes.
::testing::AssertionResult ping(const std::string& source, const std::string& destination,
                                std::chrono::milliseconds timeout) {
    const int fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (fd < 0) return ::testing::AssertionFailure() << "raw socket: " << std::strerror(errno);
    const int on = 1;
    ::setsockopt(fd, IPPROTO_IP, IP_HDRINCL, &on, sizeof on);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    ::inet_pton(AF_INET, destination.c_str(), &to.sin_addr);
    const auto id = static_cast<std::uint16_t>(::getpid());
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (std::uint16_t sequence = 1; std::chrono::steady_clock::now() < deadline; ++sequence) {
        const auto request = ovpn::testing::echoRequest(IpFamily::v4, source, destination, id, sequence);
        ::sendto(fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        const auto resend = std::chrono::steady_clock::now() + 200ms;
        for (auto now = std::chrono::steady_clock::now(); now < resend; now = std::chrono::steady_clock::now()) {
            pollfd ready{fd, POLLIN, 0};
            if (::poll(&ready, 1, static_cast<int>((resend - now) / 1ms) + 1) <= 0) continue;
            std::uint8_t packet[2048];
            const ssize_t got = ::recv(fd, packet, sizeof packet, 0);
            if (got > 0 && ovpn::testing::isEchoReply({packet, static_cast<std::size_t>(got)}, IpFamily::v4,
                                                      destination, source, id, sequence)) {
                ::close(fd);
                return ::testing::AssertionSuccess();
            }
        }
    }
    ::close(fd);
    return ::testing::AssertionFailure() << "no echo reply from " << destination << " to " << source;
}

bool hasLineStarting(const std::string& text, const std::string& start, const std::string& containing) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(start, 0) == 0 && line.find(containing) != std::string::npos) return true;
    }
    return false;
}

class TunnelEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        QV_REQUIRE_NAMESPACES();
        ASSERT_FALSE(folder_.path().empty());
        ASSERT_TRUE(network_.create(layout_));
        ASSERT_TRUE(runChecked({"ip", "-n", network_.serverNamespace(), "address", "add",
                                std::string(kBehindServer) + "/32", "dev", "lo"}));
        ASSERT_TRUE(ovpn::testing::writeFile(resolvConf(), kOriginalResolvConf,
                                             std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                                 std::filesystem::perms::group_read | std::filesystem::perms::others_read));
    }

    std::filesystem::path resolvConf() const { return folder_.path() / "resolv.conf"; }
    std::filesystem::path socketPath() const { return folder_.path() / "tunnel.sock"; }

    // The server pushing `push`, and a profile for it that the platform layer's open panel picks
    // (readable by a user other than root too).
    void startServer(std::vector<std::string> push, ovpn::testing::Transport transport) {
        ovpn::testing::ServerOptions options;
        options.push = std::move(push);
        options.transport = transport;
        options.keepalive = keepalive_;
        server_.emplace(network_, std::move(options));
        ASSERT_TRUE(server_->start());
        auto profile = ovpn::testing::ClientProfile::forServer(*server_);
        profile.extraLines = profileLines_;
        ASSERT_TRUE(ovpn::testing::writeFile(folder_.path() / "server.ovpn", profile.text(), std::filesystem::perms(0644)));
    }

    std::vector<std::string> hostCommand(const std::filesystem::path& statePath) const {
        std::vector<std::string> command = {"ip", "netns", "exec", network_.clientNamespace()};
        command.insert(command.end(), hostWrapper_.begin(), hostWrapper_.end());
        command.insert(command.end(), {QV_TUNNELD, "--socket", socketPath().string(), "--state", statePath.string(),
                                       "--dns", "resolv-conf", "--resolv-conf", resolvConf().string()});
        command.insert(command.end(), hostOptions_.begin(), hostOptions_.end());
        return command;
    }

    // The host in the client namespace, answering on its socket (after undoing what an earlier
    // host left).
    void startHost(const std::optional<std::filesystem::path>& statePath = std::nullopt) {
        ASSERT_TRUE(host_.start(hostCommand(statePath.value_or(folder_.path() / "host-state" / "state.json")),
                                folder_.path() / "host.log"));
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!socketAnswers(socketPath())) {
            ASSERT_TRUE(host_.running()) << "the host exited:\n" << hostLog();
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the host does not answer:\n" << hostLog();
            std::this_thread::sleep_for(10ms);
        }
    }

    void startPlatform() {
        std::vector<std::string> command = {"ip", "netns", "exec", network_.clientNamespace()};
        command.insert(command.end(), platformWrapper_.begin(), platformWrapper_.end());
        command.insert(command.end(), {QV_PLATFORM_HARNESS, "--settings", (folder_.path() / "settings").string(),
                                       "--tunnel-socket", socketPath().string(), "--choose-file",
                                       (folder_.path() / "server.ovpn").string()});
        ASSERT_TRUE(platform_.startTalking(command, folder_.path() / "platform.log"));
    }

    // The server behind the router is also the DNS server it pushes: plain packets to its
    // address, DNS queries among them, go through the tunnel; only the marked transport goes by
    // the router. The client filters by reverse path strictly, which would drop the server's
    // replies, whose source the tunnel routes, unless the host loosens it.
    void expectOnlyTheTransportOutside(ovpn::testing::Transport transport) {
        ASSERT_TRUE(runChecked({"ip", "netns", "exec", network_.clientNamespace(), "sysctl", "-q", "-w",
                                "net.ipv4.conf.all.rp_filter=1"}));
        const std::string server = network_.serverAddress(IpFamily::v4);
        auto push = pushedRedirect();
        push.push_back("dhcp-option DNS " + server);
        const auto connected = connectWith(push, transport);
        ASSERT_EQ(connected.value("phase", ""), "connected");
        const std::string tunnelAddress = connected.value("tunnelAddress", "");

        EXPECT_NE(ovpn::testing::readFile(resolvConf()).find("nameserver " + server + "\n"), std::string::npos);
        const std::string mark = transportMark();
        ASSERT_FALSE(mark.empty()) << routing();
        const std::string viaRouter = "via " + network_.routerAddress(IpFamily::v4) + " dev " + network_.clientLink();
        EXPECT_TRUE(hasLineStarting(routeTo(server), server, "dev qvpn")) << routeTo(server);
        EXPECT_TRUE(hasLineStarting(routeTo(server, mark), server, viaRouter)) << routeTo(server, mark);
        EXPECT_TRUE(hasLineStarting(routeTo(kBehindServer), kBehindServer, "dev qvpn")) << routeTo(kBehindServer);
        EXPECT_TRUE(inClientNamespace([&] {
            auto toServer = ping(tunnelAddress, server, 5s);
            return toServer ? ping(tunnelAddress, kBehindServer, 5s) : toServer;
        }));
        EXPECT_EQ(status().value("phase", ""), "connected");

        disconnectAndExpectRestored();
    }

    std::string hostLog() const { return ovpn::testing::lastLines(ovpn::testing::readFile(folder_.path() / "host.log"), 30); }

    // One request to the platform layer and its response ({"result": ...} or {"error": ...}).
    nlohmann::json call(const std::string& method, nlohmann::json params = nlohmann::json::object()) {
        const auto sent = platform_.writeLine(nlohmann::json{{"method", method}, {"params", params}}.dump());
        EXPECT_TRUE(sent);
        const auto line = sent ? platform_.readLine(kReplyTimeout) : std::nullopt;
        if (!line) {
            ADD_FAILURE() << "no response to " << method << "; platform log:\n"
                          << ovpn::testing::readFile(folder_.path() / "platform.log") << "host log:\n" << hostLog();
            return nlohmann::json::object();
        }
        auto response = parseJSON(*line);
        if (!response) {
            ADD_FAILURE() << method << " answered with no JSON: " << *line;
            return nlohmann::json::object();
        }
        return *response;
    }

    // An empty object when the snapshot failed, so that the checks on it fail rather than throw.
    nlohmann::json status() {
        auto shown = call("snapshot")["result"]["status"];
        return shown.is_object() ? shown : nlohmann::json::object();
    }

    // The snapshot's status once `done` holds for it; the last one seen when `timeout` passes first.
    nlohmann::json statusWhen(const std::function<bool(const nlohmann::json&)>& done, std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        nlohmann::json seen = status();
        while (!done(seen) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(100ms);
            seen = status();
        }
        return seen;
    }

    static auto inPhase(const char* phase) {
        return [phase](const nlohmann::json& status) { return status.value("phase", "") == phase; };
    }

    // The server pushing `push`, the host and the platform layer, which imports the server's
    // profile and connects to it; the status once connected. The routes before go to routesBefore_.
    nlohmann::json connectWith(std::vector<std::string> push,
                               ovpn::testing::Transport transport = ovpn::testing::Transport::udp) {
        startServer(std::move(push), transport);
        routesBefore_ = routing();
        if (!HasFatalFailure()) startHost();
        if (!HasFatalFailure()) startPlatform();
        if (HasFatalFailure()) return nlohmann::json::object();
        return importAndConnect();
    }

    void importAndStartConnecting() {
        const auto review = call("chooseProfile", {{"source", "file"}});
        const auto stored = call("commitImport", {{"token", review["result"]["token"]}, {"name", "Test server"}});
        EXPECT_TRUE(stored.contains("result")) << stored;
        // The privacy consent is asked first; the alerts of qv-platform accept it.
        EXPECT_EQ(call("connect", {{"profileId", stored["result"]["id"]}}), nlohmann::json({{"result", true}}));
    }

    nlohmann::json importAndConnect() {
        importAndStartConnecting();
        const auto connected = statusWhen(inPhase("connected"), 15s);
        EXPECT_EQ(connected.value("phase", ""), "connected")
            << connected << "\nhost log:\n" << hostLog() << "\nserver log:\n" << ovpn::testing::lastLines(server_->log(), 20);
        return connected;
    }

    // Runs `work` on a thread of its own inside the client namespace.
    ::testing::AssertionResult inClientNamespace(const std::function<::testing::AssertionResult()>& work) {
        ::testing::AssertionResult result = ::testing::AssertionFailure();
        std::thread thread([&] {
            result = network_.enterClientNamespace();
            if (result) result = work();
        });
        thread.join();
        return result;
    }

    // Everything of the client namespace's routing that the host may change.
    std::string routing() const { return testing::namespaceRouting(network_.clientNamespace()); }

    // `ip route get` for a packet to `address`, with the mark `mark` when it is not empty.
    std::string routeTo(const std::string& address, const std::string& mark = "") const {
        std::vector<std::string> command{"ip", "-n", network_.clientNamespace(), "route", "get", address};
        if (!mark.empty()) command.insert(command.end(), {"mark", mark});
        return runCommand(command).output;
    }

    // The name of the tunnel's device in the client namespace; empty when there is none.
    std::string tunnelLink() const {
        auto listed = parseJSON(runCommand({"ip", "-j", "-n", network_.clientNamespace(), "link", "show"}).output);
        if (!listed || !listed->is_array()) return "";
        for (const auto& link : *listed) {
            const std::string name = link.value("ifname", "");
            if (name.rfind(kTunNamePrefix, 0) == 0) return name;
        }
        return "";
    }

    // The mark that the host's rule lets past the tunnel ("0x..."); empty when there is no such rule.
    std::string transportMark() const {
        auto listed = parseJSON(runCommand({"ip", "-j", "-4", "-n", network_.clientNamespace(), "rule", "show"}).output);
        if (!listed || !listed->is_array()) return "";
        for (const auto& rule : *listed) {
            if (rule.contains("not") && rule.contains("fwmark")) return rule.value("fwmark", "");
        }
        return "";
    }

    // Waits until routes and resolv.conf are what they were (the host undoes its changes as the
    // session ends, just after or before it reports the end), then compares.
    void expectRestored() {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while ((routing() != routesBefore_ || ovpn::testing::readFile(resolvConf()) != kOriginalResolvConf) &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(20ms);
        }
        EXPECT_EQ(routing(), routesBefore_);
        EXPECT_EQ(ovpn::testing::readFile(resolvConf()), kOriginalResolvConf);
    }

    void disconnectAndExpectRestored() {
        EXPECT_EQ(call("disconnect"), nlohmann::json({{"result", true}}));
        EXPECT_EQ(statusWhen(inPhase("disconnected"), 12s).value("phase", ""), "disconnected");
        expectRestored();
    }

    // What runs the host and the platform layer inside the client namespace (nothing: as root),
    // and the host's further options.
    std::vector<std::string> hostWrapper_;
    std::vector<std::string> hostOptions_;
    std::vector<std::string> platformWrapper_;
    ovpn::testing::Layout layout_ = ovpn::testing::Layout::routed;
    // The server's keepalive (ping interval, restart time; pushed to the client); none by default.
    std::optional<std::pair<int, int>> keepalive_;
    std::vector<std::string> profileLines_;  // besides those that match the server
    ovpn::testing::TempDir folder_{"tunnel-e2e"};
    ovpn::testing::TestNetwork network_;
    std::optional<ovpn::testing::OpenVPNServer> server_;
    ovpn::testing::ChildProcess host_;
    ovpn::testing::ChildProcess platform_;
    std::string routesBefore_;
};

TEST_F(TunnelEndToEnd, PushedRoutesAndDnsComeAndGoWithTheConnection) {
    const auto connected = connectWith(pushedSplitRoutes());
    ASSERT_EQ(connected.value("phase", ""), "connected");
    const std::string tunnelAddress = connected.value("tunnelAddress", "");
    ASSERT_FALSE(tunnelAddress.empty()) << connected;

    // The counters grow while traffic crosses the tunnel.
    EXPECT_TRUE(inClientNamespace([&] { return ping(tunnelAddress, ovpn::testing::kTunnelServerV4, 5s); }));
    const auto after = statusWhen(
        [&](const nlohmann::json& s) {
            return s.value("bytesIn", 0.0) > connected.value("bytesIn", 0.0) &&
                   s.value("bytesOut", 0.0) > connected.value("bytesOut", 0.0);
        },
        5s);
    EXPECT_GT(after.value("bytesIn", 0.0), connected.value("bytesIn", 0.0)) << after;
    EXPECT_GT(after.value("bytesOut", 0.0), connected.value("bytesOut", 0.0)) << after;

    EXPECT_TRUE(hasLineStarting(routing(), std::string(kPushedNetwork) + " ", "dev qvpn")) << routing();
    const std::string resolv = ovpn::testing::readFile(resolvConf());
    EXPECT_NE(resolv.find(std::string("nameserver ") + kPushedDns + "\n"), std::string::npos) << resolv;
    EXPECT_NE(resolv.find(kPushedDomain), std::string::npos) << resolv;
    EXPECT_EQ(resolv.find("192.168.1.1"), std::string::npos) << "the local resolver stays in use:\n" << resolv;

    disconnectAndExpectRestored();
}

TEST_F(TunnelEndToEnd, UnderRedirectGatewayOnlyTheTransportStaysOutsideTheTunnel) {
    expectOnlyTheTransportOutside(ovpn::testing::Transport::udp);
}

TEST_F(TunnelEndToEnd, UnderRedirectGatewayOnlyTheTcpTransportStaysOutsideTheTunnel) {
    expectOnlyTheTransportOutside(ovpn::testing::Transport::tcp);
}

// A killed host leaves its rules, src_valid_mark and resolv.conf behind, while the TUN device
// goes, and its routes with it. What the tunnel carried stays off the LAN all the same: packets
// to the world and to the tunnel's DNS server are refused until a new host undoes it all.
TEST_F(TunnelEndToEnd, AHostStartedAfterACrashUndoesWhatTheKilledOneLeft) {
    testing::LanWatch lan;
    ASSERT_TRUE(lan.start(network_, {kBehindServer, kPushedDns, kGlobalV6}));
    auto push = pushedSplitRoutes();
    push.push_back("redirect-gateway def1 ipv6");
    ASSERT_EQ(connectWith(push).value("phase", ""), "connected");
    EXPECT_EQ(lan.countsAfterSending(), (std::vector<int>{0, 0, 0})) << "while connected";

    host_.kill();
    EXPECT_NE(routing(), routesBefore_);
    EXPECT_NE(ovpn::testing::readFile(resolvConf()), kOriginalResolvConf);
    EXPECT_EQ(lan.countsAfterSending(), (std::vector<int>{0, 0, 0})) << "after the kill:\n" << routing();

    startHost();
    expectRestored();
    // The machine's own routes take them again, by the LAN: the watch sees what it is to see.
    EXPECT_EQ(lan.countsAfterSending(), (std::vector<int>{1, 1, 1}));
}

// The host confined as its systemd unit confines it (no capability but network administration,
// no new privileges), and the application run by a user of the access group, not by root, whose
// peers the host checks in full: the tunnel, its routes, rules and DNS come and go as they do for
// root's unconfined host.
class ConfinedTunnelHost : public TunnelEndToEnd {
protected:
    static constexpr uid_t kNobody = 65534;
    static constexpr std::uint64_t kNetworkAdministration = std::uint64_t{1} << 12;  // CAP_NET_ADMIN

    void SetUp() override {
        TunnelEndToEnd::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        // The user reaches the host's socket, reads the profile and keeps its settings here.
        std::filesystem::permissions(folder_.path(), std::filesystem::perms(0755));
        std::filesystem::create_directories(folder_.path() / "settings");
        ASSERT_EQ(::chown((folder_.path() / "settings").c_str(), kNobody, kNobody), 0);
        // No system bus: the group decides, as where polkit does not run.
        hostWrapper_ = {"env", "DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + (folder_.path() / "no-bus").string(),
                        "setpriv", "--bounding-set=-all,+net_admin", "--inh-caps=-all", "--no-new-privs"};
        hostOptions_ = {"--group", "nogroup"};
        platformWrapper_ = {"setpriv", "--reuid=nobody", "--regid=nogroup", "--init-groups", "--no-new-privs"};
    }

    // The host's bounding and effective capability sets, from its /proc status (the pid its
    // socket names).
    std::pair<std::uint64_t, std::uint64_t> hostCapabilities() const {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socketPath().c_str(), sizeof address.sun_path - 1);
        ucred credentials{};
        socklen_t length = sizeof credentials;
        const bool known = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                           ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0;
        ::close(fd);
        if (!known) return {~std::uint64_t{0}, ~std::uint64_t{0}};
        std::istringstream lines(ovpn::testing::readFile("/proc/" + std::to_string(credentials.pid) + "/status"));
        std::uint64_t bounding = ~std::uint64_t{0};
        std::uint64_t effective = ~std::uint64_t{0};
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("CapBnd:", 0) == 0) bounding = std::stoull(line.substr(7), nullptr, 16);
            if (line.rfind("CapEff:", 0) == 0) effective = std::stoull(line.substr(7), nullptr, 16);
        }
        return {bounding, effective};
    }
};

TEST_F(ConfinedTunnelHost, AGroupMemberConnectsThroughAHostWithOnlyNetworkAdministration) {
    const auto connected = connectWith(pushedRedirect());
    ASSERT_EQ(connected.value("phase", ""), "connected");
    const auto [bounding, effective] = hostCapabilities();
    EXPECT_EQ(bounding, kNetworkAdministration);
    EXPECT_EQ(effective, kNetworkAdministration);

    const std::string tunnelAddress = connected.value("tunnelAddress", "");
    EXPECT_TRUE(hasLineStarting(routeTo(kBehindServer), kBehindServer, "dev qvpn")) << routeTo(kBehindServer);
    EXPECT_TRUE(inClientNamespace([&] { return ping(tunnelAddress, kBehindServer, 5s); }));
    EXPECT_NE(ovpn::testing::readFile(resolvConf()).find(std::string("nameserver ") + kPushedDns + "\n"),
              std::string::npos);

    disconnectAndExpectRestored();
}

// A redirect of IPv6 into a tunnel that carries no IPv6: the server gives no IPv6 address, or the
// profile blocks IPv6 (block-ipv6, the usual recipe beside an IPv4-only server). That IPv6 is
// refused on the client and never reaches the LAN, IPv4 goes through the tunnel, the LAN stays
// reachable, and the statistics say what is true.
struct RefusedIPv6Case {
    const char* label;
    std::vector<std::string> profileLines;
};

void PrintTo(const RefusedIPv6Case& c, std::ostream* os) { *os << c.label; }

class RefusedIPv6 : public TunnelEndToEnd, public ::testing::WithParamInterface<RefusedIPv6Case> {};

TEST_P(RefusedIPv6, NeverLeavesByTheLan) {
    profileLines_ = GetParam().profileLines;
    testing::LanWatch lan;
    ASSERT_TRUE(lan.start(network_, {kGlobalV6, kOtherGlobalV6}));
    auto push = pushedSplitRoutes();
    push.push_back("redirect-gateway def1 ipv6");
    const auto connected = connectWith(push);
    ASSERT_EQ(connected.value("phase", ""), "connected");
    EXPECT_EQ(connected.value("routeScope", ""), "IPv4 traffic through VPN; IPv6 blocked");
    const std::string tunnelAddress = connected.value("tunnelAddress", "");
    EXPECT_EQ(tunnelAddress.find(':'), std::string::npos) << tunnelAddress;

    for (const char* address : {kGlobalV6, kOtherGlobalV6}) {
        const auto way = runCommand({"ip", "-6", "-n", network_.clientNamespace(), "route", "get", address});
        EXPECT_NE(way.exitCode, 0) << way.output;
        EXPECT_NE(way.output.find("Network is unreachable"), std::string::npos) << way.output;
    }
    const std::string lan6 = network_.routerAddress(IpFamily::v6);
    EXPECT_TRUE(hasLineStarting(routeTo(lan6), lan6, "dev " + network_.clientLink())) << routeTo(lan6);
    EXPECT_EQ(lan.countsAfterSending(), (std::vector<int>{0, 0}));
    EXPECT_TRUE(inClientNamespace([&] { return ping(tunnelAddress, ovpn::testing::kTunnelServerV4, 5s); }));

    disconnectAndExpectRestored();
}

INSTANTIATE_TEST_SUITE_P(
    TunnelEndToEnd, RefusedIPv6,
    ::testing::Values(RefusedIPv6Case{"aServerWithoutIPv6", {"pull-filter ignore \"ifconfig-ipv6\""}},
                      RefusedIPv6Case{"blockIPv6InTheProfile", {"block-ipv6"}}),
    [](const auto& info) { return std::string(info.param.label); });

// The server away for longer than the library tries on its own (ping-restart, kept short here,
// then its connection time), with no change of the network: the host tries again by itself and
// the tunnel is back soon after the server. While it waits the window says so, and the tunnel's
// routes and DNS stay, so that nothing goes outside it.
TEST_F(TunnelEndToEnd, AfterAnOutageLongerThanOneAttemptTheTunnelComesBackByItself) {
    keepalive_ = std::make_pair(1, 3);
    ASSERT_EQ(connectWith(pushedRedirect()).value("phase", ""), "connected");
    const std::string routesConnected = routing();
    const std::string resolvConnected = ovpn::testing::readFile(resolvConf());

    server_->stop();
    ASSERT_TRUE(host_.waitForLog("event PAUSE", 3s + kOneAttempt + 15s));
    // The platform hears of it after the host's log says so.
    EXPECT_EQ(statusWhen(inPhase("reconnecting"), 10s).value("phase", ""), "reconnecting");
    EXPECT_EQ(routing(), routesConnected) << "the tunnel's routes stay while it waits";
    EXPECT_EQ(ovpn::testing::readFile(resolvConf()), resolvConnected) << "and so does its DNS";

    ASSERT_TRUE(server_->start());
    const auto returned = std::chrono::steady_clock::now();
    const auto back = statusWhen(inPhase("connected"), kBackWithin);
    ASSERT_EQ(back.value("phase", ""), "connected") << back << "\nhost log:\n" << hostLog();
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - returned).count();
    std::cout << "the tunnel was back " << seconds << " s after the server's return\n";
    RecordProperty("seconds_after_return", std::to_string(seconds));
    EXPECT_TRUE(inClientNamespace([&] { return ping(back.value("tunnelAddress", ""), kBehindServer, 5s); }));
    EXPECT_TRUE(host_.waitForLog("attempt 1: resuming the session", 0s)) << "the host made the attempt";

    disconnectAndExpectRestored();
}

// The server is away from the start: the first connect runs out of time and the host waits to try
// again, the window showing the tunnel as reconnecting. A Disconnect then ends it at once, and the
// host leaves the machine as it was.
TEST_F(TunnelEndToEnd, ADisconnectWhileTheHostWaitsToTryAgainEndsTheTunnel) {
    startServer(pushedRedirect(), ovpn::testing::Transport::udp);
    if (HasFatalFailure()) return;
    server_->stop();
    routesBefore_ = routing();
    startHost();
    if (!HasFatalFailure()) startPlatform();
    if (HasFatalFailure()) return;
    importAndStartConnecting();
    ASSERT_TRUE(host_.waitForLog("session paused: attempt 1 in 2 s", kOneAttempt + 15s));
    // The platform hears of it after the host's log says so.
    EXPECT_EQ(statusWhen(inPhase("reconnecting"), 10s).value("phase", ""), "reconnecting");

    const auto asked = std::chrono::steady_clock::now();
    disconnectAndExpectRestored();
    std::cout << "disconnected and restored " << std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count()
              << " s after the request\n";
}

// The device deleted under a quiet session: nothing comes from the server that the host would
// write to it, so only its reads can tell. The session ends as a packet failure, instead of staying
// shown as connected with nothing leaving through the tunnel, and the host undoes what it changed.
TEST_F(TunnelEndToEnd, ADeviceDeletedUnderAQuietSessionEndsItWithAPacketError) {
    // The server's kernel solicits routers through its TUN device, and the server hands such
    // multicast on to every client: without it, nothing comes from the server at all.
    ASSERT_TRUE(runChecked({"ip", "netns", "exec", network_.serverNamespace(), "sysctl", "-q", "-w",
                            "net.ipv6.conf.default.router_solicitations=0"}));
    ASSERT_EQ(connectWith(pushedSplitRoutes()).value("phase", ""), "connected");
    const std::string link = tunnelLink();
    ASSERT_FALSE(link.empty()) << runCommand({"ip", "-n", network_.clientNamespace(), "link", "show"}).output;

    ASSERT_TRUE(runChecked({"ip", "-n", network_.clientNamespace(), "link", "del", link}));
    const auto ended = statusWhen(inPhase("error"), 10s);
    EXPECT_EQ(ended.value("phase", ""), "error") << ended << "\nhost log:\n" << hostLog();
    EXPECT_EQ(ended.value("message", ""), "Connection ended (PACKET_IO_ERROR).") << ended;
    expectRestored();
}

// The server on the client's own link pushes a route to its own address: the transport once
// followed it into the tunnel it carries, and nothing reached the server any more.
class TunnelToAnOnLinkServer : public TunnelEndToEnd {
protected:
    TunnelToAnOnLinkServer() { layout_ = ovpn::testing::Layout::direct; }
};

TEST_F(TunnelToAnOnLinkServer, ARouteCoveringTheServerLeavesItsTransportOutside) {
    const std::string server = network_.serverAddress(IpFamily::v4);
    const auto connected = connectWith({"route " + server + " 255.255.255.255"});
    ASSERT_EQ(connected.value("phase", ""), "connected");
    const std::string tunnelAddress = connected.value("tunnelAddress", "");

    EXPECT_TRUE(hasLineStarting(routeTo(server, transportMark()), server, "dev " + network_.clientLink()))
        << routeTo(server, transportMark());
    EXPECT_TRUE(inClientNamespace([&] { return ping(tunnelAddress, ovpn::testing::kTunnelServerV4, 5s); }));
    EXPECT_EQ(status().value("phase", ""), "connected");

    disconnectAndExpectRestored();
}

// What a state file that is not the host's own would make it do: put `resolv.conf`'s content of
// another user's choosing into a file of root's (`victim`), and delete an unrelated link.
class HostStateTrust : public TunnelEndToEnd {
protected:
    static constexpr const char* kVictimText = "# root's own file\n";
    static constexpr const char* kLink = "qvpn7";
    static constexpr uid_t kNobody = 65534;

    void SetUp() override {
        TunnelEndToEnd::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        restoreVictims();
    }

    // The victim file and the unrelated link as they were (a failing case may have changed them).
    void restoreVictims() {
        ASSERT_TRUE(ovpn::testing::writeFile(victim(), kVictimText));
        if (runCommand({"ip", "-n", network_.clientNamespace(), "link", "show", kLink}).exitCode != 0) {
            ASSERT_TRUE(runChecked({"ip", "-n", network_.clientNamespace(), "link", "add", kLink, "type", "veth", "peer",
                                    "name", "qvpeer7"}));
        }
        const std::string index = runCommand({"ip", "netns", "exec", network_.clientNamespace(), "cat",
                                              std::string("/sys/class/net/") + kLink + "/ifindex"}).output;
        linkIndex_ = std::stoi(index);
    }

    std::filesystem::path victim() const { return folder_.path() / "victim.conf"; }

    // A record in the host's own format naming the link (at `index`) and, when given, a resolv.conf.
    std::string record(int index, const std::optional<std::filesystem::path>& resolv) const {
        nlohmann::json document = {{"version", 1}, {"tunnel", kLink}, {"tunnelIndex", index}, {"routes", nlohmann::json::array()}};
        // "nameserver 6.6.6.6\n", hex-encoded as the host keeps resolv.conf's bytes.
        if (resolv) document["resolvConf"] = {{"path", resolv->string()}, {"existed", true},
                                             {"original", "6e616d6573657276657220362e362e362e360a"}, {"linkTarget", ""}};
        return document.dump();
    }

    // Makes `folder` (if missing) and a state file in it, with their owners and modes.
    void plant(const std::filesystem::path& folder, uid_t folderOwner, mode_t folderMode, const std::string& text,
               uid_t fileOwner, mode_t fileMode) {
        std::filesystem::create_directories(folder);
        ASSERT_EQ(::chown(folder.c_str(), folderOwner, folderOwner), 0);
        ASSERT_EQ(::chmod(folder.c_str(), folderMode), 0);
        ASSERT_TRUE(ovpn::testing::writeFile(folder / "state.json", text));
        ASSERT_EQ(::chown((folder / "state.json").c_str(), fileOwner, fileOwner), 0);
        ASSERT_EQ(::chmod((folder / "state.json").c_str(), fileMode), 0);
    }

    // The host run until it exits; one that accepted its state would serve on, and is ended. A
    // refusal comes at once, but a sanitized host on a busy machine can take seconds to start.
    ovpn::testing::CommandResult runHostUntilExit(const std::filesystem::path& statePath) const {
        std::vector<std::string> command = {"timeout", "30"};
        for (std::string& part : hostCommand(statePath)) command.push_back(std::move(part));
        return runCommand(command);
    }

    void expectUntouched(const std::string& context) const {
        EXPECT_EQ(ovpn::testing::readFile(victim()), kVictimText) << context;
        EXPECT_EQ(runCommand({"ip", "-n", network_.clientNamespace(), "link", "show", kLink}).exitCode, 0)
            << context << ": the unrelated link was deleted";
    }

    int linkIndex_ = 0;
};

TEST_F(HostStateTrust, StateThatAnotherUserCouldHaveWrittenIsRefused) {
    struct Case {
        const char* name;
        uid_t folderOwner;
        mode_t folderMode;
        uid_t fileOwner;
        mode_t fileMode;
    };
    const std::vector<Case> cases = {
        {"a folder of another user", kNobody, 0755, kNobody, 0600},
        {"a folder every user can write", 0, 01777, 0, 0600},
        {"a folder its group can write", 0, 0770, 0, 0600},
        {"a file of another user", 0, 0700, kNobody, 0600},
        {"a file every user can write", 0, 0700, 0, 0666},
    };
    int number = 0;
    for (const Case& c : cases) {
        restoreVictims();
        const auto folder = folder_.path() / ("planted-" + std::to_string(++number));
        plant(folder, c.folderOwner, c.folderMode, record(linkIndex_, victim()), c.fileOwner, c.fileMode);
        if (HasFatalFailure()) return;
        const auto run = runHostUntilExit(folder / "state.json");
        EXPECT_EQ(run.exitCode, 1) << c.name << ":\n" << run.output;
        EXPECT_NE(run.output.find(folder.string()), std::string::npos) << c.name << ": the refusal names no path:\n" << run.output;
        expectUntouched(c.name);
    }
    // A link in the state's place, to a file of the other user.
    restoreVictims();
    const auto linked = folder_.path() / "linked";
    plant(folder_.path() / "planted-by-nobody", kNobody, 0755, record(linkIndex_, victim()), kNobody, 0600);
    std::filesystem::create_directories(linked);
    std::filesystem::create_symlink(folder_.path() / "planted-by-nobody" / "state.json", linked / "state.json");
    const auto run = runHostUntilExit(linked / "state.json");
    EXPECT_EQ(run.exitCode, 1) << run.output;
    expectUntouched("a link to another user's file");
}

TEST_F(HostStateTrust, TheHostUndoesOnlyWhatItCanTellIsItsOwn) {
    // Its own record, naming a link whose index is not the one it recorded: a link of that name now
    // is someone else's.
    const auto own = folder_.path() / "own";
    plant(own, 0, 0700, record(linkIndex_ + 1000, std::nullopt), 0, 0600);
    startHost(own / "state.json");
    host_.stop();
    expectUntouched("a link of the recorded name with another index");

    // A resolv.conf other than the one this host is given stays as it is.
    restoreVictims();
    plant(own, 0, 0700, record(linkIndex_ + 1000, victim()), 0, 0600);
    const auto run = runHostUntilExit(own / "state.json");
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_NE(run.output.find(victim().string()), std::string::npos) << run.output;
    expectUntouched("a resolv.conf the host is not given");
}

}  // namespace
}  // namespace quorvi::tunnel
