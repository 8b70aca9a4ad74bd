// Turns what the server pushed, together with the profile's own routes, redirects and DNS
// settings, into the tunnel builder's calls. A plain function; the session driver's thread calls
// it and then asks the builder to establish the tunnel.
#pragma once

#include <optional>
#include <string>

#include "ovpn/ProfileParser.h"
#include "ovpn/TunBuilderBase.h"
#include "ovpn/negotiation/PushedOptions.h"

namespace ovpn::negotiation {

// Calls, in order: tun_builder_new; set_layer(3); set_remote_address(the server's address);
// add_address for IPv4 (prefix from the netmask with topology subnet, 30 with net30, 32 with p2p)
// and then IPv6; block_family(IPv6) when the profile has block-ipv6; reroute_gw when
// redirect-gateway asks (IPv4 unless "!ipv4", IPv6 with "ipv6");
// add_route for every route, or exclude_route for routes to net_gateway; set_dns_options (the
// `dns` options win over dhcp-option; left out when there is nothing to set); set_mtu (tun-mtu,
// else 1500); set_session_name (the server's address).
// The tunnel's MTU: the pushed one, else the default the builder is given.
int tunnelMtu(const PushedOptions& pushed);

// The profile's route, route-ipv6, redirect-gateway, dhcp-option and dns lines come in before
// the pushed ones (pushed dns servers replace the profile's of the same number).
// Nothing when every call was accepted; else the reason: the call the builder refused, or what
// the options lack.
std::optional<std::string> describeTunnel(const PushedOptions& pushed, const OptionList& profile,
                                          const std::string& remoteAddress, bool remoteIsIpv6,
                                          TunBuilderBase& builder);

}  // namespace ovpn::negotiation
