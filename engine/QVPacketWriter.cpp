#include "engine/QVPacketWriter.h"

#include <sys/socket.h>
#include <sys/uio.h>

#include <cassert>
#include <cerrno>

#include "ovpn/PacketFraming.h"

namespace quorvi {
namespace {

constexpr std::chrono::nanoseconds kFullSocketRetry{1'000'000};

}  // namespace

QVPacketWriter::QVPacketWriter(int descriptor, std::shared_ptr<SerialQueue> queue)
    : descriptor_(descriptor), queue_(std::move(queue)) {}

void QVPacketWriter::writePackets(std::vector<Packet> packets, std::vector<std::uint32_t> protocols,
                                  Completion completion) {
    assert(queue_->isCurrent());
    if (cancelled_) return;
    if (completion_ || packets.size() != protocols.size()) {
        completion(posixFailure(EINVAL));
        return;
    }
    packets_ = std::move(packets);
    protocols_ = std::move(protocols);
    offset_ = 0;
    completion_ = std::move(completion);
    drain();
}

void QVPacketWriter::drain() {
    if (cancelled_) return;
    while (offset_ < packets_.size()) {
        Packet& packet = packets_[offset_];
        auto header = ovpn::packetHeader(protocols_[offset_]);
        iovec parts[2] = {{header.data(), header.size()}, {packet.data(), packet.size()}};
        msghdr message{};
        message.msg_iov = parts;
        message.msg_iovlen = 2;
        const ssize_t sent = ::sendmsg(descriptor_, &message, MSG_DONTWAIT);
        if (sent < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == ENOBUFS) {
                queue_->postAfter(kFullSocketRetry, [weak = weak_from_this()] {
                    if (auto self = weak.lock()) self->drain();
                });
                return;
            }
            finish(posixFailure(errno));
            return;
        }
        if (static_cast<std::size_t>(sent) != packet.size() + header.size()) {
            finish(posixFailure(EIO));
            return;
        }
        ++offset_;
    }
    finish(std::nullopt);
}

void QVPacketWriter::finish(std::optional<Failure> error) {
    Completion completion = std::move(completion_);
    completion_ = nullptr;
    packets_.clear();
    protocols_.clear();
    // Called last, so the completion may start the next batch.
    if (completion) completion(std::move(error));
}

void QVPacketWriter::cancel() {
    assert(queue_->isCurrent());
    cancelled_ = true;
    completion_ = nullptr;
    packets_.clear();
    protocols_.clear();
}

}  // namespace quorvi
