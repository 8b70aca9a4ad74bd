/*
 * Builds the link for a protocol, with any value but tcp getting UDP, and ends a link on failure.
 */
#include "ovpn/transport/Link.h"

#include "ovpn/transport/TcpLink.h"
#include "ovpn/transport/UdpLink.h"

namespace ovpn::transport {

std::shared_ptr<Link> Link::create(asio::io_context& io, Protocol protocol, LinkCallbacks callbacks) {
    if (protocol == Protocol::tcp) return std::make_shared<TcpLink>(io, std::move(callbacks));
    return std::make_shared<UdpLink>(io, std::move(callbacks));
}

void Link::fail(std::string reason) {
    // Once closed, later failures stay silent, so the owner hears of at most one.
    if (closed_) return;
    close();
    if (callbacks_.failed) callbacks_.failed(std::move(reason));
}

}  // namespace ovpn::transport
