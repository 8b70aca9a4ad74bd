// Receives up to a fixed number of datagrams from a socket in one recvmmsg call, into slots that
// are allocated once and reused call after call. A datagram longer than its slot is marked cut
// (the kernel's MSG_TRUNC) rather than handed on short. Each slot may also have room for the
// control messages the socket attaches (a UDP socket's coalesced reads say their segment size
// there). The slots' memory is reserved, not written, so that pages no datagram reaches cost
// nothing. The batch belongs to the one thread that reads its socket; nothing in it is shared.
#pragma once

#include <sys/socket.h>
#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace ovpn {

class DatagramBatch {
public:
    // What one receive gave: `count` datagrams, or none and the POSIX error (EAGAIN when the
    // socket had nothing).
    struct Received {
        std::size_t count = 0;
        int error = 0;
    };

    DatagramBatch(std::size_t capacity, std::size_t slotSize, std::size_t controlSize = 0);

    // Takes what the socket holds, up to the capacity, without waiting; EINTR is retried.
    Received receive(int descriptor);

    // The i-th datagram of the last receive; empty when it was longer than its slot.
    std::span<const std::uint8_t> datagram(std::size_t index) const;
    bool cut(std::size_t index) const;
    // The i-th message header of the last receive, with its control messages.
    const msghdr& header(std::size_t index) const { return messages_[index].msg_hdr; }

    std::size_t capacity() const { return messages_.size(); }
    std::size_t slotSize() const { return slotSize_; }

private:
    std::size_t slotSize_;
    std::size_t controlSize_;
    std::unique_ptr<std::uint8_t[]> storage_;
    std::unique_ptr<std::uint8_t[]> control_;
    std::vector<iovec> parts_;
    std::vector<mmsghdr> messages_;
    std::size_t filled_;  // headers the last call wrote into, from the first
};

}  // namespace ovpn
