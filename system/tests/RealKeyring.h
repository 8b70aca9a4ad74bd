// Tests that meet the real Secret Service run only inside scripts/with-keyring, which gives them
// a private session bus and keyring daemon; anywhere else they fail at once rather than skip or
// write into the user's own keyring.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

namespace quorvi::testing {

inline ::testing::AssertionResult insidePrivateKeyring() {
    const char* inner = std::getenv("QV_KEYRING_INNER");
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (inner == nullptr || std::string_view(inner) != "1" || bus == nullptr) {
        return ::testing::AssertionFailure()
               << "no private session bus with a keyring daemon: run this test under scripts/with-keyring";
    }
    return ::testing::AssertionSuccess();
}

// An account no other test, run, or parallel process uses, named after the running test.
inline std::string uniqueAccount(std::string_view stem) {
    static int counter = 0;
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(stem) + "-" + test->test_suite_name() + "." + test->name() + "-" +
                       std::to_string(getpid()) + "-" + std::to_string(++counter);
    return name;
}

}  // namespace quorvi::testing
