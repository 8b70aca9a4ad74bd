#include "tunnel/provider/TunPacketFlow.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <optional>
#include <span>

#include "ovpn/PacketFraming.h"
#include "tunnel/provider/TcpSegmentOffload.h"

namespace quorvi::tunnel {
namespace {

// The largest IP packet, IPv6's fixed header included; the device never hands out more at once.
constexpr std::size_t kMaximumPacket = 40 + 65535;
// Packets per completion: enough to amortise the hop to the engine, small enough to keep latency.
constexpr std::size_t kBatch = 64;

std::optional<std::uint32_t> protocolOf(std::span<const std::uint8_t> packet) {
    if (packet.empty()) return std::nullopt;
    switch (packet[0] >> 4) {
        case 4: return ovpn::kPacketFamilyIPv4;
        case 6: return ovpn::kPacketFamilyIPv6;
        default: return std::nullopt;
    }
}

}  // namespace

TunPacketFlow::TunPacketFlow(UniqueFd descriptor, bool segmentationOffload)
    : descriptor_(std::move(descriptor)), offload_(segmentationOffload),
      readBuffer_(kMaximumPacket + (segmentationOffload ? kDeviceHeaderSize : 0)),
      wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

TunPacketFlow::~TunPacketFlow() { close(); }

void TunPacketFlow::readPackets(ReadCompletion completion) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        pending_ = std::move(completion);
        if (!reader_.joinable()) reader_ = std::thread([this] { readLoop(); });
    }
    armed_.notify_one();
}

bool TunPacketFlow::writePackets(const std::vector<Packet>& packets, const std::vector<std::uint32_t>& protocols) {
    if (packets.size() != protocols.size()) return false;
    std::shared_lock lock(descriptorLock_);
    if (descriptor_.get() < 0) return false;
    bool allWritten = true;
    // The device tells the family from the version nibble itself; one it cannot take (a full
    // queue, a malformed packet) is dropped like any packet a link loses.
    if (!offload_) {
        for (const Packet& packet : packets) {
            if (!protocolOf(packet) || ::write(descriptor_.get(), packet.data(), packet.size()) < 0) allWritten = false;
        }
        return allWritten;
    }
    std::array<iovec, kLargestRun + 1> parts;
    for (std::size_t next = 0; next < packets.size();) {
        if (!protocolOf(packets[next])) {
            allWritten = false;
            ++next;
            continue;
        }
        DeviceWrite write = planDeviceWrite(packets, next);
        parts[0] = {write.head.data(), write.headLength};
        for (std::size_t i = 0; i < write.count; ++i) {
            const Packet& packet = packets[next + i];
            parts[i + 1] = {const_cast<std::uint8_t*>(packet.data()) + write.payloadOffset,
                            packet.size() - write.payloadOffset};
        }
        if (::writev(descriptor_.get(), parts.data(), static_cast<int>(write.count + 1)) < 0) allWritten = false;
        next += write.count;
    }
    return allWritten;
}

void TunPacketFlow::close() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        pending_ = nullptr;
    }
    armed_.notify_one();
    if (wake_.get() >= 0) {
        const std::uint64_t one = 1;
        // A full counter still wakes the reader, so the result needs no check.
        [[maybe_unused]] const ssize_t written = ::write(wake_.get(), &one, sizeof one);
    }
    if (reader_.joinable()) reader_.join();
    std::unique_lock lock(descriptorLock_);
    descriptor_ = UniqueFd();
}

Result<bool> TunPacketFlow::readReadyPackets(std::vector<Packet>& packets, std::vector<std::uint32_t>& protocols,
                                             std::vector<Packet>& spare) {
    std::shared_lock lock(descriptorLock_);
    if (descriptor_.get() < 0) return false;
    if (auto read = readReady(packets, protocols, spare); !read) return read.failure();
    return true;
}

Result<void> TunPacketFlow::readReady(std::vector<Packet>& packets, std::vector<std::uint32_t>& protocols,
                                      std::vector<Packet>& spare) {
    const std::lock_guard lock(readLock_);
    while (packets.size() < kBatch) {
        const ssize_t length = ::read(descriptor_.get(), readBuffer_.data(), readBuffer_.size());
        if (length < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return {};
            return posixFailure(errno);
        }
        const std::span<const std::uint8_t> read(readBuffer_.data(), static_cast<std::size_t>(length));
        if (!offload_) {
            const auto protocol = protocolOf(read);
            if (!protocol) continue;
            appendPacket(packets, spare).assign(read.begin(), read.end());
            protocols.push_back(*protocol);
            continue;
        }
        // A read the device should never have made is dropped whole, as a link drops a bad frame.
        const std::size_t before = packets.size();
        if (!unpackDeviceRead(read, mtu_.load(std::memory_order_relaxed), packets, spare)) continue;
        protocols.resize(packets.size(), *protocolOf(packets[before]));
    }
    return {};
}

void TunPacketFlow::readLoop() {
    for (;;) {
        // The device first, the caller second: while the device is quiet, the caller asks for
        // the next batch long before a packet comes, so the wait for it seldom sleeps.
        std::array<pollfd, 2> watched{{{descriptor_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}}};
        if (::poll(watched.data(), watched.size(), -1) < 0) {
            if (errno == EINTR) continue;
            return complete({}, {}, posixFailure(errno));
        }
        if (watched[1].revents != 0) return;
        const short events = watched[0].revents;
        if (events == 0) continue;
        {
            std::unique_lock lock(mutex_);
            armed_.wait(lock, [&] { return stopping_ || pending_; });
            if (stopping_) return;
        }
        std::vector<Packet> packets;
        std::vector<std::uint32_t> protocols;
        // A batch leaves with its completion, and its buffers with it.
        std::vector<Packet> noSpare;
        if (auto read = readReady(packets, protocols, noSpare); !read) return complete({}, {}, read.failure());
        if (packets.empty()) {
            // A device that reports an error yet fails no read would wake this loop for ever.
            if ((events & (POLLERR | POLLHUP | POLLNVAL)) != 0) return complete({}, {}, posixFailure(EIO));
            continue;
        }
        complete(std::move(packets), std::move(protocols), std::nullopt);
    }
}

void TunPacketFlow::complete(std::vector<Packet> packets, std::vector<std::uint32_t> protocols,
                             std::optional<Failure> failure) {
    ReadCompletion completion;
    {
        std::unique_lock lock(mutex_);
        // A failure met before the next read was asked for waits for it.
        armed_.wait(lock, [&] { return stopping_ || pending_; });
        if (stopping_) return;
        completion = std::move(pending_);
        pending_ = nullptr;
    }
    completion(std::move(packets), std::move(protocols), std::move(failure));
}

}  // namespace quorvi::tunnel
