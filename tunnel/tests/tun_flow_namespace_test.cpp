// The TUN packet flow against real devices and a real TCP stack: one device in each of two
// namespaces of the test's own, a relay that hands every packet one flow reads to the other flow
// (as the engine and a server would), and a bulk TCP transfer each way between sockets of the
// two namespaces across them. A relay reads its flow through readPackets, or waits for the flow's
// descriptor itself and takes the ready packets, as the engine does on a session's loop. With
// segmentation offload the kernel hands the flow super-segments and takes joined ones; what
// crosses the relay must still be packets of the tunnel's MTU.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <random>
#include <thread>

#include "ovpn/PacketFraming.h"
#include "ovpn/tests/support/ChildProcess.h"
#include "ovpn/tests/support/NamespaceAvailability.h"
#include "ovpn/tests/support/TestNetwork.h"
#include "tunnel/provider/TunPacketFlow.h"

namespace quorvi::tunnel {
namespace {

using ovpn::testing::IpFamily;
using ovpn::testing::runChecked;

constexpr std::uint32_t kMtu = 1400;
constexpr std::size_t kTransfer = 4 << 20;

// Runs `work` on a thread of its own inside the namespace `name`, and waits for it.
void inNamespace(const std::string& name, const std::function<void()>& work) {
    std::thread thread([&] {
        const int namespaceFd = ::open(("/var/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(namespaceFd, 0) << name;
        const int entered = ::setns(namespaceFd, CLONE_NEWNET);
        ::close(namespaceFd);
        ASSERT_EQ(entered, 0) << name;
        work();
    });
    thread.join();
}

// One end: a TUN device in a namespace, up with the tunnel's MTU and an address of each family.
struct End {
    std::string space;
    std::string link;
    bool offload = false;
    std::unique_ptr<TunPacketFlow> flow;
};

::testing::AssertionResult openEnd(End& end, const std::string& space, unsigned offloads, int host) {
    end.space = space;
    std::optional<Failure> failure;
    inNamespace(space, [&] {
        auto device = openTunDevice(offloads);
        if (!device) {
            failure = device.failure();
            return;
        }
        end.link = device->name;
        end.offload = device->segmentationOffload;
        end.flow = std::make_unique<TunPacketFlow>(std::move(device->descriptor), device->segmentationOffload);
    });
    if (!end.flow) return ::testing::AssertionFailure() << "no device: " << (failure ? failure->description : "");
    end.flow->setMtu(kMtu);
    const std::string number = std::to_string(host);
    for (const std::vector<std::string>& command : std::vector<std::vector<std::string>>{
             {"ip", "-n", space, "link", "set", "dev", end.link, "up", "mtu", std::to_string(kMtu)},
             {"ip", "-n", space, "address", "add", "10.66.0." + number + "/24", "dev", end.link},
             {"ip", "-n", space, "address", "add", "fd66::" + number + "/64", "dev", end.link, "nodad"}}) {
        if (auto done = runChecked(command); !done) return done;
    }
    return ::testing::AssertionSuccess();
}

// Hands every packet `from` reads to `to`, noting the longest and whether `to` refused any;
// `polled`: waits for `from`'s descriptor on a thread of the relay's own and takes what is ready.
class Relay {
public:
    Relay(TunPacketFlow& from, TunPacketFlow& to, bool polled) : from_(from), to_(to) {
        if (!polled) {
            arm();
            return;
        }
        // A copy of the flow's descriptor, as the engine waits for: closing the flow (whose
        // descriptor the flow then changes) leaves what this thread waits for alone.
        poller_ = std::thread([this, readable = UniqueFd(::fcntl(from_.readableDescriptor(), F_DUPFD_CLOEXEC, 0))] {
            // Each batch's buffers carry the next one.
            std::vector<Packet> spare;
            for (;;) {
                std::array<pollfd, 2> watched{{{readable.get(), POLLIN, 0}, {stop_.get(), POLLIN, 0}}};
                if (::poll(watched.data(), watched.size(), -1) < 0 && errno != EINTR) return;
                if (watched[1].revents != 0) return;
                std::vector<Packet> packets;
                std::vector<std::uint32_t> protocols;
                const Result<bool> open = from_.readReadyPackets(packets, protocols, spare);
                if (!packets.empty()) hand(packets, protocols);
                if (!open || !*open) return;
                spare = std::move(packets);
            }
        });
    }

    ~Relay() {
        if (!poller_.joinable()) return;
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(stop_.get(), &one, sizeof one);
        poller_.join();
    }

    std::size_t longest() const { return longest_; }
    bool refused() const { return refused_; }
    bool wrongProtocol() const { return wrongProtocol_; }

private:
    void arm() {
        from_.readPackets([this](std::vector<Packet> packets, std::vector<std::uint32_t> protocols,
                                 std::optional<Failure> failure) {
            if (failure) return;
            hand(packets, protocols);
            arm();
        });
    }

    void hand(const std::vector<Packet>& packets, const std::vector<std::uint32_t>& protocols) {
        for (std::size_t i = 0; i < packets.size(); ++i) {
            longest_ = std::max(longest_.load(), packets[i].size());
            const std::uint32_t expected = packets[i][0] >> 4 == 6 ? ovpn::kPacketFamilyIPv6 : ovpn::kPacketFamilyIPv4;
            if (protocols[i] != expected) wrongProtocol_ = true;
        }
        if (!to_.writePackets(packets, protocols)) refused_ = true;
    }

    TunPacketFlow& from_;
    TunPacketFlow& to_;
    std::atomic<std::size_t> longest_ = 0;
    std::atomic<bool> refused_ = false;
    std::atomic<bool> wrongProtocol_ = false;
    UniqueFd stop_{::eventfd(0, EFD_CLOEXEC)};
    std::thread poller_;
};

// A TCP socket made in the namespace `space` (the socket stays there wherever it is used), with
// bounded waits so that a broken path fails the test instead of stopping it.
int tcpSocketIn(const std::string& space, int family) {
    int made = -1;
    inNamespace(space, [&] { made = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0); });
    const timeval limit{30, 0};
    ::setsockopt(made, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(made, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    return made;
}

sockaddr_storage addressOf(IpFamily family, int host, std::uint16_t port) {
    sockaddr_storage storage{};
    if (family == IpFamily::v4) {
        auto* address = reinterpret_cast<sockaddr_in*>(&storage);
        address->sin_family = AF_INET;
        address->sin_port = htons(port);
        ::inet_pton(AF_INET, ("10.66.0." + std::to_string(host)).c_str(), &address->sin_addr);
    } else {
        auto* address = reinterpret_cast<sockaddr_in6*>(&storage);
        address->sin6_family = AF_INET6;
        address->sin6_port = htons(port);
        ::inet_pton(AF_INET6, ("fd66::" + std::to_string(host)).c_str(), &address->sin6_addr);
    }
    return storage;
}

// Sends `data` on `socket` and ends its side of the stream; false when a send failed.
bool sendAll(int socket, const std::vector<std::uint8_t>& data) {
    for (std::size_t sent = 0; sent < data.size();) {
        const ssize_t done = ::send(socket, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (done <= 0) return false;
        sent += static_cast<std::size_t>(done);
    }
    return ::shutdown(socket, SHUT_WR) == 0;
}

// Everything `socket` receives until the peer ends its side (or a wait runs out).
std::vector<std::uint8_t> receiveAll(int socket) {
    std::vector<std::uint8_t> received;
    std::vector<std::uint8_t> chunk(1 << 16);
    for (;;) {
        const ssize_t done = ::recv(socket, chunk.data(), chunk.size(), 0);
        if (done <= 0) return received;
        received.insert(received.end(), chunk.begin(), chunk.begin() + done);
    }
}

// `data` sent from `from` to `to` while `to` receives it; what arrived.
std::vector<std::uint8_t> transfer(int from, int to, const std::vector<std::uint8_t>& data) {
    bool sent = false;
    std::thread sender([&] { sent = sendAll(from, data); });
    auto received = receiveAll(to);
    sender.join();
    EXPECT_TRUE(sent);
    return received;
}

// Stops both ends' readers when a case ends, before its relays go, however it ends.
struct ClosedOnExit {
    End& one;
    End& other;
    ~ClosedOnExit() {
        one.flow->close();
        other.flow->close();
    }
};

class TunFlowInNamespaces : public ::testing::Test {
protected:
    void SetUp() override {
        QV_REQUIRE_NAMESPACES();
        ASSERT_TRUE(network_.create());
    }

    ovpn::testing::TestNetwork network_;
};

TEST_F(TunFlowInNamespaces, BulkTcpCrossesTheDevicesByteExactInPacketsOfTheMtu) {
    // An offload no kernel knows, which makes the kernel refuse the whole request.
    constexpr unsigned kRefused = kTcpSegmentationOffload | 1u << 31;
    struct Case {
        const char* name;
        IpFamily family;
        unsigned near;
        unsigned far;
        bool nearOffload;  // what the near device ends up with (the far one gets what it asks)
        bool nearPolled;   // the near flow is read when its descriptor is readable
    };
    const Case cases[] = {
        {"IPv4, offload at both ends", IpFamily::v4, kTcpSegmentationOffload, kTcpSegmentationOffload, true, false},
        {"IPv6, offload at both ends", IpFamily::v6, kTcpSegmentationOffload, kTcpSegmentationOffload, true, false},
        {"IPv4, a plain device at one end", IpFamily::v4, 0, kTcpSegmentationOffload, false, false},
        {"IPv6, a plain device at one end", IpFamily::v6, kTcpSegmentationOffload, 0, true, false},
        {"IPv4, offload refused at one end", IpFamily::v4, kRefused, kTcpSegmentationOffload, false, false},
        {"IPv4, offload, read when readable", IpFamily::v4, kTcpSegmentationOffload, kTcpSegmentationOffload, true, true},
        {"IPv6, a plain device read when readable", IpFamily::v6, 0, kTcpSegmentationOffload, false, true},
    };
    std::mt19937 random(11);
    std::vector<std::uint8_t> outbound(kTransfer), inbound(kTransfer);
    for (auto& byte : outbound) byte = static_cast<std::uint8_t>(random());
    for (auto& byte : inbound) byte = static_cast<std::uint8_t>(random());

    // A port of each case's own: the connection of one case may linger after it.
    std::uint16_t port = 5000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++port;
        End near, far;
        ASSERT_TRUE(openEnd(near, network_.clientNamespace(), c.near, 1));
        ASSERT_TRUE(openEnd(far, network_.serverNamespace(), c.far, 2));
        // This kernel offers the offload; a device without it here would hide the path under test.
        EXPECT_EQ(near.offload, c.nearOffload);
        EXPECT_EQ(far.offload, c.far != 0);
        {
            Relay outward(*near.flow, *far.flow, c.nearPolled);
            Relay inward(*far.flow, *near.flow, false);
            const ClosedOnExit closed{near, far};

            const int domain = c.family == IpFamily::v4 ? AF_INET : AF_INET6;
            const int listener = tcpSocketIn(far.space, domain);
            const int client = tcpSocketIn(near.space, domain);
            ASSERT_GE(listener, 0);
            ASSERT_GE(client, 0);
            const sockaddr_storage farAddress = addressOf(c.family, 2, port);
            const socklen_t length = c.family == IpFamily::v4 ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
            ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&farAddress), length), 0) << std::strerror(errno);
            ASSERT_EQ(::listen(listener, 1), 0);
            ASSERT_EQ(::connect(client, reinterpret_cast<const sockaddr*>(&farAddress), length), 0) << std::strerror(errno);
            const int server = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            ASSERT_GE(server, 0) << std::strerror(errno);

            EXPECT_TRUE(transfer(client, server, outbound) == outbound) << "the upload arrived altered";
            EXPECT_TRUE(transfer(server, client, inbound) == inbound) << "the download arrived altered";
            ::close(server);
            ::close(client);
            ::close(listener);

            EXPECT_LE(outward.longest(), kMtu);
            EXPECT_LE(inward.longest(), kMtu);
            EXPECT_FALSE(outward.refused() || inward.refused()) << "a device refused a write";
            EXPECT_FALSE(outward.wrongProtocol() || inward.wrongProtocol());
        }
    }
}

// The device deleted under its flow (`ip link del`, as an administrator or another program
// might): the flow's reading ends with a failure, whichever way it is read, where it once ended
// without a word and left its reader waiting for ever. Closing the flow stays silent.
TEST_F(TunFlowInNamespaces, ADeletedDeviceFailsTheReadsAndAClosedFlowCompletesNone) {
    for (const bool polled : {false, true}) {
        SCOPED_TRACE(polled ? "read when readable" : "read through readPackets");
        End end;
        ASSERT_TRUE(openEnd(end, network_.clientNamespace(), kTcpSegmentationOffload, 1));
        // The device's own first packets (the kernel's IPv6 greetings) may come first: each read
        // that brings packets asks for the next, until one fails.
        std::promise<Failure> failed;
        auto failure = failed.get_future();
        std::function<void()> readOn = [&] {
            end.flow->readPackets([&](std::vector<Packet>, std::vector<std::uint32_t>, std::optional<Failure> error) {
                if (error) {
                    failed.set_value(std::move(*error));
                } else {
                    readOn();
                }
            });
        };
        // Asked before the device goes, as a quiet tunnel's reader is.
        if (!polled) readOn();
        ASSERT_TRUE(runChecked({"ip", "-n", end.space, "link", "del", end.link}));
        if (polled) {
            std::vector<Packet> packets, spare;
            std::vector<std::uint32_t> protocols;
            for (;;) {
                pollfd ready{end.flow->readableDescriptor(), POLLIN, 0};
                ASSERT_EQ(::poll(&ready, 1, 5000), 1) << "the deleted device never woke its reader";
                packets.clear();
                const Result<bool> read = end.flow->readReadyPackets(packets, protocols, spare);
                ASSERT_TRUE(!read || *read) << "the flow says it was closed";
                if (!read) {
                    failed.set_value(read.failure());
                    break;
                }
            }
        }
        ASSERT_EQ(failure.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "no read failed";
        EXPECT_FALSE(failure.get().description.empty());
        end.flow->close();
    }

    // A device left down sends nothing, so its read is still pending when the flow closes.
    std::unique_ptr<TunPacketFlow> flow;
    inNamespace(network_.clientNamespace(), [&] {
        auto device = openTunDevice();
        ASSERT_TRUE(device) << device.failure().description;
        flow = std::make_unique<TunPacketFlow>(std::move(device->descriptor), device->segmentationOffload);
    });
    ASSERT_TRUE(flow);
    std::atomic<bool> completed = false;
    flow->readPackets(
        [&](std::vector<Packet>, std::vector<std::uint32_t>, std::optional<Failure>) { completed = true; });
    flow->close();
    EXPECT_FALSE(completed) << "closing the flow completed its pending read";
}

}  // namespace
}  // namespace quorvi::tunnel
