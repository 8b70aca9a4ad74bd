/*
 * Checks that activatedSocket() returns a descriptor only when LISTEN_PID names this process and
 * LISTEN_FDS is a positive number, across five cases. In every case, whatever the result,
 * LISTEN_PID, LISTEN_FDS and LISTEN_FDNAMES must be gone from the environment after the call.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "tunnel/SocketActivation.h"

namespace quorvi::tunnel {
namespace {

struct ActivationCase {
    const char* label;
    std::string pid;  // "self" for this process
    const char* count;
    std::optional<int> socket;
};

class SocketActivation : public ::testing::TestWithParam<ActivationCase> {};

TEST_P(SocketActivation, TakesTheFirstPassedSocketMeantForThisProcessOnly) {
    // "self" becomes this process's pid. ForAnotherProcess uses pid 1, a different process from
    // the test's own.
    const std::string pid = GetParam().pid == "self" ? std::to_string(getpid()) : GetParam().pid;
    // An empty pid or a null count leaves that variable unset, which is how NoneSet sees no
    // variables at all.
    if (!pid.empty()) setenv("LISTEN_PID", pid.c_str(), 1);
    if (GetParam().count) setenv("LISTEN_FDS", GetParam().count, 1);
    setenv("LISTEN_FDNAMES", "tunnel.sock", 1);
    EXPECT_EQ(activatedSocket(), GetParam().socket);
    for (const char* name : {"LISTEN_PID", "LISTEN_FDS", "LISTEN_FDNAMES"}) {
        EXPECT_EQ(std::getenv(name), nullptr) << name << " is not handed to what the host starts";
    }
}

// Passed expects descriptor 3, where socket activation's handed-over descriptors start. The label
// of each case becomes the test's name.
INSTANTIATE_TEST_SUITE_P(
    HostStart, SocketActivation,
    ::testing::Values(ActivationCase{"Passed", "self", "1", 3}, ActivationCase{"ForAnotherProcess", "1", "1", std::nullopt},
                      ActivationCase{"NoneSet", "", nullptr, std::nullopt},
                      ActivationCase{"NoSockets", "self", "0", std::nullopt},
                      ActivationCase{"NotANumber", "self", "1x", std::nullopt}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace quorvi::tunnel
