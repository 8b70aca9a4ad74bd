/*
 * Checks the test harness itself. Every server set-up must accept the baseline OpenVPN client
 * using the profile built from that server, and the run's namespaces must be gone afterwards. A
 * TUN relay in the client namespace shows that pingThroughTunnel gets its echo replies from that
 * namespace's kernel. A table fixes when namespace tests run, skip or fail.
 */
#include "ovpn/tests/support/Harness.h"

#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstring>
#include <future>
#include <thread>

#include "ovpn/PacketFraming.h"

#include "ovpn/tests/support/LeftoverSweep.h"

namespace ovpn::testing {
namespace {

// One parameter of the suite: the name used as the test's label and the server options it starts
// with.
struct SetUp {
    const char* name;
    ServerOptions options;
};

// Collects the lines of `ip netns list` that contain the run's prefix, each ending in a newline,
// so "" means this run left no namespace. Each search restarts at at + 1 to find the next
// occurrence. When no newline follows, find gives npos and substr takes the rest of the output.
std::string namespacesOfThisRun() {
    const std::string listed = runCommand({"ip", "netns", "list"}).output;
    std::string ours;
    for (std::size_t at = listed.find(runPrefix()); at != std::string::npos; at = listed.find(runPrefix(), at + 1)) {
        ours += listed.substr(at, listed.find('\n', at) - at) + "\n";
    }
    return ours;
}

// Makes gtest print a parameter as its name instead of its bytes.
void PrintTo(const SetUp& setUp, std::ostream* out) { *out << setUp.name; }

class HarnessAgreesWithOpenVPN : public ::testing::TestWithParam<SetUp> {};

TEST_P(HarnessAgreesWithOpenVPN, TheBaselineClientConnectsWithTheBuiltProfileAndNothingIsLeft) {
    QV_REQUIRE_NAMESPACES();
    {
        TestNetwork network;
        ASSERT_TRUE(network.create());
        OpenVPNServer server(network, GetParam().options);
        ASSERT_TRUE(server.start());
        const ClientProfile profile = ClientProfile::forServer(server);
        std::optional<UserPassword> credentials;
        // When the server accepts a username and password, the client is given the same pair.
        if (const auto& accepted = GetParam().options.credentials) {
            credentials = UserPassword{accepted->username, accepted->password};
        }
        BaselineClient client(network, profile.text(), credentials);
        ASSERT_TRUE(client.connect());
    }
    EXPECT_EQ(namespacesOfThisRun(), "");
}

// Applies one change to the default options. A plain function pointer is enough because none of
// the lambdas capture anything.
ServerOptions with(void (*change)(ServerOptions&)) {
    ServerOptions options;
    change(options);
    return options;
}

// "Udp" keeps every default. Each of the last two entries sets many options together in a single
// connection.
const SetUp kSetUps[] = {
    {"Udp", {}},
    {"Tcp", with([](ServerOptions& o) { o.transport = Transport::tcp; })},
    {"Ipv6", with([](ServerOptions& o) { o.family = IpFamily::v6; })},
    {"TlsCryptV2", with([](ServerOptions& o) { o.protection = ControlProtection::tlsCryptV2; })},
    {"PasswordOnlyWithTlsAuth", with([](ServerOptions& o) {
         o.protection = ControlProtection::tlsAuth;
         o.auth = "SHA256";
         o.credentials = AcceptedCredentials{"alice", "correct horse", {}};
         // With no client certificate required, the username and password are the client's only
         // credentials.
         o.requireClientCertificate = false;
     })},
    {"TcpOverIpv6WithTheRestOfTheOptions", with([](ServerOptions& o) {
         o.transport = Transport::tcp;
         o.family = IpFamily::v6;
         o.protection = ControlProtection::tlsCrypt;
         o.dataCiphers = "AES-256-CBC";
         o.dataCiphersFallback = "AES-256-CBC";
         o.auth = "SHA256";
         o.tlsVersion = TlsVersionLimit::min13;
         o.topology = Topology::net30;
         o.push = {"route 10.9.0.0 255.255.255.0", "dhcp-option DNS 10.8.0.1"};
         o.credentials = AcceptedCredentials{"bob", "pass word", {}};
         o.authGenToken = true;
         o.renegSec = 20;
         o.extraConfig = {"hand-window 10"};
         o.keepalive = {{2, 10}};
     })},
    {"UdpWithTls12AndExitNotify", with([](ServerOptions& o) {
         o.protection = ControlProtection::tlsAuth;
         o.tlsVersion = TlsVersionLimit::max12;
         o.ping = 1;
         o.pingRestart = 5;
         o.explicitExitNotify = true;
     })},
};

// Labels each instance with its set-up's name, for example Tcp.
INSTANTIATE_TEST_SUITE_P(SetUps, HarnessAgreesWithOpenVPN,
                         ::testing::ValuesIn(kSetUps),
                         [](const auto& info) { return std::string(info.param.name); });

// Stands in for our client: a TUN device in the client namespace, whose packets it passes to and
// from the test's end of a framed socket pair, so that the namespace's kernel answers the pings.
class TunRelay {
public:
    // The socket pair is of datagrams, so each send carries exactly one packet. The thread enters
    // the client namespace so that the TUN device is made there. The constructor blocks on the
    // future until the thread reports the device or a failure; on success the thread goes on
    // relaying in pass.
    explicit TunRelay(const TestNetwork& network) {
        ::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, ends_);
        std::promise<::testing::AssertionResult> opened;
        auto result = opened.get_future();
        // The lambda refers to the constructor's local promise. It touches the promise only up to
        // set_value, and the constructor does not return before get() does.
        thread_ = std::thread([this, &network, &opened] {
            ::testing::AssertionResult entered = network.enterClientNamespace();
            // Every failing path sets the promise and returns before pass, so get() never hangs
            // and the destructor's join returns at once.
            if (!entered) return opened.set_value(entered);
            tun_ = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
            ifreq request{};
            request.ifr_flags = IFF_TUN | IFF_NO_PI;
            // Copying at most IFNAMSIZ - 1 bytes leaves the zeroed last byte as the terminator.
            std::strncpy(request.ifr_name, kDevice, IFNAMSIZ - 1);
            if (tun_ < 0 || ::ioctl(tun_, TUNSETIFF, &request) != 0) {
                return opened.set_value(::testing::AssertionFailure() << "no TUN device: " << std::strerror(errno));
            }
            opened.set_value(::testing::AssertionSuccess());
            pass();
        });
        ready_ = result.get();
    }
    // Setting done_ ends the loop within one 50 ms poll timeout. The descriptors are closed only
    // after join, so the thread never uses one that is already closed.
    ~TunRelay() {
        done_ = true;
        thread_.join();
        for (int fd : {ends_[0], ends_[1], tun_}) ::close(fd);
    }
    static constexpr const char* kDevice = "tun0";
    const ::testing::AssertionResult& ready() const { return ready_; }
    int testEnd() const { return ends_[0]; }

private:
    // From TUN to socket, the packet is read after a header-sized gap, and a header chosen by the
    // IP version is written in front of it. From socket to TUN, the header is stripped again.
    void pass() {
        std::array<std::uint8_t, 65536> buffer;
        while (!done_) {
            pollfd fds[] = {{tun_, POLLIN, 0}, {ends_[1], POLLIN, 0}};
            // On a timeout or an error the loop goes round again and rechecks done_.
            if (::poll(fds, 2, 50) <= 0) continue;
            if (fds[0].revents & POLLIN) {
                const ssize_t got = ::read(tun_, buffer.data() + kPacketHeaderSize, buffer.size() - kPacketHeaderSize);
                if (got <= 0) continue;
                // The version is the first byte's high nibble. For example, 0x45 >> 4 is 4, which
                // gives IPv4; any other value is labelled IPv6.
                const auto header = packetHeader(buffer[kPacketHeaderSize] >> 4 == 4 ? kPacketFamilyIPv4 : kPacketFamilyIPv6);
                std::memcpy(buffer.data(), header.data(), header.size());
                ::send(ends_[1], buffer.data(), kPacketHeaderSize + static_cast<std::size_t>(got), 0);
            }
            if (fds[1].revents & POLLIN) {
                const ssize_t got = ::recv(ends_[1], buffer.data(), buffer.size(), 0);
                // A datagram no longer than the header carries no packet and is dropped.
                if (got > static_cast<ssize_t>(kPacketHeaderSize)) {
                    (void)!::write(tun_, buffer.data() + kPacketHeaderSize, static_cast<std::size_t>(got) - kPacketHeaderSize);
                }
            }
        }
    }

    // ends_[0] is the test's end and ends_[1] is the relay thread's end.
    int ends_[2] = {-1, -1};
    int tun_ = -1;
    std::atomic<bool> done_{false};
    std::thread thread_;
    ::testing::AssertionResult ready_ = ::testing::AssertionFailure();
};

// The addresses go on the relay's TUN device inside the client namespace. Echo requests from .2 to
// .1 are answered by that namespace's kernel and come back through the relay. nodad skips
// duplicate address detection so the IPv6 address can be used at once. An address nobody owns gets
// no reply within 300 ms.
TEST(PingThroughTunnel, TheClientNamespacesKernelAnswersTheEchoRequests) {
    QV_REQUIRE_NAMESPACES();
    TestNetwork network;
    ASSERT_TRUE(network.create());
    TunRelay relay(network);
    ASSERT_TRUE(relay.ready());
    const std::string& ns = network.clientNamespace();
    ASSERT_TRUE(runChecked({"ip", "-n", ns, "address", "add", "10.77.0.1/24", "dev", TunRelay::kDevice}));
    ASSERT_TRUE(runChecked({"ip", "-n", ns, "address", "add", "fd7b::1/64", "dev", TunRelay::kDevice, "nodad"}));
    ASSERT_TRUE(runChecked({"ip", "-n", ns, "link", "set", TunRelay::kDevice, "up"}));

    EXPECT_TRUE(pingThroughTunnel(relay.testEnd(), IpFamily::v4, "10.77.0.2", "10.77.0.1"));
    EXPECT_TRUE(pingThroughTunnel(relay.testEnd(), IpFamily::v6, "fd7b::2", "fd7b::1"));
    EXPECT_FALSE(pingThroughTunnel(relay.testEnd(), IpFamily::v4, "10.77.0.2", "10.77.0.9",
                                   std::chrono::milliseconds(300)))
        << "nobody answers for an address the namespace does not have";
}

// In this table an empty reason always runs. With a reason, only CI equal to "true" turns a skip
// into a failure; CI unset, "false" or "" all skip.
TEST(NamespaceVerdict, SkipsWithoutNamespacesUnlessCiRequiresThem) {
    struct Case {
        std::string reason;
        const char* ci;
        Verdict verdict;
    };
    const Case cases[] = {
        {"", nullptr, Verdict::run},
        {"", "true", Verdict::run},
        {"needs root", nullptr, Verdict::skip},
        {"needs root", "false", Verdict::skip},
        {"needs root", "", Verdict::skip},
        {"needs root", "true", Verdict::fail},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(namespaceVerdict(c.reason, c.ci), c.verdict) << c.reason << " CI=" << (c.ci ? c.ci : "(unset)");
    }
}

}  // namespace
}  // namespace ovpn::testing
