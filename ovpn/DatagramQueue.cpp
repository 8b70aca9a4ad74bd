#include "ovpn/DatagramQueue.h"

#include <netinet/udp.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace ovpn {
namespace {

// The kernel cuts at most this many datagrams from one train.
constexpr std::size_t kMaxSegments = 64;
// A train is one IP packet before it is cut: its payload stays under 64 KiB with the largest IP
// and UDP headers.
constexpr std::size_t kMaxTrainBytes = 65535 - 60 - 8;

}  // namespace

DatagramQueue::DatagramQueue(std::size_t capacity, std::size_t bytes, std::size_t segmentLimit,
                             SegmentationOff segmentationOff)
    : bytes_(bytes), segmentLimit_(segmentLimit), segmentationOff_(std::move(segmentationOff)),
      storage_(new std::uint8_t[bytes]), parts_(capacity), messages_(capacity), firstOf_(capacity),
      controls_(capacity) {}

std::uint8_t* DatagramQueue::append(std::size_t size) {
    if (count_ == parts_.size() || size > bytes_ - used_) return nullptr;
    std::uint8_t* slot = storage_.get() + used_;
    parts_[count_++] = {slot, size};
    used_ += size;
    return slot;
}

std::uint8_t* DatagramQueue::appendSendingFirst(std::size_t size, int descriptor,
                                                const std::function<void(std::size_t bytes)>& sent) {
    if (std::uint8_t* slot = append(size)) return slot;
    if (empty()) return nullptr;
    send(descriptor, sent);
    return append(size);
}

void DatagramQueue::clear() {
    count_ = 0;
    used_ = 0;
}

std::size_t DatagramQueue::layOut(std::size_t first) {
    std::size_t messages = 0;
    for (std::size_t next = first; next < count_; ++messages) {
        const std::size_t size = parts_[next].iov_len;
        std::size_t length = 1;
        std::size_t total = size;
        if (size > 0 && size <= segmentLimit_) {
            // Equal sizes join the train; a shorter one joins as its last.
            while (next + length < count_ && length < kMaxSegments) {
                const std::size_t following = parts_[next + length].iov_len;
                if (following == 0 || following > size || total + following > kMaxTrainBytes) break;
                total += following;
                ++length;
                if (following < size) break;
            }
        }
        mmsghdr& message = messages_[messages];
        message = {};
        message.msg_hdr.msg_iov = &parts_[next];
        message.msg_hdr.msg_iovlen = length;
        if (length > 1) {
            message.msg_hdr.msg_control = controls_[messages].bytes;
            message.msg_hdr.msg_controllen = sizeof controls_[messages].bytes;
            cmsghdr* control = CMSG_FIRSTHDR(&message.msg_hdr);
            control->cmsg_level = SOL_UDP;
            control->cmsg_type = UDP_SEGMENT;
            control->cmsg_len = CMSG_LEN(sizeof(std::uint16_t));
            const auto segment = static_cast<std::uint16_t>(size);
            std::memcpy(CMSG_DATA(control), &segment, sizeof segment);
        }
        firstOf_[messages] = next;
        next += length;
    }
    return messages;
}

void DatagramQueue::send(int descriptor, const std::function<void(std::size_t bytes)>& sent) {
    std::size_t first = 0;
    while (first < count_) {
        const std::size_t messages = layOut(first);
        std::size_t done = 0;
        bool refused = false;
        while (done < messages && !refused) {
            const int taken = ::sendmmsg(descriptor, &messages_[done], static_cast<unsigned>(messages - done),
                                         MSG_DONTWAIT | MSG_NOSIGNAL);
            if (taken > 0) {
                for (std::size_t m = done; m < done + static_cast<std::size_t>(taken); ++m) {
                    const msghdr& header = messages_[m].msg_hdr;
                    for (std::size_t d = 0; sent && d < header.msg_iovlen; ++d) sent(header.msg_iov[d].iov_len);
                }
                done += static_cast<std::size_t>(taken);
                continue;
            }
            if (taken == 0) break;
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS) break;
            const msghdr& header = messages_[done].msg_hdr;
            if (header.msg_iovlen > 1 && (errno == EIO || errno == EINVAL || errno == ENOPROTOOPT)) {
                // No segmentation on this route (EIO, ENOPROTOOPT), or not at this size (EINVAL:
                // a segment over the path's MTU): the train goes again as single datagrams.
                const int error = errno;
                segmentLimit_ = error == EINVAL ? header.msg_iov[0].iov_len - 1 : 0;
                // Trains are never offered again, so this is said once.
                if (segmentLimit_ == 0 && segmentationOff_) segmentationOff_(error);
                refused = true;
                break;
            }
            // Refused alone (an ICMP error that an earlier datagram drew, no route yet): lost
            // like any other datagram; the protocol's own timers notice a dead server.
            ++done;
        }
        if (!refused) break;
        first = firstOf_[done];
    }
    clear();
}

}  // namespace ovpn
