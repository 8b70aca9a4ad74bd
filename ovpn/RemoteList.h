// The servers a profile names, read by one set of rules for both of their readers: the
// evaluation, which reports the first of them, and the connection, which tries them all. Each
// `remote` line in file order, <connection> blocks included, with the port and protocol that
// apply to it, and every `remote`, `port`, `rport` or `proto` whose value cannot be read.
// Stateless; callable from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ovpn/ProfileParser.h"
#include "ovpn/transport/Protocol.h"

namespace ovpn {

// One server the profile names.
struct Remote {
    std::string host;
    std::uint16_t port = 1194;
    std::string protocol = "udp";  // as the profile names it, in lower case: "udp", "tcp4-client", ...
    transport::Protocol transport = transport::Protocol::udp;
    enum class Family { any, v4, v6 } family = Family::any;  // the host's addresses the protocol allows
};

enum class RemoteFault { invalidPort, unknownProtocol };

// A value the reader could not read: the profile is wrong, whoever reads it.
struct RemoteProblem {
    std::size_t line = 0;
    std::string option;  // "remote", "port", "rport" or "proto"
    RemoteFault fault = RemoteFault::invalidPort;
};

struct RemoteList {
    std::vector<Remote> remotes;          // in file order
    std::vector<RemoteProblem> problems;  // in file order
    bool random = false;                  // `remote-random`: the connection tries them in random order
};

// A remote line's own port and protocol win; otherwise the last `port` or `rport` and `proto` of
// its <connection> block; otherwise the last of the profile's top level, wherever in the file it
// stands; otherwise 1194 and udp. A block lends nothing to remotes outside it. A port is a whole
// number from 1 to 65535; a protocol is one of udp, udp4, udp6, tcp, tcp4, tcp6, tcp-client,
// tcp4-client, tcp6-client, in any letter case. A `remote` without a host names no server and is
// skipped; one whose own port or protocol cannot be read is left out and reported. Inline blocks
// are content, never one of these lines.
RemoteList readRemotes(const OptionList& options);

// The problem as the evaluation words its reasons, for developers ("line 3: port has an invalid
// port").
std::string problemText(const RemoteProblem& problem);

}  // namespace ovpn
