// One transport connection to one server address, on the connection's event loop (Asio): opens
// the socket, lets the owner protect it before use, connects, then carries whole OpenVPN
// packets both ways and counts the bytes on the wire. One type per transport (UdpLink,
// TcpLink), made by `create` from the protocol. Every call and callback happens on the loop's
// thread.
#pragma once

#include <asio.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "ovpn/transport/Protocol.h"

namespace ovpn::transport {

struct LinkCallbacks {
    // The socket exists but has sent nothing: false refuses it (the link fails).
    std::function<bool(int socket, const asio::ip::address& remote)> protect;
    std::function<void()> opened;
    std::function<void(std::span<const std::uint8_t> packet)> received;
    // The link broke; called once, after which nothing else is called.
    std::function<void(std::string reason)> failed;
    std::function<void(std::size_t bytes)> countIn;
    std::function<void(std::size_t bytes)> countOut;
    // A line for the session's log about how the link works, which asks nothing of the owner.
    std::function<void(std::string line)> log;
};

class Link : public std::enable_shared_from_this<Link> {
public:
    static std::shared_ptr<Link> create(asio::io_context& io, Protocol protocol, LinkCallbacks callbacks);
    virtual ~Link() = default;

    virtual void open(const asio::ip::address& address, std::uint16_t port) = 0;
    // Hands one packet to the transport, which sends it before the loop waits again; a UDP
    // packet the socket cannot take is dropped, as the network would drop it.
    virtual void send(std::span<const std::uint8_t> packet) = 0;
    // Sends what is queued, then closes the socket; no callback but the count follows.
    virtual void close() = 0;

protected:
    explicit Link(LinkCallbacks callbacks) : callbacks_(std::move(callbacks)) {}
    // Closes and tells the owner, once.
    void fail(std::string reason);

    LinkCallbacks callbacks_;
    bool closed_ = false;
};

}  // namespace ovpn::transport
