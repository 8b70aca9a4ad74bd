// The packet path between the provider's packet flow and the engine's end of the packet
// socket, all on the packet queue: the socket reader (socket to flow, at most 64 datagrams an
// event), the flow loop (flow to socket through the writer, one batch at a time), and the
// generation that retires the callbacks of a closed path.
#include <sys/socket.h>

#include <cerrno>

#include "engine/QVOpenVPN.h"
#include "ovpn/EventNames.h"
#include "ovpn/PacketFraming.h"

namespace quorvi {
bool QVOpenVPN::readSocket(std::uint64_t generation, int descriptor) {
    if (generation != generation_ || !receiveBatch_) return false;
    std::vector<Packet> packets;
    std::vector<std::uint32_t> protocols;
    packets.reserve(ovpn::kPacketBatch);
    protocols.reserve(ovpn::kPacketBatch);
    // One call takes the whole batch; the slots are the path's own, sized for the tunnel's MTU.
    const auto received = receiveBatch_->receive(descriptor);
    if (received.error != 0 && received.error != EAGAIN && received.error != EWOULDBLOCK) packetFailure();
    for (std::size_t i = 0; i < received.count; ++i) {
        // A datagram longer than the tunnel's MTU is dropped whole: a cut packet is no packet.
        const auto datagram = receiveBatch_->datagram(i);
        if (datagram.size() <= ovpn::kPacketHeaderSize) continue;
        const std::uint32_t family = ovpn::packetFamily(datagram.data());
        if (family != ovpn::kPacketFamilyIPv4 && family != ovpn::kPacketFamilyIPv6) continue;
        packets.emplace_back(datagram.begin() + ovpn::kPacketHeaderSize, datagram.end());
        protocols.push_back(family);
    }
    if (!packets.empty() && generation == generation_) {
        const auto provider = provider_.lock();
        if (!provider || !provider->packetFlow().writePackets(packets, protocols)) packetFailure();
    }
    // A full batch may have left datagrams behind, whose edge the source has already seen.
    return received.count == ovpn::kPacketBatch && generation == generation_;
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
    receiveBatch_.reset();
    peerFD_ = -1;
}

void QVOpenVPN::packetFailure() {
    closePacketsOnQueue();
    handleEvent(ovpn::event::kPacketIoError, true, true);
    mainQueue_.post([self = shared_from_this()] {
        self->stopRequested_ = true;
        self->requestStop();
    });
}

}  // namespace quorvi
