// The TCP transport: OpenVPN packets framed with their 16-bit length on one stream, written in
// order; frames queued while a write is under way follow together in the next one. Owned by the
// connection's event loop thread.
#pragma once

#include <vector>

#include "ovpn/transport/Link.h"
#include "ovpn/transport/TcpFraming.h"

namespace ovpn::transport {

class TcpLink final : public Link {
public:
    TcpLink(asio::io_context& io, LinkCallbacks callbacks);
    ~TcpLink() override;

    void open(const asio::ip::address& address, std::uint16_t port) override;
    void send(std::span<const std::uint8_t> packet) override;
    void close() override;

private:
    void receive();
    void write();

    asio::ip::tcp::socket socket_;
    std::vector<std::uint8_t> receiveBuffer_;
    TcpFrameReader frames_;
    std::vector<std::uint8_t> writing_;  // the frames of the write under way
    std::vector<std::uint8_t> queued_;   // frames for the next write
    bool writeUnderWay_ = false;
};

}  // namespace ovpn::transport
