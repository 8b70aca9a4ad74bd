// Collects the datagrams one pass of the event loop produces for a socket and sends them with
// as few sendmmsg calls as the kernel allows. Each datagram is copied into storage allocated
// once and reused pass after pass. A queue that may segment sends a run of equal-sized
// datagrams (the last may be shorter) as one train with UDP_SEGMENT, which the kernel or the
// network card cuts back into exactly those datagrams; where the kernel refuses a train, the
// datagrams go one by one and the queue stops offering trains of that size. The queue belongs
// to the one thread that writes its socket; nothing in it is shared.
#pragma once

#include <sys/socket.h>
#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace ovpn {

class DatagramQueue {
public:
    // Told the error with which the kernel refused trains on the socket's route when the queue
    // stops offering them for good; at most once.
    using SegmentationOff = std::function<void(int error)>;

    // Room for `capacity` datagrams of `bytes` in all. `segmentLimit`: the largest datagram
    // that may travel in a train; 0 never segments.
    DatagramQueue(std::size_t capacity, std::size_t bytes, std::size_t segmentLimit,
                  SegmentationOff segmentationOff = nullptr);

    // Room for the next datagram of `size` bytes, for the caller to fill; nothing when the queue
    // cannot take it now (send what it holds first) or ever (larger than all its storage).
    std::uint8_t* append(std::size_t size);
    // The same, except that a full queue first sends what it holds to `descriptor` (see `send`);
    // nothing only for a datagram larger than all the storage.
    std::uint8_t* appendSendingFirst(std::size_t size, int descriptor, const std::function<void(std::size_t bytes)>& sent);

    // Sends every queued datagram in order and empties the queue. A full socket (EAGAIN,
    // ENOBUFS) loses the rest, as the network would; a datagram the socket refuses otherwise is
    // lost alone. `sent` (when set) hears the size of each datagram the kernel took.
    void send(int descriptor, const std::function<void(std::size_t bytes)>& sent);

    // Forgets what is queued without sending it.
    void clear();

    bool empty() const { return count_ == 0; }
    std::size_t segmentLimit() const { return segmentLimit_; }

private:
    // One sendmmsg message's control space: the UDP_SEGMENT size of a train.
    struct Control {
        alignas(cmsghdr) std::uint8_t bytes[CMSG_SPACE(sizeof(std::uint16_t))];
    };

    // Lays the datagrams from `first` on out as messages; how many messages.
    std::size_t layOut(std::size_t first);

    std::size_t bytes_;
    std::size_t used_ = 0;
    std::size_t count_ = 0;
    std::size_t segmentLimit_;
    SegmentationOff segmentationOff_;
    std::unique_ptr<std::uint8_t[]> storage_;
    std::vector<iovec> parts_;           // one per datagram
    std::vector<mmsghdr> messages_;      // one per datagram or train
    std::vector<std::size_t> firstOf_;   // each message's first datagram
    std::vector<Control> controls_;      // each message's control space
};

}  // namespace ovpn
