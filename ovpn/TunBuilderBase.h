// The tunnel builder: how the client describes the tunnel it wants (addresses, routes, DNS, MTU,
// the server's address) to whoever owns the tunnel, and then asks for the descriptor on which it
// exchanges IP packets. The client calls these on its connect thread, between
// `tun_builder_new` and `tun_builder_establish`; every call answers whether it was accepted.
#pragma once

#include <memory>
#include <string>

#include "ovpn/DnsOptions.h"

namespace asio {
class io_context;
}

namespace ovpn {

class TunBuilderBase {
public:
    virtual ~TunBuilderBase() = default;

    // A new tunnel description begins; what earlier calls described is forgotten.
    virtual bool tun_builder_new() = 0;
    // 3 for a routed (IP) tunnel, 2 for a bridged (Ethernet) one.
    virtual bool tun_builder_set_layer(int layer) = 0;
    virtual bool tun_builder_set_remote_address(const std::string& address, bool ipv6) = 0;
    virtual bool tun_builder_add_address(const std::string& address, int prefix_length,
                                         const std::string& gateway, bool ipv6, bool net30) = 0;
    // Route all traffic of the families whose flag is set through the tunnel.
    virtual bool tun_builder_reroute_gw(bool ipv4, bool ipv6, unsigned int flags) = 0;
    // The tunnel carries nothing of this family: what its routes and redirect would send into
    // the tunnel is answered on this machine with "no route" instead, and never leaves it. An
    // owner that cannot keep that traffic in refuses, which fails the tunnel rather than leak.
    virtual bool tun_builder_block_family(bool ipv6) {
        (void)ipv6;
        return false;
    }
    virtual bool tun_builder_add_route(const std::string& address, int prefix_length, int metric, bool ipv6) = 0;
    virtual bool tun_builder_exclude_route(const std::string& address, int prefix_length, int metric,
                                           bool ipv6) = 0;
    virtual bool tun_builder_set_dns_options(const DnsOptions& options) = 0;
    virtual bool tun_builder_set_mtu(int mtu) = 0;
    virtual bool tun_builder_set_session_name(const std::string& name) = 0;
    // Applies the description. Returns the descriptor of the packet socket, which the client
    // owns from then on, or -1 when no tunnel could be made.
    virtual int tun_builder_establish() = 0;
    // The event loop of the session, run by the thread that makes these calls, named before
    // `tun_builder_establish`: the owner may serve its end of the packet socket there, so that a
    // packet crosses the socket without waking another thread. The owner's work there must never
    // block for long: it holds up the session.
    virtual void tun_builder_set_event_loop(std::shared_ptr<asio::io_context> loop) { (void)loop; }
    // Whether the tunnel may be kept for a later connection.
    virtual bool tun_builder_persist() = 0;
    // The tunnel is going away; `disconnect` is set when the whole session ends with it.
    virtual void tun_builder_teardown(bool disconnect) = 0;
};

}  // namespace ovpn
