#include "ovpn/transport/UdpLink.h"

#include <netinet/udp.h>
#include <sys/socket.h>

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>

namespace ovpn::transport {
namespace {

// The most messages taken per wake-up, so that the tunnel's packets get their turn.
constexpr std::size_t kMessagesPerWakeup = 64;
// A message holds one datagram or, coalesced, up to one IP packet's worth of them.
constexpr std::size_t kMessageSize = 65536;
// Datagrams gathered before the pass ends: a tunnel batch's worth; more are sent at once.
constexpr std::size_t kQueuedDatagrams = 64;
constexpr std::size_t kQueuedBytes = 256 * 1024;
// A datagram up to this size may travel in a train: any a UDP socket can send.
constexpr std::size_t kSegmentLimit = 65535;
// After a pass that took a stream's datagrams (at least `kStreamDatagrams`, and fewer than a
// full batch), the socket is read again only this much later, with the loop not woken by the
// datagrams that come meanwhile: the next pass takes them in one call and hands them on
// together, as fewer and larger writes to the tunnel (and so fewer acknowledgements back), where
// the loop would otherwise wake for nearly every datagram. A datagram that comes alone is read
// at once, and none waits longer than the pause.
constexpr auto kStreamPause = std::chrono::microseconds(100);
constexpr std::size_t kStreamDatagrams = 2;
constexpr const char* kSegmentationOff =
    "UDP segmentation offload is off for this link, the route refused it; datagrams go one by one: ";

// The segment size of a coalesced message; 0 when it is one datagram.
std::size_t coalescedSegment(const msghdr& header) {
    for (const cmsghdr* control = CMSG_FIRSTHDR(&header); control != nullptr;
         control = CMSG_NXTHDR(const_cast<msghdr*>(&header), const_cast<cmsghdr*>(control))) {
        if (control->cmsg_level == SOL_UDP && control->cmsg_type == UDP_GRO &&
            control->cmsg_len >= CMSG_LEN(sizeof(int))) {
            int segment = 0;
            std::memcpy(&segment, CMSG_DATA(control), sizeof segment);
            return segment > 0 ? static_cast<std::size_t>(segment) : 0;
        }
    }
    return 0;
}

}  // namespace

UdpLink::UdpLink(asio::io_context& io, LinkCallbacks callbacks)
    : Link(std::move(callbacks)), socket_(io), pauseTimer_(io),
      received_(kMessagesPerWakeup, kMessageSize, CMSG_SPACE(sizeof(int))),
      queued_(kQueuedDatagrams, kQueuedBytes, kSegmentLimit, [this](int error) {
          if (callbacks_.log) callbacks_.log(kSegmentationOff + std::system_category().message(error));
      }) {}

UdpLink::~UdpLink() {
    // The owner may be gone by now: nothing is sent or counted any more.
    closed_ = true;
    queued_.clear();
    // Paused, the socket is the link's own descriptor, out of the loop's hands.
    if (!socket_.is_open() && descriptor_ >= 0) ::close(descriptor_);
}

void UdpLink::close() {
    // What this pass queued still leaves, a goodbye to the server above all.
    if (!closed_ && descriptor_ >= 0) flush();
    closed_ = true;
    pauseTimer_.cancel();
    asio::error_code ignored;
    if (socket_.is_open()) {
        socket_.close(ignored);
    } else if (descriptor_ >= 0) {
        ::close(descriptor_);
    }
    descriptor_ = -1;
    queued_.clear();
}

void UdpLink::open(const asio::ip::address& address, std::uint16_t port) {
    asio::error_code error;
    protocol_ = address.is_v6() ? asio::ip::udp::v6() : asio::ip::udp::v4();
    socket_.open(protocol_, error);
    if (error) return fail("socket: " + error.message());
    descriptor_ = socket_.native_handle();
    if (callbacks_.protect && !callbacks_.protect(descriptor_, address)) {
        return fail("socket refused by the owner");
    }
    socket_.connect(asio::ip::udp::endpoint(address, port), error);
    if (error) return fail("connect: " + error.message());
    socket_.non_blocking(true, error);
    // Coalesced receiving where the kernel has it; elsewhere every message is one datagram.
    const int on = 1;
    (void)::setsockopt(descriptor_, SOL_UDP, UDP_GRO, &on, sizeof on);
    receive();
    if (callbacks_.opened) callbacks_.opened();
}

void UdpLink::send(std::span<const std::uint8_t> packet) {
    if (closed_) return;
    std::uint8_t* slot = queued_.appendSendingFirst(packet.size(), descriptor_, callbacks_.countOut);
    // Longer than any datagram: the socket would refuse it too.
    if (slot == nullptr) return;
    std::memcpy(slot, packet.data(), packet.size());
    if (flushPosted_) return;
    // Whatever else this pass of the loop sends goes with it, before the loop waits again.
    flushPosted_ = true;
    asio::post(socket_.get_executor(), [self = shared_from_this(), this] {
        flushPosted_ = false;
        if (!closed_) flush();
    });
}

void UdpLink::flush() {
    queued_.send(descriptor_, callbacks_.countOut);
}

void UdpLink::receive() {
    socket_.async_wait(asio::ip::udp::socket::wait_read, [self = shared_from_this(), this](asio::error_code error) {
        if (closed_) return;
        if (error) return fail("receive: " + error.message());
        take();
    });
}

void UdpLink::take() {
    const DatagramBatch::Received taken = received_.receive(descriptor_);
    // ECONNREFUSED: an ICMP error for an earlier datagram, the server's port is closed right
    // now. The protocol's timers decide; the socket stays usable.
    if (taken.error != 0 && taken.error != EAGAIN && taken.error != EWOULDBLOCK && taken.error != ECONNREFUSED) {
        return fail("receive: " + std::system_category().message(taken.error));
    }
    std::size_t datagrams = 0;
    for (std::size_t message = 0; message < taken.count && !closed_; ++message) datagrams += deliver(message);
    if (closed_) return;
    if (taken.count == kMessagesPerWakeup) {
        // More may be waiting: the loop's other work gets its turn first.
        asio::post(pauseTimer_.get_executor(), [self = shared_from_this(), this] {
            if (!closed_) take();
        });
    } else if (datagrams >= kStreamDatagrams) {
        pause();
    } else {
        if (!socket_.is_open()) {
            asio::error_code error;
            socket_.assign(protocol_, descriptor_, error);
            if (error) return fail("receive: " + error.message());
        }
        receive();
    }
}

void UdpLink::pause() {
    if (socket_.is_open()) {
        asio::error_code error;
        socket_.release(error);
        if (error) return fail("receive: " + error.message());
    }
    pauseTimer_.expires_after(kStreamPause);
    pauseTimer_.async_wait([self = shared_from_this(), this](asio::error_code error) {
        if (!closed_ && !error) take();
    });
}

std::size_t UdpLink::deliver(std::size_t message) {
    // A message cut short, or whose segment size did not fit, cannot be told apart into its
    // datagrams: it is lost.
    if (received_.cut(message) || (received_.header(message).msg_flags & MSG_CTRUNC) != 0) return 0;
    std::size_t datagrams = 0;
    const std::span<const std::uint8_t> bytes = received_.datagram(message);
    const std::size_t segment = coalescedSegment(received_.header(message));
    const std::size_t step = segment > 0 ? segment : bytes.size();
    std::size_t offset = 0;
    do {
        const std::span<const std::uint8_t> datagram = bytes.subspan(offset, std::min(step, bytes.size() - offset));
        if (callbacks_.countIn) callbacks_.countIn(datagram.size());
        if (!datagram.empty() && callbacks_.received) callbacks_.received(datagram);
        offset += datagram.size();
        ++datagrams;
    } while (offset < bytes.size() && !closed_);
    return datagrams;
}

}  // namespace ovpn::transport
