/*
 * Resolves a host name for the event loop. An address literal is answered by a post; any other
 * name goes to getaddrinfo on a detached thread, whose answer is posted back. lookUp turns the
 * system's entries into Asio addresses, IPv4 and IPv6 only.
 */
#include "ovpn/transport/Resolver.h"

#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <thread>

namespace ovpn::transport {
namespace {

std::vector<asio::ip::address> lookUp(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // One socket type keeps getaddrinfo from listing each address once per type; no service is
    // asked, since only addresses are kept.
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    std::vector<asio::ip::address> addresses;
    // On failure nothing was allocated, so returning here frees nothing, and the caller sees an
    // empty list.
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return addresses;
    for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        asio::ip::address address;
        if (entry->ai_family == AF_INET) {
            const auto* ipv4 = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
            asio::ip::address_v4::bytes_type bytes;
            std::memcpy(bytes.data(), &ipv4->sin_addr, bytes.size());
            address = asio::ip::address_v4(bytes);
        } else if (entry->ai_family == AF_INET6) {
            const auto* ipv6 = reinterpret_cast<const sockaddr_in6*>(entry->ai_addr);
            asio::ip::address_v6::bytes_type bytes;
            std::memcpy(bytes.data(), &ipv6->sin6_addr, bytes.size());
            // The scope id is kept so that a link-local IPv6 address still names its interface.
            address = asio::ip::address_v6(bytes, ipv6->sin6_scope_id);
        } else {
            continue;
        }
        // The linear search keeps the first occurrence and the system's order.
        if (std::find(addresses.begin(), addresses.end(), address) == addresses.end()) addresses.push_back(address);
    }
    ::freeaddrinfo(found);
    return addresses;
}

}  // namespace

void resolveHost(const std::shared_ptr<asio::io_context>& io, const std::string& host,
                 std::function<void(std::vector<asio::ip::address>)> done) {
    asio::error_code error;
    const asio::ip::address literal = asio::ip::make_address(host, error);
    if (!error) {
        // Posted rather than called, so done never runs inside resolveHost itself, just as with a
        // looked-up name.
        asio::post(*io, [done = std::move(done), literal] { done({literal}); });
        return;
    }
    // The thread holds the loop, not the caller: whatever the caller's state, posting stays safe.
    // It also counts as the loop's work, so a loop with nothing else to do waits for the answer.
    std::thread([io, work = asio::make_work_guard(*io), host, done = std::move(done)]() mutable {
        std::vector<asio::ip::address> addresses = lookUp(host);
        asio::post(*io, [done = std::move(done), addresses = std::move(addresses)]() mutable { done(std::move(addresses)); });
    }).detach();
}

}  // namespace ovpn::transport
