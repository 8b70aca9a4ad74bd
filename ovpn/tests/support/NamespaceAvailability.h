// Whether this machine lets the test make network namespaces, and what a test does when it does
// not: skip with the reason, except on CI (CI=true), where a test that cannot run is a failure.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace ovpn::testing {

// Empty when namespaces can be made here (checked once per process by making one); else why not.
const std::string& namespaceUnavailableReason();

enum class Verdict { run, skip, fail };
// What a test needing namespaces does, given the reason above and the value of CI (or null).
Verdict namespaceVerdict(const std::string& unavailableReason, const char* ciVariable);

}  // namespace ovpn::testing

// Opens a test that needs what `unavailableReason` (a string, empty when it is there) is about.
#define QV_REQUIRE_AVAILABLE(unavailableReason)                                                       \
    do {                                                                                              \
        const std::string& qvReason = (unavailableReason);                                            \
        switch (::ovpn::testing::namespaceVerdict(qvReason, std::getenv("CI"))) {                     \
            case ::ovpn::testing::Verdict::run: break;                                                \
            case ::ovpn::testing::Verdict::skip: GTEST_SKIP() << qvReason;                            \
            case ::ovpn::testing::Verdict::fail: FAIL() << qvReason << " (required because CI=true)"; \
        }                                                                                             \
    } while (false)

// Opens a test that needs network namespaces.
#define QV_REQUIRE_NAMESPACES() QV_REQUIRE_AVAILABLE(::ovpn::testing::namespaceUnavailableReason())
