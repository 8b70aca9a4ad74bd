// The UDP transport: one connected socket; each OpenVPN packet is one datagram. Receiving takes
// up to a batch of messages per wake-up in one recvmmsg call, and where the kernel accepts
// UDP_GRO a message may hold several datagrams coalesced, cut apart here by the segment size
// the kernel reports. Sending gathers the datagrams of one pass of the loop and sends them
// together when the pass ends, as trains of equal-sized datagrams (UDP_SEGMENT) where the
// kernel takes them; a route that refuses them turns them off for the link, which says so once
// in the log. While datagrams come as a stream, the socket is read once per short pause
// instead of at each datagram (see `kStreamPause`). Owned by the connection's event loop thread.
#pragma once

#include "ovpn/DatagramBatch.h"
#include "ovpn/DatagramQueue.h"
#include "ovpn/transport/Link.h"

namespace ovpn::transport {

class UdpLink final : public Link {
public:
    UdpLink(asio::io_context& io, LinkCallbacks callbacks);
    ~UdpLink() override;

    void open(const asio::ip::address& address, std::uint16_t port) override;
    void send(std::span<const std::uint8_t> packet) override;
    void close() override;

private:
    // Waits in the loop until the socket is readable, then takes what came.
    void receive();
    // Takes and delivers what the socket holds, then decides how to read next.
    void take();
    // Takes again after `kStreamPause`, with the socket out of the loop's watch meanwhile.
    void pause();
    // Delivers the datagrams of one message; returns how many it held.
    std::size_t deliver(std::size_t message);
    void flush();

    asio::ip::udp::socket socket_;  // open while the loop watches the descriptor
    asio::ip::udp protocol_ = asio::ip::udp::v4();
    int descriptor_ = -1;           // the socket's, watched or not, until closed
    asio::steady_timer pauseTimer_;
    DatagramBatch received_;
    DatagramQueue queued_;
    bool flushPosted_ = false;
};

}  // namespace ovpn::transport
