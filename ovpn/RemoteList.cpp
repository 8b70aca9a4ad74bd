/*
 * Turns a parsed profile's options into its list of servers in two passes. The first pass walks
 * the options in file order, records each readable `remote` line with its own port and protocol,
 * and keeps the last good `port`/`rport` and `proto` per scope, where index 0 serves as the top
 * level. That pass also notes `remote-random` and reports unreadable values. The second pass
 * resolves each recorded remote against its block, then the top level, then the defaults. Because
 * that pass runs after the walk, a top-level `proto` written below a remote still applies to it.
 */
#include "ovpn/RemoteList.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <string_view>

namespace ovpn {
namespace {

struct ProtocolName {
    std::string_view name;
    transport::Protocol transport;
    Remote::Family family;
};

// The accepted names, all in lower case; the first entry doubles as the default protocol.
constexpr std::array<ProtocolName, 9> kProtocols = {{
    {"udp", transport::Protocol::udp, Remote::Family::any},
    {"udp4", transport::Protocol::udp, Remote::Family::v4},
    {"udp6", transport::Protocol::udp, Remote::Family::v6},
    {"tcp", transport::Protocol::tcp, Remote::Family::any},
    {"tcp4", transport::Protocol::tcp, Remote::Family::v4},
    {"tcp6", transport::Protocol::tcp, Remote::Family::v6},
    {"tcp-client", transport::Protocol::tcp, Remote::Family::any},
    {"tcp4-client", transport::Protocol::tcp, Remote::Family::v4},
    {"tcp6-client", transport::Protocol::tcp, Remote::Family::v6},
}};
constexpr const ProtocolName& kDefaultProtocol = kProtocols[0];
constexpr std::uint16_t kDefaultPort = 1194;

// Only the profile's text is lowered before comparing, so "TCP4" matches "tcp4". Both full ranges
// are compared, so "tcp4x" or "tc" match nothing and yield null.
const ProtocolName* protocolNamed(std::string_view text) {
    const auto same = [text](const ProtocolName& protocol) {
        return std::equal(text.begin(), text.end(), protocol.name.begin(), protocol.name.end(), [](char a, char b) {
            return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
        });
    };
    const auto* found = std::find_if(kProtocols.begin(), kProtocols.end(), same);
    return found == kProtocols.end() ? nullptr : found;
}

// Parses the whole text as a plain decimal: "443" gives 443, while "443x" (trailing characters),
// "0", "70000" and an overflowing value all give nullopt.
std::optional<std::uint16_t> portNumber(std::string_view text) {
    unsigned long value = 0;
    const auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (status != std::errc() || end != text.data() + text.size() || value < 1 || value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

// What one `remote` line says for itself; the rest comes from its scope once the walk is over.
struct RemoteLine {
    const ProfileOption* option;
    std::optional<std::uint16_t> port;
    const ProtocolName* protocol = nullptr;
};

// The last readable `port`/`rport` and `proto` of the profile's top level or of one block.
struct Scope {
    std::optional<std::uint16_t> port;
    const ProtocolName* protocol = nullptr;
};

}  // namespace

RemoteList readRemotes(const OptionList& options) {
    RemoteList list;
    // One scope per connection block plus one; std::min clamps each block index to the last of
    // them, so indexing never runs past the vector.
    std::vector<Scope> scopes(options.connectionBlocks + 1);
    std::vector<RemoteLine> lines;
    const auto report = [&list](const ProfileOption& option, RemoteFault fault) {
        list.problems.push_back({option.line, option.name, fault});
    };
    for (const ProfileOption& option : options.options) {
        // Lines inside an inline block are content, never options of their own.
        if (option.inlineBlock) continue;
        const auto& args = option.args;
        Scope& scope = scopes[std::min(option.connection, options.connectionBlocks)];
        if (option.name == "remote" && !args.empty()) {
            RemoteLine line{&option, std::nullopt, nullptr};
            bool readable = true;
            // Port and protocol are both checked, so one line can report two problems; either
            // failure keeps the whole line out of the list.
            if (args.size() > 1 && !(line.port = portNumber(args[1]))) {
                report(option, RemoteFault::invalidPort);
                readable = false;
            }
            if (args.size() > 2 && !(line.protocol = protocolNamed(args[2]))) {
                report(option, RemoteFault::unknownProtocol);
                readable = false;
            }
            if (readable) lines.push_back(line);
        } else if (option.name == "port" || option.name == "rport") {
            // A bad value is reported and leaves the scope's earlier value in force.
            const auto port = args.empty() ? std::nullopt : portNumber(args[0]);
            if (port) {
                scope.port = port;
            } else {
                report(option, RemoteFault::invalidPort);
            }
        } else if (option.name == "proto") {
            const ProtocolName* protocol = args.empty() ? nullptr : protocolNamed(args[0]);
            if (protocol) {
                scope.protocol = protocol;
            } else {
                report(option, RemoteFault::unknownProtocol);
            }
        } else if (option.name == "remote-random") {
            list.random = true;
        }
    }

    const Scope& top = scopes.front();
    for (const RemoteLine& line : lines) {
        const Scope& block = scopes[std::min(line.option->connection, options.connectionBlocks)];
        // Own value, then block, then top level, then default. Example: `remote h 443` in a block
        // whose `proto` is tcp4, with top-level `port 1195`, gives port 443, protocol "tcp4",
        // family v4.
        const ProtocolName& protocol =
            line.protocol ? *line.protocol : block.protocol ? *block.protocol : top.protocol ? *top.protocol : kDefaultProtocol;
        list.remotes.push_back(Remote{
            .host = line.option->args[0],
            .port = line.port.value_or(block.port.value_or(top.port.value_or(kDefaultPort))),
            .protocol = std::string(protocol.name),
            .transport = protocol.transport,
            .family = protocol.family,
        });
    }
    return list;
}

std::string problemText(const RemoteProblem& problem) {
    return "line " + std::to_string(problem.line) + ": " + problem.option +
           (problem.fault == RemoteFault::invalidPort ? " has an invalid port" : " has an unknown protocol");
}

}  // namespace ovpn
