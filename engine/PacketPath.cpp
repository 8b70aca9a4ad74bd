#include "engine/PacketPath.h"

#include <fcntl.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "ovpn/PacketFraming.h"

namespace quorvi {
namespace {

constexpr const char* kSocketReadFailed = "reading the packet socket failed: ";
constexpr const char* kFlowRefused = "the system did not take the packets that came through the tunnel";
constexpr const char* kFlowReadFailed = "reading the packets leaving through the tunnel failed: ";
constexpr const char* kSocketWriteFailed = "writing the packet socket failed: ";
// Spare packet buffers kept for reuse: a batch each way.
constexpr std::size_t kSpareBuffers = 2 * ovpn::kPacketBatch;

}  // namespace

std::shared_ptr<PacketPath> PacketPath::create(FailureHandler onFailure) {
    return std::shared_ptr<PacketPath>(new PacketPath(std::move(onFailure)));
}

PacketPath::PacketPath(FailureHandler onFailure)
    : onFailure_(std::move(onFailure)), queue_(std::make_shared<SerialQueue>(kPacketQueueLabel)) {
    outgoing_.reserve(ovpn::kPacketBatch);
    outgoingFamilies_.reserve(ovpn::kPacketBatch);
    spareBuffers_.reserve(kSpareBuffers);
}

void PacketPath::open(int descriptor, std::size_t mtu, std::weak_ptr<PacketTunnelProvider> provider,
                      std::shared_ptr<asio::io_context> loop) {
    queue_->runSync([&] {
        closeOnQueue();
        pathQueue_ = loop ? std::make_shared<SerialQueue>(std::move(loop), queue_->turn()) : queue_;
        provider_ = std::move(provider);
        descriptor_ = descriptor;
        // The slots are the path's own, sized for the tunnel's MTU, and kept while it stays.
        const std::size_t slot = mtu + ovpn::kPacketHeaderSize;
        if (!receiveBatch_ || receiveBatch_->slotSize() != slot) receiveBatch_.emplace(ovpn::kPacketBatch, slot);
        const std::uint64_t generation = ++generation_;
        writer_ = std::make_shared<QVPacketWriter>(descriptor, pathQueue_);
        reader_ = std::make_unique<ReadSource>(*pathQueue_, descriptor, [weak = weak_from_this(), generation] {
            const auto self = weak.lock();
            return self ? self->readSocket(generation) : ReadSource::Next::hold;
        });
        reader_->resume();
        // On the session's loop, a flow with a descriptor is waited for there too, through a
        // copy of its descriptor that the path closes by itself.
        const auto flow = provider_.lock();
        const int flowDescriptor = pathQueue_ != queue_ && flow ? flow->packetFlow().readableDescriptor() : -1;
        const int copy = flowDescriptor >= 0 ? ::fcntl(flowDescriptor, F_DUPFD_CLOEXEC, 0) : -1;
        if (copy >= 0) {
            flowReader_ = std::make_unique<ReadSource>(*pathQueue_, copy, [weak = weak_from_this(), generation] {
                const auto self = weak.lock();
                return self ? self->readFlow(generation) : ReadSource::Next::hold;
            });
        }
        receivePackets(generation);
    });
}

void PacketPath::close() {
    queue_->runSync([this] { closeOnQueue(); });
}

ReadSource::Next PacketPath::readSocket(std::uint64_t generation) {
    if (generation != generation_) return ReadSource::Next::hold;
    clearOutgoing();
    // One call takes the whole batch.
    const auto received = receiveBatch_->receive(descriptor_);
    if (received.error != 0 && received.error != EAGAIN && received.error != EWOULDBLOCK) {
        fail(kSocketReadFailed + std::string(std::strerror(received.error)));
    }
    for (std::size_t i = 0; i < received.count; ++i) {
        // A datagram longer than the tunnel's MTU is dropped whole: a cut packet is no packet.
        const auto datagram = receiveBatch_->datagram(i);
        if (datagram.size() <= ovpn::kPacketHeaderSize) continue;
        const std::uint32_t family = ovpn::packetFamily(datagram.data());
        if (family != ovpn::kPacketFamilyIPv4 && family != ovpn::kPacketFamilyIPv6) continue;
        addOutgoing(datagram.subspan(ovpn::kPacketHeaderSize), family);
    }
    if (!outgoing_.empty() && generation == generation_) {
        const auto provider = provider_.lock();
        if (!provider || !provider->packetFlow().writePackets(outgoing_, outgoingFamilies_)) fail(kFlowRefused);
    }
    // A full batch may have left datagrams behind, whose edge the source has already seen.
    if (generation != generation_) return ReadSource::Next::hold;
    return received.count == ovpn::kPacketBatch ? ReadSource::Next::readAgain : ReadSource::Next::waitForData;
}

ReadSource::Next PacketPath::readFlow(std::uint64_t generation) {
    const auto provider = provider_.lock();
    if (generation != generation_ || !provider) return ReadSource::Next::hold;
    std::vector<Packet> packets;
    std::vector<std::uint32_t> protocols;
    const Result<bool> open = provider->packetFlow().readReadyPackets(packets, protocols, spareBuffers_);
    if (!open) {
        fail(kFlowReadFailed + open.failure().description);
        return ReadSource::Next::hold;
    }
    if (packets.empty()) {
        // A closed flow gives nothing more; its descriptor would only wake the loop.
        return *open ? ReadSource::Next::waitForData : ReadSource::Next::hold;
    }
    // The writer's completion asks for the next batch, as with readPackets.
    writeFlowBatch(generation, std::move(packets), std::move(protocols));
    return ReadSource::Next::hold;
}

void PacketPath::keepSpare(Packet packet) {
    if (spareBuffers_.size() < kSpareBuffers) spareBuffers_.push_back(std::move(packet));
}

void PacketPath::clearOutgoing() {
    for (Packet& packet : outgoing_) keepSpare(std::move(packet));
    outgoing_.clear();
    outgoingFamilies_.clear();
}

void PacketPath::addOutgoing(std::span<const std::uint8_t> packet, std::uint32_t family) {
    if (spareBuffers_.empty()) {
        outgoing_.emplace_back(packet.begin(), packet.end());
    } else {
        outgoing_.push_back(std::move(spareBuffers_.back()));
        spareBuffers_.pop_back();
        outgoing_.back().assign(packet.begin(), packet.end());
    }
    outgoingFamilies_.push_back(family);
}

void PacketPath::receivePackets(std::uint64_t generation) {
    if (flowReader_) {
        flowReader_->resume();
        return;
    }
    const auto provider = provider_.lock();
    if (!provider) return;
    // The completion hands the batch to the queue that serves the path now, taken here on the
    // queue: a completion of a closed path finds its generation stale wherever it runs.
    provider->packetFlow().readPackets([weak = weak_from_this(), queue = pathQueue_, generation](
                                           std::vector<Packet> packets, std::vector<std::uint32_t> protocols,
                                           std::optional<Failure> failure) {
        const auto self = weak.lock();
        if (!self) return;
        if (failure) {
            queue->dispatch([self, generation, reason = kFlowReadFailed + failure->description] {
                if (generation == self->generation_) self->fail(reason);
            });
            return;
        }
        queue->dispatch([self, generation, packets = std::move(packets), protocols = std::move(protocols)]() mutable {
            self->writeFlowBatch(generation, std::move(packets), std::move(protocols));
        });
    });
}

void PacketPath::writeFlowBatch(std::uint64_t generation, std::vector<Packet> packets,
                                std::vector<std::uint32_t> protocols) {
    if (generation != generation_) return;
    // Held here: a failing batch closes the path, which lets go of the writer.
    const auto writer = writer_;
    writer->writePackets(std::move(packets), std::move(protocols),
                         [weak = weak_from_this(), generation](std::optional<Failure> error) {
                             const auto self = weak.lock();
                             if (!self || generation != self->generation_) return;
                             if (error) {
                                 self->fail(kSocketWriteFailed + error->description);
                                 return;
                             }
                             // The batch's buffers carry later packets, either way.
                             for (Packet& packet : self->writer_->takeWritten()) self->keepSpare(std::move(packet));
                             self->receivePackets(generation);
                         });
}

void PacketPath::closeOnQueue() {
    ++generation_;
    if (writer_) {
        writer_->cancel();
        writer_.reset();
    }
    if (reader_) {
        reader_->cancel();
        reader_.reset();
    }
    if (flowReader_) {
        flowReader_->cancel();
        flowReader_.reset();
    }
    descriptor_ = -1;
    // The session's loop may end with the path; the next path is served where it is opened.
    pathQueue_ = queue_;
}

void PacketPath::fail(const std::string& reason) {
    closeOnQueue();
    onFailure_(reason);
}

}  // namespace quorvi
