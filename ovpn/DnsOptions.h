// The DNS options the server pushes, as the client hands them to the tunnel builder: servers in
// the order of their priority, each with its addresses and the domains it serves, then the
// search domains for the whole tunnel.
#pragma once

#include <string>
#include <vector>

namespace ovpn {

struct DnsAddress {
    std::string address;
    unsigned int port = 0;  // 0 when the server gave none: the standard DNS port
};

struct DnsServer {
    std::vector<DnsAddress> addresses;
    std::vector<std::string> domains;
};

struct DnsOptions {
    std::vector<DnsServer> servers;
    std::vector<std::string> searchDomains;
};

}  // namespace ovpn
