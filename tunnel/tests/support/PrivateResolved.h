// systemd-resolved for the tunnel host's DNS tests, as a desktop runs it but wholly the test's
// own: Debian's systemd-resolved of the installed systemd's version (scripts/install-deps unpacks
// it into build/deps and never installs it), in the client namespace of a TestNetwork, on a
// private system bus (a dbus-daemon beside it). Both run in a mount namespace where /run is a
// tmpfs and /etc/passwd, /etc/group and /etc/resolv.conf are the test's copies, the first two
// knowing resolved's user "systemd-resolve": the machine's users, files and resolver never change.
// As they run in the client namespace, they go with it, also when the test is killed.
// Threads: an object belongs to the test thread that made it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ovpn/tests/support/ChildProcess.h"
#include "ovpn/tests/support/NamespaceAvailability.h"
#include "ovpn/tests/support/TestNetwork.h"
#include "ovpn/tests/support/TextFiles.h"

namespace quorvi::tunnel::testing {

// Empty when the unpacked systemd-resolved is there; else why not.
const std::string& resolvedUnavailableReason();

class PrivateResolved {
public:
    // Writes the bus's and resolved's files into a temporary folder of their own and starts both,
    // waiting until resolved answers on the bus.
    ::testing::AssertionResult start(const ovpn::testing::TestNetwork& network);
    // For DBUS_SYSTEM_BUS_ADDRESS.
    std::string busAddress() const;
    // resolvectl with `arguments`, in the client namespace on the private bus.
    ovpn::testing::CommandResult resolvectl(const std::vector<std::string>& arguments) const;
    // The tail of the bus's and resolved's output, for failure messages.
    std::string log() const;

private:
    ovpn::testing::TempDir folder_{"resolved"};
    std::string namespace_;
    ovpn::testing::ChildProcess process_;
};

}  // namespace quorvi::tunnel::testing

// Opens a test that needs the unpacked systemd-resolved: it skips without it, and fails on CI.
#define QV_REQUIRE_RESOLVED() QV_REQUIRE_AVAILABLE(::quorvi::tunnel::testing::resolvedUnavailableReason())
