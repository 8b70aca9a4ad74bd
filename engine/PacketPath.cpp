// The packet path between the provider's packet flow and the engine's end of the packet
// socket, all on the packet queue: the socket reader (socket to flow, at most 64 datagrams an
// event), the flow loop (flow to socket through the writer, one batch at a time), and the
// generation that retires the callbacks of a closed path.
#include <sys/socket.h>

#include <cerrno>

#include "engine/QVOpenVPN.h"
#include "ovpn/PacketFraming.h"

namespace quorvi {
namespace {

constexpr const char* kPacketIOErrorEvent = "PACKET_IO_ERROR";
constexpr std::size_t kReadBatch = 64;
// The largest IP packet and its header; a longer datagram is cut to this.
constexpr std::size_t kReceiveBufferSize = 65540;

}  // namespace

bool QVOpenVPN::readSocket(std::uint64_t generation, int descriptor) {
    if (generation != generation_) return false;
    std::vector<Packet> packets;
    std::vector<std::uint32_t> protocols;
    packets.reserve(kReadBatch);
    protocols.reserve(kReadBatch);
    // Kept between events: a fresh 64 KiB buffer each time makes the allocator give memory back
    // to the system and take it again, event after event.
    std::vector<std::uint8_t>& buffer = receiveBuffer_;
    buffer.resize(kReceiveBufferSize);
    std::size_t taken = 0;
    while (taken < kReadBatch) {
        const ssize_t length = ::recv(descriptor, buffer.data(), buffer.size(), 0);
        if (length < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) packetFailure();
            break;
        }
        ++taken;
        if (static_cast<std::size_t>(length) <= ovpn::kPacketHeaderSize) continue;
        const std::uint32_t family = ovpn::packetFamily(buffer.data());
        if (family != ovpn::kPacketFamilyIPv4 && family != ovpn::kPacketFamilyIPv6) continue;
        packets.emplace_back(buffer.begin() + ovpn::kPacketHeaderSize, buffer.begin() + length);
        protocols.push_back(family);
    }
    if (!packets.empty() && generation == generation_) {
        const auto provider = provider_.lock();
        if (!provider || !provider->packetFlow().writePackets(packets, protocols)) packetFailure();
    }
    // A full batch may have left datagrams behind, whose edge the source has already seen.
    return taken == kReadBatch && generation == generation_;
}

void QVOpenVPN::receivePackets(std::uint64_t generation, int descriptor) {
    const auto provider = provider_.lock();
    if (!provider) return;
    provider->packetFlow().readPackets(
        [weak = weak_from_this(), generation, descriptor](std::vector<Packet> packets, std::vector<std::uint32_t> protocols) {
            const auto self = weak.lock();
            if (!self) return;
            self->packetQueue_->post([self, generation, descriptor, packets = std::move(packets),
                                      protocols = std::move(protocols)]() mutable {
                if (generation != self->generation_) return;
                // Held here: a failing batch closes the path, which lets go of the writer.
                const auto writer = self->writer_;
                writer->writePackets(
                    std::move(packets), std::move(protocols),
                    [weak = std::weak_ptr<QVOpenVPN>(self), generation, descriptor](std::optional<Failure> error) {
                        const auto self = weak.lock();
                        if (!self || generation != self->generation_) return;
                        if (error) {
                            self->packetFailure();
                        } else {
                            self->receivePackets(generation, descriptor);
                        }
                    });
            });
        });
}

void QVOpenVPN::closePackets() {
    packetQueue_->runSync([this] { closePacketsOnQueue(); });
}

void QVOpenVPN::closePacketsOnQueue() {
    ++generation_;
    if (writer_) {
        writer_->cancel();
        writer_.reset();
    }
    if (reader_) {
        reader_->cancel();
        reader_.reset();
    }
    peerFD_ = -1;
}

void QVOpenVPN::packetFailure() {
    closePacketsOnQueue();
    handleEvent(kPacketIOErrorEvent, true, true);
    mainQueue_.post([self = shared_from_this()] {
        self->stopRequested_ = true;
        self->requestStop();
    });
}

}  // namespace quorvi
