// One transport connection to one server address, UDP or TCP, on the connection's event loop
// (Asio): opens the socket, lets the owner protect it before use, connects, then carries whole
// OpenVPN packets both ways (TCP packets framed with their 16-bit length) and counts the bytes
// on the wire. Every call and callback happens on the loop's thread.
#pragma once

#include <asio.hpp>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "ovpn/transport/TcpFraming.h"

namespace ovpn::transport {

enum class Protocol { udp, tcp };

struct LinkCallbacks {
    // The socket exists but has sent nothing: false refuses it (the link fails).
    std::function<bool(int socket, const asio::ip::address& remote)> protect;
    std::function<void()> opened;
    std::function<void(std::span<const std::uint8_t> packet)> received;
    // The link broke; called once, after which nothing else is called.
    std::function<void(std::string reason)> failed;
    std::function<void(std::size_t bytes)> countIn;
    std::function<void(std::size_t bytes)> countOut;
};

class Link : public std::enable_shared_from_this<Link> {
public:
    static std::shared_ptr<Link> create(asio::io_context& io, Protocol protocol, LinkCallbacks callbacks);
    ~Link();

    void open(const asio::ip::address& address, std::uint16_t port);
    // Queues one packet; a UDP packet the socket cannot take at once is dropped, as the network
    // would drop it.
    void send(std::span<const std::uint8_t> packet);
    // Closes the socket; no callback follows.
    void close();
    Protocol protocol() const { return protocol_; }

private:
    Link(asio::io_context& io, Protocol protocol, LinkCallbacks callbacks);
    void fail(std::string reason);
    void receiveDatagrams();
    void receiveStream();
    void writeStream();

    Protocol protocol_;
    LinkCallbacks callbacks_;
    asio::ip::udp::socket udp_;
    asio::ip::tcp::socket tcp_;
    bool closed_ = false;
    std::vector<std::uint8_t> receiveBuffer_;
    TcpFrameReader frames_;
    std::deque<std::vector<std::uint8_t>> writes_;
    std::size_t queuedBytes_ = 0;
};

}  // namespace ovpn::transport
