/*
 * Checks once per process whether network namespaces can be made, by making and deleting a
 * throwaway one, and turns that reason and the CI variable into run, skip or fail.
 */
#include "ovpn/tests/support/NamespaceAvailability.h"

#include <unistd.h>

#include <cstring>

#include "ovpn/tests/support/ChildProcess.h"
#include "ovpn/tests/support/LeftoverSweep.h"

namespace ovpn::testing {
namespace {

std::string probe() {
    // Without root it returns before sweeping leftovers.
    if (::geteuid() != 0) return "needs root to make network namespaces";
    sweepLeftoversOnce();
    // The "p" keeps the "qvt<pid>x…" form, so a namespace left by a killed probe is swept later.
    const std::string name = nextStem() + "p";
    const CommandResult made = runCommand({"ip", "netns", "add", name});
    if (made.exitCode != 0) return "cannot make a network namespace: " + lastLines(made.output, 3);
    deleteNamespace(name);
    return {};
}

}  // namespace

const std::string& namespaceUnavailableReason() {
    static const std::string reason = probe();
    return reason;
}

Verdict namespaceVerdict(const std::string& unavailableReason, const char* ciVariable) {
    if (unavailableReason.empty()) return Verdict::run;
    // Only the exact value "true" fails; any other value or none skips.
    return ciVariable != nullptr && std::strcmp(ciVariable, "true") == 0 ? Verdict::fail : Verdict::skip;
}

}  // namespace ovpn::testing
