/*
 * Builds rtnetlink requests for links, addresses, routes and policy rules with libmnl, and sends
 * each one through exchange. exchange numbers the request, asks for an acknowledgement and passes
 * every reply through mnl_cb_run until the acknowledgement, the end of a dump or an error.
 * putRoute and putRule fill a message the same way whether it adds or deletes, so a deletion names
 * exactly what an addition put in, protocol number included. Additions use exclusive creation and
 * turn EEXIST into false, while deletions turn their "not there" errors into success.
 * dumpBothFamilies feeds tableOrMarkInUse and defaultRoutes, and drainRouteChanges reads without
 * waiting on a socket bound to multicast groups.
 */
#include "tunnel/provider/RtNetlink.h"

#include <libmnl/libmnl.h>
#include <linux/if.h>
#include <linux/fib_rules.h>
#include <linux/if_addr.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <cerrno>
#include <ctime>
#include <vector>

namespace quorvi::tunnel {
namespace {

// Large enough for any one message of a route dump, which the kernel sizes by page.
constexpr std::size_t kBufferSize = 32768;
// The routing protocol our routes and rules carry (beyond the numbers iproute2 names). A deletion
// names it, and the kernel then removes only a route or rule of ours: one recorded but kept out by
// an equal one of someone else's (a static route of the same destination) survives the undo.
constexpr unsigned char kTunnelProtocol = 81;

// errno is read at the moment of the call, so this must come right after the failing socket or
// libmnl call, before anything else that could overwrite errno.
Failure lastFailure() { return posixFailure(errno); }

// The attributes of a route message that we read, by type; absent ones stay null.
struct RouteAttributes {
    const nlattr* outputInterface = nullptr;
    const nlattr* table = nullptr;
};

// The lambda captures nothing, so it converts to libmnl's C callback, and its results travel back
// through the data pointer. An RTA_OIF or RTA_TABLE that fails the 32-bit validation is skipped
// and stays null, exactly as if it were absent.
RouteAttributes routeAttributes(const nlmsghdr* message) {
    RouteAttributes found;
    const mnl_attr_cb_t keep = [](const nlattr* attribute, void* data) -> int {
        auto* found = static_cast<RouteAttributes*>(data);
        switch (mnl_attr_get_type(attribute)) {
            case RTA_OIF:
                if (mnl_attr_validate(attribute, MNL_TYPE_U32) >= 0) found->outputInterface = attribute;
                break;
            case RTA_TABLE:
                if (mnl_attr_validate(attribute, MNL_TYPE_U32) >= 0) found->table = attribute;
                break;
            default: break;
        }
        // Returning OK for every attribute, including the types ignored here, keeps the parse
        // running to the end of the message.
        return MNL_CB_OK;
    };
    mnl_attr_parse(message, sizeof(rtmsg), keep, &found);
    return found;
}

// The payload length test guards the cast to rtmsg that every caller makes next; a shorter message
// counts as no route at all.
bool isRouteMessage(const nlmsghdr* message) {
    return (message->nlmsg_type == RTM_NEWROUTE || message->nlmsg_type == RTM_DELROUTE) &&
           mnl_nlmsg_get_payload_len(message) >= sizeof(rtmsg);
}

// Table numbers above 255 fit only the attribute; the header then says "unspecified".
unsigned char tableInHeader(std::uint32_t table) {
    // For example, table 254 fits the header as it is, while table 1000 puts RT_TABLE_UNSPEC there
    // and depends on the RTA_TABLE attribute that putRoute and putRule add.
    return table < 256 ? static_cast<unsigned char>(table) : static_cast<unsigned char>(RT_TABLE_UNSPEC);
}

void putRoute(nlmsghdr* message, const Route& route) {
    auto* header = static_cast<rtmsg*>(mnl_nlmsg_put_extra_header(message, sizeof(rtmsg)));
    header->rtm_family = static_cast<unsigned char>(route.destination.family);
    header->rtm_dst_len = static_cast<unsigned char>(route.prefix);
    header->rtm_table = tableInHeader(route.table);
    header->rtm_protocol = kTunnelProtocol;
    // A route with a gateway, or a throw route, has universe scope. A route without a gateway
    // reaches its destination directly on the link, so it gets link scope.
    header->rtm_scope = route.gateway || route.excluded ? RT_SCOPE_UNIVERSE : RT_SCOPE_LINK;
    // A throw route ends the lookup in this table and sends the search on to the next policy rule.
    // For that reason an excluded route carries no output interface below.
    header->rtm_type = route.excluded ? RTN_THROW : RTN_UNICAST;
    mnl_attr_put_u32(message, RTA_TABLE, route.table);
    mnl_attr_put(message, RTA_DST, route.destination.size(), route.destination.bytes.data());
    if (route.gateway) mnl_attr_put(message, RTA_GATEWAY, route.gateway->size(), route.gateway->bytes.data());
    if (!route.excluded) mnl_attr_put_u32(message, RTA_OIF, static_cast<std::uint32_t>(route.interfaceIndex));
}

void putRule(nlmsghdr* message, const PolicyRule& rule) {
    auto* header = static_cast<fib_rule_hdr*>(mnl_nlmsg_put_extra_header(message, sizeof(fib_rule_hdr)));
    header->family = static_cast<unsigned char>(rule.family);
    header->table = tableInHeader(rule.table);
    // A table of 0 makes the rule send matching traffic to unreachable instead of a table lookup;
    // such a rule then carries no FRA_TABLE.
    header->action = rule.table == 0 ? FR_ACT_UNREACHABLE : FR_ACT_TO_TBL;
    // With FIB_RULE_INVERT, the rule matches packets whose mark differs from unlessMark.
    if (rule.unlessMark) header->flags |= FIB_RULE_INVERT;
    mnl_attr_put_u8(message, FRA_PROTOCOL, kTunnelProtocol);
    mnl_attr_put_u32(message, FRA_PRIORITY, rule.priority);
    if (rule.table != 0) mnl_attr_put_u32(message, FRA_TABLE, rule.table);
    // Only one mark is sent, and unlessMark wins when both are set. The full mask makes the mark
    // match exactly, with no bits ignored.
    if (const auto mark = rule.unlessMark ? rule.unlessMark : rule.onlyMark) {
        mnl_attr_put_u32(message, FRA_FWMARK, *mark);
        mnl_attr_put_u32(message, FRA_FWMASK, 0xffffffff);
    }
    if (rule.suppressPrefixLength) mnl_attr_put_u32(message, FRA_SUPPRESS_PREFIXLEN, *rule.suppressPrefixLength);
    if (rule.to) {
        header->dst_len = static_cast<unsigned char>(rule.to->prefix);
        mnl_attr_put(message, FRA_DST, rule.to->address.size(), rule.to->address.bytes.data());
    }
}

// The table a route or rule message names: the attribute when there is one, else the header's.
std::uint32_t tableOf(const nlattr* attribute, unsigned char inHeader) {
    return attribute != nullptr ? mnl_attr_get_u32(attribute) : inHeader;
}

}  // namespace

void RtNetlink::Closer::operator()(mnl_socket* socket) const { mnl_socket_close(socket); }

// The port id is read once here and mnl_cb_run checks every reply against it. Seeding the sequence
// from the clock keeps it from starting at the same number on each run.
RtNetlink::RtNetlink(std::unique_ptr<mnl_socket, Closer> socket)
    : socket_(std::move(socket)), portId_(mnl_socket_get_portid(socket_.get())),
      sequence_(static_cast<std::uint32_t>(std::time(nullptr))) {}

// With groups 0 the socket hears no multicast and only receives answers. MNL_SOCKET_AUTOPID lets
// the kernel choose the port id, and SOCK_CLOEXEC keeps the descriptor out of programs started by
// exec.
Result<RtNetlink> RtNetlink::open(unsigned groups) {
    std::unique_ptr<mnl_socket, Closer> socket(mnl_socket_open2(NETLINK_ROUTE, SOCK_CLOEXEC));
    if (!socket) return lastFailure();
    if (mnl_socket_bind(socket.get(), groups, MNL_SOCKET_AUTOPID) < 0) return lastFailure();
    return RtNetlink(std::move(socket));
}

int RtNetlink::descriptor() const { return mnl_socket_get_fd(socket_.get()); }

// The flags are OR-ed into the request, so a caller's CREATE, EXCL or DUMP flags survive. Because
// NLM_F_ACK is always asked for, even a request with no reply data ends with an acknowledgement. A
// kernel error there makes mnl_cb_run return MNL_CB_ERROR with errno set to the kernel's number.
Result<void> RtNetlink::exchange(nlmsghdr* request, const std::function<void(const nlmsghdr*)>& onMessage) {
    request->nlmsg_flags |= NLM_F_REQUEST | NLM_F_ACK;
    request->nlmsg_seq = ++sequence_;
    if (mnl_socket_sendto(socket_.get(), request, request->nlmsg_len) < 0) return lastFailure();
    struct Context {
        const std::function<void(const nlmsghdr*)>* onMessage;
    } context{&onMessage};
    const mnl_cb_t callback = [](const nlmsghdr* message, void* data) -> int {
        const auto* context = static_cast<Context*>(data);
        // An empty onMessage is allowed: the replies are then read and dropped.
        if (*context->onMessage) (*context->onMessage)(message);
        return MNL_CB_OK;
    };
    std::vector<char> buffer(kBufferSize);
    // A dump can take several reads. MNL_CB_OK means more is to come, and mnl_cb_run drops
    // messages whose sequence or port does not match.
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
    // Putting IFF_UP in both the flags and the change mask brings the link up and leaves its other
    // flags alone. An mtu of 0 leaves the MTU as it is.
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
    // NLM_F_REPLACE makes adding an address that is already there update it instead of failing
    // with EEXIST.
    return changeAddress(RTM_NEWADDR, NLM_F_CREATE | NLM_F_REPLACE, interfaceIndex, assignment);
}

Result<void> RtNetlink::deleteAddress(int interfaceIndex, const AddressAssignment& assignment) {
    auto done = changeAddress(RTM_DELADDR, 0, interfaceIndex, assignment);
    // The kernel reports EADDRNOTAVAIL for an address the link does not have.
    if (!done && (done.failure().code == EADDRNOTAVAIL || done.failure().code == ENODEV)) return {};
    return done;
}

Result<void> RtNetlink::changeAddress(std::uint16_t type, std::uint16_t flags, int interfaceIndex,
                                      const AddressAssignment& assignment) {
    std::vector<char> buffer(MNL_SOCKET_BUFFER_SIZE);
    nlmsghdr* message = mnl_nlmsg_put_header(buffer.data());
    message->nlmsg_type = type;
    // Set before exchange ORs in REQUEST and ACK, so NLM_F_CREATE and NLM_F_REPLACE reach the
    // kernel.
    message->nlmsg_flags = flags;
    auto* address = static_cast<ifaddrmsg*>(mnl_nlmsg_put_extra_header(message, sizeof(ifaddrmsg)));
    address->ifa_family = static_cast<unsigned char>(assignment.address.family);
    address->ifa_prefixlen = static_cast<unsigned char>(assignment.prefix);
    address->ifa_index = static_cast<unsigned>(interfaceIndex);
    address->ifa_scope = RT_SCOPE_UNIVERSE;
    // No duplicate detection on the tunnel: nothing else shares the link, and the address must
    // be usable at once.
    address->ifa_flags = assignment.address.family == AF_INET6 ? IFA_F_NODAD : 0;
    // The local and peer addresses are the same address, which is the form of an address on a link
    // with no peer.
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
    putRoute(message, route);
    auto done = exchange(message);
    if (done) return true;
    // Only EEXIST becomes false; any other error stays a failure.
    if (done.failure().code == EEXIST) return false;
    return done.failure();
}

Result<void> RtNetlink::deleteRoute(const Route& route) {
    std::vector<char> buffer(MNL_SOCKET_BUFFER_SIZE);
    nlmsghdr* message = mnl_nlmsg_put_header(buffer.data());
    message->nlmsg_type = RTM_DELROUTE;
    putRoute(message, route);
    auto done = exchange(message);
    // Gone with its link (ENODEV), or removed by someone (ESRCH): either way it is not there.
    if (!done && (done.failure().code == ESRCH || done.failure().code == ENODEV)) return {};
    return done;
}

Result<bool> RtNetlink::addRule(const PolicyRule& rule) {
    auto done = changeRule(RTM_NEWRULE, NLM_F_CREATE | NLM_F_EXCL, rule);
    if (done) return true;
    if (done.failure().code == EEXIST) return false;
    return done.failure();
}

Result<void> RtNetlink::deleteRule(const PolicyRule& rule) {
    auto done = changeRule(RTM_DELRULE, 0, rule);
    // ENOENT is the kernel's answer for a rule that matches none.
    if (!done && done.failure().code == ENOENT) return {};
    return done;
}

Result<void> RtNetlink::changeRule(std::uint16_t type, std::uint16_t flags, const PolicyRule& rule) {
    std::vector<char> buffer(MNL_SOCKET_BUFFER_SIZE);
    nlmsghdr* message = mnl_nlmsg_put_header(buffer.data());
    message->nlmsg_type = type;
    message->nlmsg_flags = flags;
    putRule(message, rule);
    return exchange(message);
}

Result<void> RtNetlink::dumpBothFamilies(std::uint16_t type, std::size_t headerSize,
                                         const std::function<void(const nlmsghdr*)>& onMessage) {
    // One dump per family rather than a single unspecified-family dump. A failure in the IPv4 dump
    // returns before the IPv6 dump is sent.
    for (int family : {AF_INET, AF_INET6}) {
        std::vector<char> buffer(MNL_SOCKET_BUFFER_SIZE);
        nlmsghdr* message = mnl_nlmsg_put_header(buffer.data());
        message->nlmsg_type = type;
        message->nlmsg_flags = NLM_F_DUMP;
        // The family is the first byte of both headers (rtm_family, fib_rule_hdr's family).
        auto* header = static_cast<unsigned char*>(mnl_nlmsg_put_extra_header(message, headerSize));
        header[0] = static_cast<unsigned char>(family);
        if (auto done = exchange(message, onMessage); !done) return done;
    }
    return {};
}

// Rules are dumped first, then routes, and a failure of either returns before any answer. The flag
// is set, never cleared, so one match anywhere makes the result true.
Result<bool> RtNetlink::tableOrMarkInUse(std::uint32_t number) {
    bool used = false;
    auto rules = dumpBothFamilies(RTM_GETRULE, sizeof(fib_rule_hdr), [&](const nlmsghdr* answer) {
        if (answer->nlmsg_type != RTM_NEWRULE || mnl_nlmsg_get_payload_len(answer) < sizeof(fib_rule_hdr)) return;
        const auto* rule = static_cast<const fib_rule_hdr*>(mnl_nlmsg_get_payload(answer));
        struct Found {
            const nlattr* table = nullptr;
            const nlattr* mark = nullptr;
        } found;
        const mnl_attr_cb_t keep = [](const nlattr* attribute, void* data) -> int {
            auto* found = static_cast<Found*>(data);
            // FRA_TABLE and FRA_FWMARK are both 32-bit values; an attribute that is not a valid
            // 32-bit value is skipped without being compared.
            if (mnl_attr_validate(attribute, MNL_TYPE_U32) < 0) return MNL_CB_OK;
            if (mnl_attr_get_type(attribute) == FRA_TABLE) found->table = attribute;
            if (mnl_attr_get_type(attribute) == FRA_FWMARK) found->mark = attribute;
            return MNL_CB_OK;
        };
        mnl_attr_parse(answer, sizeof(fib_rule_hdr), keep, &found);
        // For example, a number of 254 counts as used whenever any rule looks up the main table.
        if (tableOf(found.table, rule->table) == number) used = true;
        if (found.mark != nullptr && mnl_attr_get_u32(found.mark) == number) used = true;
    });
    if (!rules) return rules.failure();
    auto routes = dumpBothFamilies(RTM_GETROUTE, sizeof(rtmsg), [&](const nlmsghdr* answer) {
        if (!isRouteMessage(answer)) return;
        const auto* route = static_cast<const rtmsg*>(mnl_nlmsg_get_payload(answer));
        if (tableOf(routeAttributes(answer).table, route->rtm_table) == number) used = true;
    });
    if (!routes) return routes.failure();
    return used;
}

// Collects every route of the main table with a prefix length of 0 and unicast type, from both
// families, in the order the dumps return them.
Result<std::vector<DefaultRoute>> RtNetlink::defaultRoutes() {
    std::vector<DefaultRoute> routes;
    auto done = dumpBothFamilies(RTM_GETROUTE, sizeof(rtmsg), [&](const nlmsghdr* answer) {
        if (!isRouteMessage(answer)) return;
        const auto* route = static_cast<const rtmsg*>(mnl_nlmsg_get_payload(answer));
        // Skips routes that are not defaults, and default routes of another type such as
        // unreachable or throw.
        if (route->rtm_dst_len != 0 || route->rtm_type != RTN_UNICAST) return;
        const RouteAttributes attributes = routeAttributes(answer);
        if (tableOf(attributes.table, route->rtm_table) != RT_TABLE_MAIN) return;
        // A route over several next hops names no single link; it still is a default route.
        const int interfaceIndex = attributes.outputInterface ? static_cast<int>(mnl_attr_get_u32(attributes.outputInterface)) : 0;
        routes.push_back({route->rtm_family, interfaceIndex});
    });
    if (!done) return done.failure();
    return routes;
}

// Reads until the socket has nothing left (EAGAIN). Any route message counts as a change, whether
// it adds or deletes a route.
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
            // A read interrupted by a signal is simply tried again.
            if (errno == EINTR) continue;
            return lastFailure();
        }
        // One datagram can hold several messages. mnl_nlmsg_next lowers length as it goes, and
        // mnl_nlmsg_ok stops at the end or at a truncated message.
        auto length = static_cast<int>(received);
        for (auto* message = reinterpret_cast<const nlmsghdr*>(buffer.data()); mnl_nlmsg_ok(message, length);
             message = mnl_nlmsg_next(message, &length)) {
            if (isRouteMessage(message)) changed = true;
        }
    }
}

}  // namespace quorvi::tunnel
