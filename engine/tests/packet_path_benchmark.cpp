// Packets per second through the engine's packet path, 1,400-byte packets in both directions at
// once (flow to socket and socket to flow), beside a plain copy loop that moves the same packets
// both ways over a socket pair with nothing in between. Built with the default preset, run by
// hand: build/default/engine/engine_packet_path_benchmark
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <iterator>
#include <future>
#include <thread>

#include "engine/QVOpenVPN.h"
#include "ovpn/PacketFraming.h"
#include "ovpn/ScriptedSession.h"
#include "system/PlainMainQueue.h"

namespace quorvi {
namespace {

// Each way means both directions together carry 40,000 packets per iteration, which is why the
// item counts are doubled.
constexpr std::size_t kPacketSize = 1400;
constexpr std::size_t kPacketsEachWay = 20000;
constexpr int kBufferSize = 1 << 20;

// Non-blocking mode makes send and recv return at once when they cannot move, which pumpBothWays
// relies on to interleave directions. The 1 MiB buffers let many datagrams wait before a sender
// stalls.
void configure(int descriptor) {
    ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) | O_NONBLOCK);
    ::setsockopt(descriptor, SOL_SOCKET, SO_SNDBUF, &kBufferSize, sizeof kBufferSize);
    ::setsockopt(descriptor, SOL_SOCKET, SO_RCVBUF, &kBufferSize, sizeof kBufferSize);
}

// Sends `count` framed IPv4 packets on a non-blocking datagram socket and receives `count`
// datagrams from it, interleaved, waiting only when neither direction can move.
void pumpBothWays(int descriptor, std::size_t count) {
    // The whole packet is filled with 0x45, then the frame header overwrites its first
    // kPacketHeaderSize bytes.
    std::vector<std::uint8_t> out(ovpn::kPacketHeaderSize + kPacketSize, 0x45);
    const auto header = ovpn::packetHeader(ovpn::kPacketFamilyIPv4);
    std::copy(header.begin(), header.end(), out.begin());
    // The receive buffer is larger than any datagram sent here, so no received datagram is
    // truncated.
    std::vector<std::uint8_t> in(65540);
    std::size_t sent = 0, received = 0;
    while (sent < count || received < count) {
        bool moved = false;
        // Any send failure, including a full buffer, ends this burst; the outer loop retries after
        // receiving or polling.
        while (sent < count && ::send(descriptor, out.data(), out.size(), MSG_DONTWAIT) >= 0) {
            ++sent;
            moved = true;
        }
        while (received < count && ::recv(descriptor, in.data(), in.size(), MSG_DONTWAIT) >= 0) {
            ++received;
            moved = true;
        }
        // Polls only the directions still owed, with a 1 ms timeout, so the loop rechecks even if
        // no readiness arrives.
        if (!moved) {
            pollfd entry{descriptor, static_cast<short>((sent < count ? POLLOUT : 0) | (received < count ? POLLIN : 0)), 0};
            ::poll(&entry, 1, 1);
        }
    }
}

// Two threads pump opposite ends of one socket pair, so each datagram sent on one end is received
// on the other; the result is the baseline for EnginePacketPath.
void PlainCopyLoop(benchmark::State& state) {
    int ends[2];
    ::socketpair(AF_UNIX, SOCK_DGRAM, 0, ends);
    configure(ends[0]);
    configure(ends[1]);
    for (auto _ : state) {
        std::thread peer([&] { pumpBothWays(ends[1], kPacketsEachWay); });
        pumpBothWays(ends[0], kPacketsEachWay);
        peer.join();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * 2 * kPacketsEachWay));
    ::close(ends[0]);
    ::close(ends[1]);
}

// A provider whose flow hands out a budget of packets in batches of 64 and counts what it is
// given.
class CountingProvider final : public PacketTunnelProvider, private PacketFlow {
public:
    // Settings are accepted at once so the engine's start is not held up.
    void setTunnelNetworkSettings(PacketTunnelNetworkSettings, SettingsCompletion completion) override {
        completion(std::nullopt);
    }
    PacketFlow& packetFlow() override { return *this; }
    bool protectSocket(int) override { return true; }

    // The parked read, if any, is completed only after the lock is released, because readPackets
    // takes the same non-recursive mutex.
    void arm(std::size_t packets) {
        ReadCompletion pending;
        {
            std::lock_guard lock(mutex_);
            budget_ = packets;
            written_ = 0;
            pending = std::move(pending_);
            pending_ = nullptr;
        }
        if (pending) readPackets(std::move(pending));
    }

    void waitForWritten(std::size_t packets) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return written_ >= packets; });
    }

private:
    // Hands out at most 64 packets per read. For example, a budget of 20,000 gives 312 reads of 64
    // and one of 32; after that the completion is parked until the next arm.
    void readPackets(ReadCompletion completion) override {
        std::size_t count;
        {
            std::lock_guard lock(mutex_);
            if (budget_ == 0) {
                pending_ = std::move(completion);
                return;
            }
            count = std::min<std::size_t>(budget_, 64);
            budget_ -= count;
        }
        // The completion is called outside the lock, so the engine may request the next read from
        // inside it.
        completion(std::vector<Packet>(count, Packet(kPacketSize, 0x45)),
                   std::vector<std::uint32_t>(count, ovpn::kPacketFamilyIPv4), std::nullopt);
    }

    // Counts packets rather than bytes and wakes waitForWritten on every batch.
    bool writePackets(const std::vector<Packet>& packets, const std::vector<std::uint32_t>&) override {
        std::lock_guard lock(mutex_);
        written_ += packets.size();
        changed_.notify_all();
        return true;
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t budget_ = 0;
    std::size_t written_ = 0;
    ReadCompletion pending_;
};

// The scripted session establishes a tunnel with one IPv4 address and hands the tunnel descriptor
// to the benchmark. It then waits for stop, so the engine's packet path runs under the benchmark's
// own traffic.
void EnginePacketPath(benchmark::State& state) {
    PlainMainQueue mainQueue;
    auto provider = std::make_shared<CountingProvider>();
    std::promise<int> tunnel;
    auto engine = QVOpenVPN::create(mainQueue, [&] {
        return std::make_unique<ovpn::ScriptedSession>(
            std::vector<ovpn::ScriptStep>{
                ovpn::script::establish([](ovpn::TunBuilderBase& builder) {
                    builder.tun_builder_add_address("10.8.0.6", 24, "", false, false);
                }),
                [&](ovpn::ScriptContext& context) { tunnel.set_value(context.tunnel); },
                ovpn::script::awaitStop()},
            ovpn::ClientAPI::Status{});
    });
    // The client evaluates the profile before the scripted session runs.
    std::ifstream profile(std::string(QV_SOURCE_DIR) + "/tests/fixtures/profiles/user-pass.ovpn");
    engine->start({std::istreambuf_iterator<char>(profile), std::istreambuf_iterator<char>()},
                  nlohmann::json::object(), provider, true, [](auto) {});
    // Blocks until the script has established the tunnel and reached the step that passes the
    // descriptor out.
    const int descriptor = tunnel.get_future().get();
    // Each iteration releases 20,000 packets from the flow toward the socket. Meanwhile the
    // benchmark sends 20,000 framed packets into the socket and receives the flow's 20,000, then
    // waits until the flow has been given all of its own.
    for (auto _ : state) {
        provider->arm(kPacketsEachWay);
        pumpBothWays(descriptor, kPacketsEachWay);
        provider->waitForWritten(kPacketsEachWay);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * 2 * kPacketsEachWay));
    // Only advancing the main queue lets the stop completion run, so the loop keeps moving its
    // clock until the completion sets the flag.
    bool stopped = false;
    engine->stop([&] { stopped = true; });
    while (!stopped) {
        mainQueue.advance(std::chrono::milliseconds(100));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Real time is measured because most of the work happens on threads other than the benchmark's.
BENCHMARK(PlainCopyLoop)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(EnginePacketPath)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace quorvi
