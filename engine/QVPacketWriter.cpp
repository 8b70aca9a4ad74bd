/*
 * Sends a batch of packets to a non-blocking datagram socket and reports once when all of it has
 * been taken. writePackets stores the packets and protocols, frame builds one two-part message per
 * packet, and drain sends from offset_ onward, resuming there after a full socket. finish clears
 * the batch, keeps a fully written batch for takeWritten, then calls the completion.
 */
#include "engine/QVPacketWriter.h"

#include <cassert>
#include <cerrno>
#include <utility>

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
    // A stored completion means a batch is still in flight; refusing here keeps its packets, and
    // the messages pointing into them, intact.
    if (completion_ || packets.size() != protocols.size()) {
        completion(posixFailure(EINVAL));
        return;
    }
    packets_ = std::move(packets);
    protocols_ = std::move(protocols);
    offset_ = 0;
    completion_ = std::move(completion);
    // frame reads packets_ and protocols_, so it must run after they are stored and before any
    // send.
    frame();
    drain();
}

void QVPacketWriter::drain() {
    if (cancelled_) return;
    while (offset_ < packets_.size()) {
        const std::size_t left = packets_.size() - offset_;
        // Only the tail not yet taken is offered: with 10 packets and 4 already sent, messages 4
        // to 9 go, so left is 6.
        const int sent = ::sendmmsg(descriptor_, messages_.data() + offset_, static_cast<unsigned>(left), MSG_DONTWAIT);
        if (sent < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == ENOBUFS) {
                // The weak pointer lets a released writer die before the retry; a cancelled one
                // returns at the check above.
                queue_->postAfter(kFullSocketRetry, [weak = weak_from_this()] {
                    if (auto self = weak.lock()) self->drain();
                });
                return;
            }
            finish(posixFailure(errno));
            return;
        }
        // The kernel stops at the first message it cannot take; the next call begins there and
        // reports that message's error.
        for (int i = 0; i < sent; ++i, ++offset_) {
            // A message counts as written only when its length equals the packet plus its header;
            // anything shorter fails the batch with EIO.
            if (messages_[offset_].msg_len != packets_[offset_].size() + ovpn::kPacketHeaderSize) {
                finish(posixFailure(EIO));
                return;
            }
        }
    }
    // An empty batch also ends here, succeeding without any send.
    finish(std::nullopt);
}

void QVPacketWriter::frame() {
    const std::size_t count = packets_.size();
    headers_.resize(count);
    parts_.resize(2 * count);
    messages_.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        headers_[i] = ovpn::packetHeader(protocols_[i]);
        parts_[2 * i] = {headers_[i].data(), headers_[i].size()};
        parts_[2 * i + 1] = {packets_[i].data(), packets_[i].size()};
        messages_[i] = {};
        messages_[i].msg_hdr.msg_iov = &parts_[2 * i];
        messages_[i].msg_hdr.msg_iovlen = 2;
    }
}

void QVPacketWriter::finish(std::optional<Failure> error) {
    Completion completion = std::move(completion_);
    completion_ = nullptr;
    // A failed batch is dropped, so written_ still holds the last batch that succeeded.
    if (!error) written_ = std::move(packets_);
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
    written_.clear();
}

std::vector<Packet> QVPacketWriter::takeWritten() {
    assert(queue_->isCurrent());
    return std::exchange(written_, {});
}

}  // namespace quorvi
