/*
 * Builds a text snapshot of a namespace's routing. For IPv4 and then IPv6, it adds the routes of
 * every table minus local-table lines, then the policy rules. Two IPv4 kernel settings follow.
 * Equal snapshots before and after mean none of these changed.
 */
#include "tunnel/tests/support/NamespaceRouting.h"

#include <sstream>

#include "ovpn/tests/support/ChildProcess.h"

namespace quorvi::tunnel::testing {

using ovpn::testing::runCommand;

std::string namespaceRouting(const std::string& namespaceName) {
    std::string text;
    for (const char* family : {"-4", "-6"}) {
        std::istringstream lines(runCommand({"ip", family, "-n", namespaceName, "route", "show", "table", "all"}).output);
        for (std::string line; std::getline(lines, line);) {
            // The match needs a space on each side of " table local ", so it drops lines naming
            // that table in the middle.
            if (line.find(" table local ") == std::string::npos) text += line + "\n";
        }
        text += runCommand({"ip", family, "-n", namespaceName, "rule", "show"}).output;
    }
    for (const char* setting : {"src_valid_mark", "rp_filter"}) {
        // Read through `ip netns exec`, because /proc/sys/net shows the network namespace of the
        // process reading it.
        text += runCommand({"ip", "netns", "exec", namespaceName, "cat", std::string("/proc/sys/net/ipv4/conf/all/") + setting})
                    .output;
    }
    return text;
}

}  // namespace quorvi::tunnel::testing
