/*
 * Tests that readRemotes turns a parsed profile into an ordered list of remotes, each with a port,
 * a protocol name, a transport and an address family, and that it reports the lines it cannot use.
 * The table kCases drives two tests: one compares the text form of the remotes and problems, and
 * the other checks that the client helper's eval_config and session::readSessionPlan agree on each
 * profile. Every profile goes through parseProfile first, by way of options().
 */
#include "ovpn/RemoteList.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ovpn/ClientAPI.h"
#include "ovpn/session/SessionPlan.h"

namespace ovpn {
namespace {

// Parses a profile text into options. The check does not stop the test, so a parse failure is
// reported and the test still reads whatever list the parse returned.
OptionList options(const std::string& profile) {
    ProfileParse parse = parseProfile(profile);
    EXPECT_TRUE(parse.ok()) << parse.error;
    return std::move(parse.list);
}

// Gives "host:port/protocol " for each remote, with a trailing space, so an empty vector yields ""
// and a list compares as one string. For example, remote a 443 TCP gives "a:443/tcp ".
std::string describe(const std::vector<Remote>& remotes) {
    std::string text;
    for (const Remote& remote : remotes) text += remote.host + ":" + std::to_string(remote.port) + "/" + remote.protocol + " ";
    return text;
}

// Gives "line option port, " or "line option protocol, " for each problem. Any fault other than
// invalidPort prints as protocol.
std::string describe(const std::vector<RemoteProblem>& problems) {
    std::string text;
    for (const RemoteProblem& problem : problems) {
        text += std::to_string(problem.line) + " " + problem.option +
                (problem.fault == RemoteFault::invalidPort ? " port, " : " protocol, ");
    }
    return text;
}

// One profile and the exact text the two describe overloads must produce for it; an empty string
// means no remotes or no problems.
struct Case {
    const char* label;
    std::string profile;
    std::string remotes;   // host:port/protocol, in the order read
    std::string problems;  // line, option and what is wrong with it
};

// Worked cases from the table: a remote's own port and protocol override the top-level ones, and
// "TCP" is stored as "tcp". "00443" reads as 443. A bare remote is dropped without a problem. A
// block's port applies only to its own remote. Inline <remote> and <port> blocks are not read as
// directives. Each rejected port or protocol drops its remote and is reported with its one-based
// line number, port before protocol on the same line. A rejected top-level value keeps the earlier
// one.
const Case kCases[] = {
    {"defaults", "remote a\n", "a:1194/udp ", ""},
    {"lineOwnPortAndProtocolWin", "port 2000\nproto udp\nremote a 443 TCP\n", "a:443/tcp ", ""},
    {"protocolNamesInAnyCase", "remote a 1 tcp-client\nremote b 2 UDP6\nremote c 3 tcp4\nremote d 4 Tcp6-Client\n",
     "a:1/tcp-client b:2/udp6 c:3/tcp4 d:4/tcp6-client ", ""},
    {"portEdgesAndLeadingZeros", "remote a 1\nremote b 65535\nremote c 00443\n", "a:1/udp b:65535/udp c:443/udp ", ""},
    {"laterTopLevelLinesApplyToEarlierRemotes", "remote a\nrport 2000\nproto tcp4\n", "a:2000/tcp4 ", ""},
    {"lastPortWins", "port 1\nremote a\nport 2\n", "a:2/udp ", ""},
    {"remoteWithoutHostNamesNoServer", "remote\nremote b\n", "b:1194/udp ", ""},
    {"quotedAndPrefixed", "--remote \"vpn example\" '53'\n", "vpn example:53/udp ", ""},
    {"blockWithItsOwnPortAndProtocol",
     "port 2000\nproto udp\n<connection>\nremote c\nport 3000\nproto tcp4\n</connection>\n", "c:3000/tcp4 ", ""},
    {"blockFallsBackToTheTopLevel", "<connection>\nremote c\n</connection>\nport 2000\nproto tcp\n", "c:2000/tcp ", ""},
    {"blockWithoutRemoteLendsNothing", "<connection>\nport 7\nproto tcp\n</connection>\nremote e\n", "e:1194/udp ", ""},
    {"fileOrderAcrossBlocks",
     "proto tcp-client\n<connection>\nremote c\nport 5000\n</connection>\nremote d\n<connection>\nremote e 6000 "
     "udp4\n</connection>\n",
     "c:5000/tcp-client d:1194/tcp-client e:6000/udp4 ", ""},
    {"inlineBlocksAreContent", "<remote>\nevil 1\n</remote>\n<port>\n0\n</port>\nremote good\n", "good:1194/udp ", ""},
    {"remoteRandomKeepsTheFileOrderHere", "remote-random\nremote a\n", "a:1194/udp ", ""},
    {"portsOutOfRangeOrNotNumbers",
     "remote a 0\nremote b 65536\nremote c -1\nremote d +80\nremote e 1.5\nremote f https\nremote g \"\"\n"
     "remote h 184467440737095516160\nremote ok\n",
     "ok:1194/udp ",
     "1 remote port, 2 remote port, 3 remote port, 4 remote port, 5 remote port, 6 remote port, 7 remote port, "
     "8 remote port, "},
    {"protocolsThisClientDoesNotSpeak", "remote a 1 sctp\nremote b 1 udp-client\nremote c 1 tcp-server\n", "",
     "1 remote protocol, 2 remote protocol, 3 remote protocol, "},
    {"badPortAndProtocolOnOneLine", "remote a 0 sctp\n", "", "1 remote port, 1 remote protocol, "},
    {"directivesWithoutOrWithBadValues", "port\nrport https\nproto\nproto udp5\nremote a\n", "a:1194/udp ",
     "1 port port, 2 rport port, 3 proto protocol, 4 proto protocol, "},
    {"badValueKeepsTheEarlierOne", "port 2000\nport 70000\nremote a\n", "a:2000/udp ", "2 port port, "},
    {"badValueInBlock", "<connection>\nremote c\nport 0\n</connection>\n", "c:1194/udp ", "3 port port, "},
    {"noRemote", "client\n", "", ""},
};

TEST(RemoteList, ReadsRemotesInOrderAndReportsWhatItCannotRead) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        // The first Case whose profile starts with remote-random is the only one expected to set
        // list.random.
        const RemoteList list = readRemotes(options(c.profile));
        EXPECT_EQ(describe(list.remotes), c.remotes);
        EXPECT_EQ(describe(list.problems), c.problems);
        // This ties list.random to the profile's first line. A case that puts remote-random
        // anywhere else would need its own expectation.
        EXPECT_EQ(list.random, c.profile.starts_with("remote-random"));
    }
}

TEST(RemoteList, ProtocolGivesTheTransportAndTheAddressFamily) {
    constexpr auto udp = transport::Protocol::udp;
    constexpr auto tcp = transport::Protocol::tcp;
    struct ProtocolCase {
        const char* name;
        transport::Protocol transport;
        Remote::Family family;
    };
    // Each name is tried in mixed case, because matching is case-insensitive. A name without a 4
    // or 6 keeps the family open (any), and each -client form maps to tcp.
    const ProtocolCase protocols[] = {
        {"udp", udp, Remote::Family::any},        {"udp4", udp, Remote::Family::v4},
        {"UDP6", udp, Remote::Family::v6},        {"tcp", tcp, Remote::Family::any},
        {"tcp4", tcp, Remote::Family::v4},         {"tcp6", tcp, Remote::Family::v6},
        {"tcp-client", tcp, Remote::Family::any},  {"tcp4-client", tcp, Remote::Family::v4},
        {"TCP6-CLIENT", tcp, Remote::Family::v6},
    };
    for (const ProtocolCase& protocol : protocols) {
        // The same name is given once as the remote's own protocol and once as a top-level proto
        // with a bare remote, so both paths must yield the same transport and family.
        for (const std::string& profile : {"remote a 1 " + std::string(protocol.name) + "\n",
                                           "proto " + std::string(protocol.name) + "\nremote a\n"}) {
            const RemoteList list = readRemotes(options(profile));
            // ASSERT rather than EXPECT, so that remotes[0] below is never read from an empty
            // list.
            ASSERT_EQ(list.remotes.size(), 1u) << profile;
            EXPECT_EQ(list.remotes[0].transport, protocol.transport) << profile;
            EXPECT_EQ(list.remotes[0].family, protocol.family) << profile;
        }
    }
}

// Every connect passes the evaluation first, so the connection must never take a profile that
// the evaluation refuses, nor try first another server than the evaluation reported.
TEST(RemoteList, EvaluationAndConnectionAgree) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        // A CA of some kind is all else the evaluation needs.
        const std::string profile = "peer-fingerprint 01:02\n" + c.profile;
        ClientAPI::OpenVPNClientHelper helper;
        ClientAPI::Config config;
        config.content = profile;
        const ClientAPI::EvalConfig evaluation = helper.eval_config(config);
        const session::PlanReading reading = session::readSessionPlan(options(profile));
        // When the evaluation fails, the plan must fail with the config-error status and the same
        // message.
        if (evaluation.error) {
            EXPECT_EQ(reading.unsupported, ClientAPI::kConfigErrorStatus);
            EXPECT_EQ(reading.why, evaluation.message);
        } else if (evaluation.remoteHost.empty()) {
            EXPECT_EQ(reading.unsupported, "TRANSPORT_ERROR");
        } else {
            ASSERT_EQ(reading.unsupported, "") << reading.why;
            // The plan's first remote must match the evaluated host, port (as text) and protocol
            // name, because that is the server tried first.
            const Remote& first = reading.plan.remotes.front();
            EXPECT_EQ(first.host, evaluation.remoteHost);
            EXPECT_EQ(std::to_string(first.port), evaluation.remotePort);
            EXPECT_EQ(first.protocol, evaluation.remoteProto);
        }
    }
}

}  // namespace
}  // namespace ovpn
