#include "tunnel/provider/RtNetlink.h"

#include <libmnl/libmnl.h>
#include <linux/if.h>
#include <linux/if_addr.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <cerrno>
#include <ctime>
#include <span>
#include <vector>

namespace quorvi::tunnel {
namespace {

// Large enough for any one message of a route dump, which the kernel sizes by page.
constexpr std::size_t kBufferSize = 32768;
// The routing protocol our routes carry (beyond the numbers iproute2 names). A deletion names it,
// and the kernel then removes only a route of ours: a route recorded but kept out by an equal one
// of someone else's (a static route of the same destination) survives the undo.
constexpr unsigned char kTunnelRouteProtocol = 81;

Failure lastFailure() { return posixFailure(errno); }

std::span<const std::uint8_t> payloadOf(const nlattr* attribute) {
    return {static_cast<const std::uint8_t*>(mnl_attr_get_payload(attribute)), mnl_attr_get_payload_len(attribute)};
}

// The attributes of a route message that we read, by type; absent ones stay null.
struct RouteAttributes {
    const nlattr* gateway = nullptr;
    const nlattr* outputInterface = nullptr;
    const nlattr* table = nullptr;
};

RouteAttributes routeAttributes(const nlmsghdr* message) {
    RouteAttributes found;
    const mnl_attr_cb_t keep = [](const nlattr* attribute, void* data) -> int {
        auto* found = static_cast<RouteAttributes*>(data);
        switch (mnl_attr_get_type(attribute)) {
            case RTA_GATEWAY: found->gateway = attribute; break;
            case RTA_OIF:
                if (mnl_attr_validate(attribute, MNL_TYPE_U32) >= 0) found->outputInterface = attribute;
                break;
            case RTA_TABLE:
                if (mnl_attr_validate(attribute, MNL_TYPE_U32) >= 0) found->table = attribute;
                break;
            default: break;
        }
        return MNL_CB_OK;
    };
    mnl_attr_parse(message, sizeof(rtmsg), keep, &found);
    return found;
}

bool isRouteMessage(const nlmsghdr* message) {
    return (message->nlmsg_type == RTM_NEWROUTE || message->nlmsg_type == RTM_DELROUTE) &&
           mnl_nlmsg_get_payload_len(message) >= sizeof(rtmsg);
}

rtmsg* putRouteHeader(nlmsghdr* message, const Route& route) {
    auto* header = static_cast<rtmsg*>(mnl_nlmsg_put_extra_header(message, sizeof(rtmsg)));
    header->rtm_family = static_cast<unsigned char>(route.destination.family);
    header->rtm_dst_len = static_cast<unsigned char>(route.prefix);
    header->rtm_table = RT_TABLE_MAIN;
    header->rtm_protocol = kTunnelRouteProtocol;
    header->rtm_scope = route.gateway ? RT_SCOPE_UNIVERSE : RT_SCOPE_LINK;
    header->rtm_type = RTN_UNICAST;
    mnl_attr_put(message, RTA_DST, route.destination.size(), route.destination.bytes.data());
    if (route.gateway) mnl_attr_put(message, RTA_GATEWAY, route.gateway->size(), route.gateway->bytes.data());
    mnl_attr_put_u32(message, RTA_OIF, static_cast<std::uint32_t>(route.interfaceIndex));
    return header;
}

}  // namespace

void RtNetlink::Closer::operator()(mnl_socket* socket) const { mnl_socket_close(socket); }

RtNetlink::RtNetlink(std::unique_ptr<mnl_socket, Closer> socket)
    : socket_(std::move(socket)), portId_(mnl_socket_get_portid(socket_.get())),
      sequence_(static_cast<std::uint32_t>(std::time(nullptr))) {}

Result<RtNetlink> RtNetlink::open(unsigned groups) {
    std::unique_ptr<mnl_socket, Closer> socket(mnl_socket_open2(NETLINK_ROUTE, SOCK_CLOEXEC));
    if (!socket) return lastFailure();
    if (mnl_socket_bind(socket.get(), groups, MNL_SOCKET_AUTOPID) < 0) return lastFailure();
    return RtNetlink(std::move(socket));
}

int RtNetlink::descriptor() const { return mnl_socket_get_fd(socket_.get()); }

Result<void> RtNetlink::exchange(nlmsghdr* request, const std::function<void(const nlmsghdr*)>& onMessage) {
    request->nlmsg_flags |= NLM_F_REQUEST | NLM_F_ACK;
    request->nlmsg_seq = ++sequence_;
    if (mnl_socket_sendto(socket_.get(), request, request->nlmsg_len) < 0) return lastFailure();
    struct Context {
        const std::function<void(const nlmsghdr*)>* onMessage;
    } context{&onMessage};
    const mnl_cb_t callback = [](const nlmsghdr* message, void* data) -> int {
        const auto* context = static_cast<Context*>(data);
        if (*context->onMessage) (*context->onMessage)(message);
        return MNL_CB_OK;
    };
    std::vector<char> buffer(kBufferSize);
    for (;;) {
        const ssize_t received = mnl_socket_recvfrom(socket_.get(), buffer.data(), buffer.size());
        if (received < 0) return lastFailure();
        const int status = mnl_cb_run(buffer.data(), static_cast<std::size_t>(received), request->nlmsg_seq, portId_,
                                      callback, &context);
        if (status == MNL_CB_ERROR) return lastFailure();
        if (status == MNL_CB_STOP) return {};
    }
}

Result<void> RtNetlink::setLinkUp(int interfaceIndex, std::uint32_t mtu) {
    std::vector<char> buffer(MNL_SOCKET_BUFFER_SIZE);
    nlmsghdr* message = mnl_nlmsg_put_header(buffer.data());
    message->nlmsg_type = RTM_NEWLINK;
    auto* link = static_cast<ifinfomsg*>(mnl_nlmsg_put_extra_header(message, sizeof(ifinfomsg)));
    link->ifi_family = AF_UNSPEC;
    link->ifi_index = interfaceIndex;
    link->ifi_flags = IFF_UP;
    link->ifi_change = IFF_UP;
    if (mtu != 0) mnl_attr_put_u32(message, IFLA_MTU, mtu);
    return exchange(message);
}

Result<void> RtNetlink::deleteLink(int interfaceIndex) {
    std::vector<char> buffer(MNL_SOCKET_BUFFER_SIZE);
    nlmsghdr* message = mnl_nlmsg_put_header(buffer.data());
    message->nlmsg_type = RTM_DELLINK;
    auto* link = static_cast<ifinfomsg*>(mnl_nlmsg_put_extra_header(message, sizeof(ifinfomsg)));
    link->ifi_family = AF_UNSPEC;
    link->ifi_index = interfaceIndex;
    auto done = exchange(message);
    if (!done && done.failure().code == ENODEV) return {};
    return done;
}

Result<void> RtNetlink::addAddress(int interfaceIndex, const AddressAssignment& assignment) {
    return changeAddress(RTM_NEWADDR, NLM_F_CREATE | NLM_F_REPLACE, interfaceIndex, assignment);
}

Result<void> RtNetlink::deleteAddress(int interfaceIndex, const AddressAssignment& assignment) {
    auto done = changeAddress(RTM_DELADDR, 0, interfaceIndex, assignment);
    if (!done && (done.failure().code == EADDRNOTAVAIL || done.failure().code == ENODEV)) return {};
    return done;
}

Result<void> RtNetlink::changeAddress(std::uint16_t type, std::uint16_t flags, int interfaceIndex,
                                      const AddressAssignment& assignment) {
    std::vector<char> buffer(MNL_SOCKET_BUFFER_SIZE);
    nlmsghdr* message = mnl_nlmsg_put_header(buffer.data());
    message->nlmsg_type = type;
    message->nlmsg_flags = flags;
    auto* address = static_cast<ifaddrmsg*>(mnl_nlmsg_put_extra_header(message, sizeof(ifaddrmsg)));
    address->ifa_family = static_cast<unsigned char>(assignment.address.family);
    address->ifa_prefixlen = static_cast<unsigned char>(assignment.prefix);
    address->ifa_index = static_cast<unsigned>(interfaceIndex);
    address->ifa_scope = RT_SCOPE_UNIVERSE;
    // No duplicate detection on the tunnel: nothing else shares the link, and the address must
    // be usable at once.
    address->ifa_flags = assignment.address.family == AF_INET6 ? IFA_F_NODAD : 0;
    mnl_attr_put(message, IFA_LOCAL, assignment.address.size(), assignment.address.bytes.data());
    mnl_attr_put(message, IFA_ADDRESS, assignment.address.size(), assignment.address.bytes.data());
    return exchange(message);
}

Result<bool> RtNetlink::addRoute(const Route& route) {
    std::vector<char> buffer(MNL_SOCKET_BUFFER_SIZE);
    nlmsghdr* message = mnl_nlmsg_put_header(buffer.data());
    message->nlmsg_type = RTM_NEWROUTE;
    // Exclusive: a route of the same destination that is there already is never replaced.
    message->nlmsg_flags = NLM_F_CREATE | NLM_F_EXCL;
    putRouteHeader(message, route);
    auto done = exchange(message);
    if (done) return true;
    if (done.failure().code == EEXIST) return false;
    return done.failure();
}

Result<void> RtNetlink::deleteRoute(const Route& route) {
    std::vector<char> buffer(MNL_SOCKET_BUFFER_SIZE);
    nlmsghdr* message = mnl_nlmsg_put_header(buffer.data());
    message->nlmsg_type = RTM_DELROUTE;
    putRouteHeader(message, route);
    auto done = exchange(message);
    // Gone with its link (ENODEV), or removed by someone (ESRCH): either way it is not there.
    if (!done && (done.failure().code == ESRCH || done.failure().code == ENODEV)) return {};
    return done;
}

Result<std::optional<Path>> RtNetlink::pathTo(const IpAddress& destination) {
    std::vector<char> buffer(MNL_SOCKET_BUFFER_SIZE);
    nlmsghdr* message = mnl_nlmsg_put_header(buffer.data());
    message->nlmsg_type = RTM_GETROUTE;
    auto* header = static_cast<rtmsg*>(mnl_nlmsg_put_extra_header(message, sizeof(rtmsg)));
    header->rtm_family = static_cast<unsigned char>(destination.family);
    header->rtm_dst_len = static_cast<unsigned char>(destination.maximumPrefix());
    mnl_attr_put(message, RTA_DST, destination.size(), destination.bytes.data());
    std::optional<Path> path;
    auto done = exchange(message, [&](const nlmsghdr* answer) {
        if (!isRouteMessage(answer)) return;
        const auto* route = static_cast<const rtmsg*>(mnl_nlmsg_get_payload(answer));
        // A local address, a blackhole or a prohibited destination has no path to keep.
        if (route->rtm_type != RTN_UNICAST) return;
        const RouteAttributes attributes = routeAttributes(answer);
        if (attributes.outputInterface == nullptr) return;
        Path found{std::nullopt, static_cast<int>(mnl_attr_get_u32(attributes.outputInterface))};
        if (attributes.gateway != nullptr) found.gateway = ipAddressFromBytes(route->rtm_family, payloadOf(attributes.gateway));
        path = found;
    });
    if (!done) {
        // No route at all: nothing to keep either.
        if (done.failure().code == ENETUNREACH || done.failure().code == EHOSTUNREACH) return std::optional<Path>{};
        return done.failure();
    }
    return path;
}

Result<std::vector<DefaultRoute>> RtNetlink::defaultRoutes() {
    std::vector<DefaultRoute> routes;
    for (int family : {AF_INET, AF_INET6}) {
        std::vector<char> buffer(MNL_SOCKET_BUFFER_SIZE);
        nlmsghdr* message = mnl_nlmsg_put_header(buffer.data());
        message->nlmsg_type = RTM_GETROUTE;
        message->nlmsg_flags = NLM_F_DUMP;
        auto* header = static_cast<rtmsg*>(mnl_nlmsg_put_extra_header(message, sizeof(rtmsg)));
        header->rtm_family = static_cast<unsigned char>(family);
        auto done = exchange(message, [&](const nlmsghdr* answer) {
            if (!isRouteMessage(answer)) return;
            const auto* route = static_cast<const rtmsg*>(mnl_nlmsg_get_payload(answer));
            if (route->rtm_dst_len != 0 || route->rtm_type != RTN_UNICAST) return;
            const RouteAttributes attributes = routeAttributes(answer);
            const std::uint32_t table = attributes.table ? mnl_attr_get_u32(attributes.table) : route->rtm_table;
            if (table != RT_TABLE_MAIN) return;
            // A route over several next hops names no single link; it still is a default route.
            const int interfaceIndex = attributes.outputInterface ? static_cast<int>(mnl_attr_get_u32(attributes.outputInterface)) : 0;
            routes.push_back({family, interfaceIndex});
        });
        if (!done) return done.failure();
    }
    return routes;
}

Result<bool> RtNetlink::drainRouteChanges() {
    std::vector<char> buffer(kBufferSize);
    bool changed = false;
    for (;;) {
        const ssize_t received = recv(descriptor(), buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (received < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) return changed;
            // The kernel dropped messages for us: something may have changed unseen.
            if (errno == ENOBUFS) {
                changed = true;
                continue;
            }
            if (errno == EINTR) continue;
            return lastFailure();
        }
        auto length = static_cast<int>(received);
        for (auto* message = reinterpret_cast<const nlmsghdr*>(buffer.data()); mnl_nlmsg_ok(message, length);
             message = mnl_nlmsg_next(message, &length)) {
            if (isRouteMessage(message)) changed = true;
        }
    }
}

}  // namespace quorvi::tunnel
