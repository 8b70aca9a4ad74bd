// The kernel's routing tables, policy rules and links through an rtnetlink socket (libmnl): the
// few requests the tunnel needs, each checked and turned into a Failure carrying the kernel's
// error number.
// A socket belongs to the network namespace of the thread that opened it; one object serves one
// thread at a time (its owner locks around it).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "system/Result.h"
#include "tunnel/provider/TunnelPlan.h"

struct mnl_socket;
struct nlmsghdr;

namespace quorvi::tunnel {

// A default route of the main table.
struct DefaultRoute {
    int family = 0;
    int interfaceIndex = 0;
};

class RtNetlink {
public:
    // `groups`: the multicast groups to hear (RTMGRP_*), none for a socket that only asks.
    static Result<RtNetlink> open(unsigned groups = 0);

    Result<void> setLinkUp(int interfaceIndex, std::uint32_t mtu);
    // A link that is gone already counts as deleted.
    Result<void> deleteLink(int interfaceIndex);
    Result<void> addAddress(int interfaceIndex, const AddressAssignment& assignment);
    // An address that is gone already counts as deleted.
    Result<void> deleteAddress(int interfaceIndex, const AddressAssignment& assignment);
    // Routes carry the host's own routing protocol number. False: an equal route was there
    // already (it is someone else's, and stays theirs).
    Result<bool> addRoute(const Route& route);
    // Only a route of the host's own; one that is gone already (or someone else's) counts as deleted.
    Result<void> deleteRoute(const Route& route);
    // Rules carry the host's own routing protocol number too. False: an equal rule of ours was
    // there already.
    Result<bool> addRule(const PolicyRule& rule);
    // Only a rule of the host's own; one that is gone already (or someone else's) counts as deleted.
    Result<void> deleteRule(const PolicyRule& rule);
    // Whether any rule of either family names `number` as its table or its mark, or the table
    // `number` holds any route.
    Result<bool> tableOrMarkInUse(std::uint32_t number);
    Result<std::vector<DefaultRoute>> defaultRoutes();

    // For sockets that hear groups: the descriptor to watch, and the read of what has arrived
    // (without waiting). True when a route changed or messages were lost.
    int descriptor() const;
    Result<bool> drainRouteChanges();

private:
    struct Closer {
        void operator()(mnl_socket* socket) const;
    };
    explicit RtNetlink(std::unique_ptr<mnl_socket, Closer> socket);

    Result<void> changeAddress(std::uint16_t type, std::uint16_t flags, int interfaceIndex,
                               const AddressAssignment& assignment);
    Result<void> changeRule(std::uint16_t type, std::uint16_t flags, const PolicyRule& rule);
    // Every message of a dump of `type` (RTM_GETROUTE, RTM_GETRULE) for both families.
    Result<void> dumpBothFamilies(std::uint16_t type, std::size_t headerSize,
                                  const std::function<void(const nlmsghdr*)>& onMessage);
    // Sends the request with an acknowledgement asked for and hands every answering message to
    // `onMessage` until the acknowledgement or the end of a dump.
    Result<void> exchange(nlmsghdr* request, const std::function<void(const nlmsghdr*)>& onMessage = {});

    std::unique_ptr<mnl_socket, Closer> socket_;
    std::uint32_t portId_ = 0;
    std::uint32_t sequence_ = 0;
};

}  // namespace quorvi::tunnel
