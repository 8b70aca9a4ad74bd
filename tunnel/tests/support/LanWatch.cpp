/*
 * Counts packets reaching the router of a routed test network with an nftables table in the
 * router's namespace. start() creates the table and a prerouting chain at priority -300, then adds
 * one counting rule per destination plus one for the router's IPv4 address. counts() parses the
 * `nft list table` output to read those counters back. countsAfterSending() notes the router's
 * count, sends datagrams from a thread in the client namespace, and polls until the router's
 * counter rises or five seconds pass. start() must run first, since the other two use the
 * namespace, router address and destinations it stores.
 */
#include "tunnel/tests/support/LanWatch.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <sstream>
#include <thread>

#include "ovpn/tests/support/ChildProcess.h"

namespace quorvi::tunnel::testing {
namespace {

using namespace std::chrono_literals;
using ovpn::testing::runChecked;
using ovpn::testing::runCommand;

constexpr const char* kTable = "qvlanwatch";
constexpr std::uint16_t kDnsPort = 53;
constexpr std::uint16_t kDiscardPort = 9;

// Any colon is taken to mean an IPv6 address. Dotted IPv4 text has none.
bool isIpv6(const std::string& address) { return address.find(':') != std::string::npos; }

// One datagram to `port` of `address`; whatever the kernel answers.
void sendOne(const std::string& address, std::uint16_t port) {
    // Failures are not reported: a socket that cannot be made, or a datagram the client's routes
    // refuse, just means nothing is sent.
    const bool v6 = isIpv6(address);
    const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    sockaddr_storage to{};
    socklen_t length = 0;
    if (v6) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&to);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        ::inet_pton(AF_INET6, address.c_str(), &in6->sin6_addr);
        length = sizeof *in6;
    } else {
        auto* in4 = reinterpret_cast<sockaddr_in*>(&to);
        in4->sin_family = AF_INET;
        in4->sin_port = htons(port);
        ::inet_pton(AF_INET, address.c_str(), &in4->sin_addr);
        length = sizeof *in4;
    }
    // The payload is the five bytes "probe". The send result is discarded, so an unreachable
    // destination does not fail the test.
    [[maybe_unused]] const auto sent = ::sendto(fd, "probe", 5, 0, reinterpret_cast<sockaddr*>(&to), length);
    ::close(fd);
}

}  // namespace

::testing::AssertionResult LanWatch::start(const ovpn::testing::TestNetwork& network,
                                           std::vector<std::string> destinations) {
    network_ = &network;
    namespace_ = network.routerNamespace();
    router_ = network.routerAddress(ovpn::testing::IpFamily::v4);
    destinations_ = std::move(destinations);
    // An empty router namespace means a layout without a router.
    if (namespace_.empty()) return ::testing::AssertionFailure() << "the LAN watch needs the routed layout";
    // Every nft call runs inside the router's namespace.
    const std::vector<std::string> nft = {"ip", "netns", "exec", namespace_, "nft"};
    const auto run = [&](std::vector<std::string> arguments) {
        std::vector<std::string> command = nft;
        command.insert(command.end(), arguments.begin(), arguments.end());
        return runChecked(command);
    };
    // Each step stops at the first failing command and returns its result.
    if (auto done = run({"add", "table", "inet", kTable}); !done) return done;
    // Priority -300 runs the chain ahead of the conntrack and NAT hooks of prerouting, so packets
    // are counted as they arrive.
    if (auto done = run({"add", "chain", "inet", kTable, "seen", "{ type filter hook prerouting priority -300; }"}); !done) {
        return done;
    }
    std::vector<std::string> watched = destinations_;
    // The router is watched last, so counts().back() is always its counter.
    watched.push_back(router_);
    for (const std::string& address : watched) {
        // A rule with only "counter" counts matching packets and lets them go on.
        if (auto done = run({"add", "rule", "inet", kTable, "seen", isIpv6(address) ? "ip6" : "ip", "daddr", address, "counter"});
            !done) {
            return done;
        }
    }
    return ::testing::AssertionSuccess();
}

// Each rule reads "ip daddr 10.99.0.1 counter packets 3 bytes 99"; -1 for a destination not found.
std::vector<int> LanWatch::counts() const {
    // Only the output is used. If the listing fails, every address ends up as -1.
    const std::string listed = runCommand({"ip", "netns", "exec", namespace_, "nft", "list", "table", "inet", kTable}).output;
    std::vector<int> found;
    std::vector<std::string> watched = destinations_;
    watched.push_back(router_);
    for (const std::string& address : watched) {
        int packets = -1;
        // The whole listing is scanned again for each address, and the last matching line wins.
        std::istringstream lines(listed);
        for (std::string line; std::getline(lines, line);) {
            std::istringstream words(line);
            std::string family, daddr, value, counter, label;
            int count = 0;
            if (words >> family >> daddr >> value >> counter >> label >> count && daddr == "daddr" && value == address) {
                packets = count;
            }
        }
        found.push_back(packets);
    }
    return found;
}

std::vector<int> LanWatch::countsAfterSending() {
    // The router's count before anything is sent; the wait below compares against it.
    const int routerBefore = counts().back();
    // Sending runs on its own thread, joined at once, so entering the client namespace stays
    // confined to that thread.
    std::thread sender([&] {
        // If the namespace cannot be entered, nothing is sent and the wait below runs to its
        // deadline.
        if (!network_->enterClientNamespace()) return;
        for (const std::string& address : destinations_) sendOne(address, kDnsPort);
        // Not to its DNS port, where a test may have a server.
        sendOne(router_, kDiscardPort);
    });
    sender.join();
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    std::vector<int> seen = counts();
    // Rereads every 10 ms. If the router's rule is never found, the counter stays -1 and the loop
    // runs to the deadline.
    while (seen.back() <= routerBefore && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
        seen = counts();
    }
    EXPECT_GT(seen.back(), routerBefore) << "the datagram to the router never reached it";
    // Drops the router's entry, so the result lines up index by index with the destinations.
    seen.pop_back();
    return seen;
}

}  // namespace quorvi::tunnel::testing
