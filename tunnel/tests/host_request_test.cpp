/*
 * Checks how one line of the host's socket protocol becomes either a HostRequest or a
 * RefusedRequest, and how checkAccess rules on a peer's call. readHostRequest returns a variant: a
 * request holding id, method, start options and message text, or a refusal. A refusal carries the
 * id if one could be read and a malformedRequest failure in the host's error domain. The access
 * checks are table-driven: each row names a method, the peer's uid, an ownership of the tunnel and
 * the error expected, if any.
 */
#include <gtest/gtest.h>

#include <variant>

#include "system/TunnelHostProtocol.h"
#include "tunnel/HostRequest.h"
#include "tunnel/PeerAccess.h"

namespace quorvi::tunnel {
namespace {

// A protocol object that the reader accepts, spliced into the start request texts below.
const std::string kProtocol =
    R"({"providerBundleIdentifier":"com.quorvi.vpn.tunnel","serverAddress":"vpn.example.test","disconnectOnSleep":false})";

// start keeps its options object as sent and message keeps its text; the four methods without
// params are read from id and method alone.
TEST(HostRequest, ReadsEachMethodWithItsParams) {
    const auto start = readHostRequest(R"({"id":7,"method":"start","params":{"protocol":)" + kProtocol +
                                       R"(,"options":{"config":"client","reconnect":false}}})");
    ASSERT_TRUE(std::holds_alternative<HostRequest>(start));
    EXPECT_EQ(std::get<HostRequest>(start).id, 7);
    EXPECT_EQ(std::get<HostRequest>(start).method, HostMethod::start);
    EXPECT_EQ(std::get<HostRequest>(start).options, (nlohmann::json{{"config", "client"}, {"reconnect", false}}));

    const auto message = readHostRequest(R"({"id":8,"method":"message","params":{"message":"stats"}})");
    ASSERT_TRUE(std::holds_alternative<HostRequest>(message));
    EXPECT_EQ(std::get<HostRequest>(message).message, "stats");

    for (const auto& [name, method] : std::vector<std::pair<std::string, HostMethod>>{
             {"stop", HostMethod::stop}, {"status", HostMethod::status},
             {"lastDisconnectError", HostMethod::lastDisconnectError}, {"subscribe", HostMethod::subscribe}}) {
        // Only id and method are given, so a missing params key must be accepted for these
        // methods.
        const auto read = readHostRequest(R"({"id":1,"method":")" + name + R"("})");
        ASSERT_TRUE(std::holds_alternative<HostRequest>(read)) << name;
        EXPECT_EQ(std::get<HostRequest>(read).method, method) << name;
    }
}

// One line that must be refused, with the id its refusal must echo.
struct MalformedCase {
    const char* label;
    std::string line;
    nlohmann::json id;  // the id the refusal carries
};

class MalformedRequest : public ::testing::TestWithParam<MalformedCase> {};

// Every refusal, whatever its cause, uses the same domain and code and carries a nonempty
// description.
TEST_P(MalformedRequest, IsRefusedWithTheIdWhenOneCouldBeRead) {
    const auto read = readHostRequest(GetParam().line);
    ASSERT_TRUE(std::holds_alternative<RefusedRequest>(read));
    const auto& refused = std::get<RefusedRequest>(read);
    EXPECT_EQ(refused.id, GetParam().id);
    EXPECT_EQ(refused.failure.domain, tunnelhost::kHostErrorDomain);
    EXPECT_EQ(refused.failure.code, static_cast<int>(tunnelhost::HostError::malformedRequest));
    EXPECT_FALSE(refused.failure.description.empty());
}

INSTANTIATE_TEST_SUITE_P(
    HostRequest, MalformedRequest,
    ::testing::Values(
        MalformedCase{"Empty", "", nullptr}, MalformedCase{"NotJSON", "status please", nullptr},
        MalformedCase{"NotAnObject", "[1,2]", nullptr},
        MalformedCase{"InvalidUTF8", "{\"id\":1,\"method\":\"\xff\xfe\"}", nullptr},
        MalformedCase{"TooDeep", std::string(100000, '['), nullptr},
        MalformedCase{"TooDeepInsideParams",
                      R"({"id":3,"method":"start","params":{"protocol":{},"options":)" + std::string(200, '['), nullptr},
        MalformedCase{"TooLarge", R"({"id":1,"method":"status","pad":")" + std::string(tunnelhost::kMaxRequestBytes, 'x') + "\"}",
                      nullptr},
        MalformedCase{"NoId", R"({"method":"status"})", nullptr},
        MalformedCase{"TextId", R"({"id":"1","method":"status"})", nullptr},
        MalformedCase{"FractionId", R"({"id":1.5,"method":"status"})", nullptr},
        MalformedCase{"NoMethod", R"({"id":4})", 4}, MalformedCase{"UnknownMethod", R"({"id":5,"method":"reboot"})", 5},
        MalformedCase{"MethodNotAText", R"({"id":6,"method":["stop"]})", 6},
        MalformedCase{"StartWithoutParams", R"({"id":7,"method":"start"})", 7},
        MalformedCase{"StartWithoutOptions", R"({"id":8,"method":"start","params":{"protocol":)" + kProtocol + "}}", 8},
        MalformedCase{"StartWithABadProtocol",
                      R"({"id":9,"method":"start","params":{"protocol":{"serverAddress":1},"options":{}}})", 9},
        MalformedCase{"MessageNotAText", R"({"id":10,"method":"message","params":{"message":{"a":1}}})", 10}),
    [](const auto& info) { return std::string(info.param.label); });

// Peer uids: 0 is root, and the other two are two distinct ordinary users.
constexpr uid_t kRoot = 0;
constexpr uid_t kAlice = 1000;
constexpr uid_t kBob = 1001;

// A peer's call and the expected outcome: no refusal, busy, or notPermitted.
struct AccessCase {
    const char* label;
    HostMethod method;
    uid_t peer;
    TunnelOwnership ownership;
    std::optional<tunnelhost::HostError> refusal;
};

class Access : public ::testing::TestWithParam<AccessCase> {};

// checkAccess returns an optional failure; every refusal in this table must say in its text that
// another user is involved.
TEST_P(Access, FollowsTheTunnelsOwner) {
    const auto refusal = checkAccess(GetParam().method, GetParam().peer, GetParam().ownership);
    if (!GetParam().refusal) {
        EXPECT_FALSE(refusal) << refusal->description;
        return;
    }
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->domain, tunnelhost::kHostErrorDomain);
    EXPECT_EQ(refusal->code, static_cast<int>(*GetParam().refusal));
    EXPECT_NE(refusal->description.find("another user"), std::string::npos) << refusal->description;
}

// TunnelOwnership pairs the owner's uid, if any, with whether the tunnel still runs; kAliceRan
// keeps its owner after the tunnel ended.
const TunnelOwnership kNothingRan{std::nullopt, false};
const TunnelOwnership kAliceRuns{kAlice, true};
const TunnelOwnership kAliceRan{kAlice, false};
constexpr auto kBusy = tunnelhost::HostError::busy;
constexpr auto kNotPermitted = tunnelhost::HostError::notPermitted;

// While a tunnel runs, another user's start is busy, even root's, though the owner may start
// again. Stop, message, status and subscribe are then for the owner and root alone. The last
// disconnect error stays theirs after the end. With nothing running, status and subscribe are open
// to anyone.
INSTANTIATE_TEST_SUITE_P(
    HostRequest, Access,
    ::testing::Values(
        AccessCase{"AnyoneStartsWhenNothingRan", HostMethod::start, kBob, kNothingRan, std::nullopt},
        AccessCase{"AnotherUserStartsAfterTheTunnelEnded", HostMethod::start, kBob, kAliceRan, std::nullopt},
        AccessCase{"AnotherUsersStartIsBusy", HostMethod::start, kBob, kAliceRuns, kBusy},
        AccessCase{"RootsStartIsBusyToo", HostMethod::start, kRoot, kAliceRuns, kBusy},
        AccessCase{"TheOwnerMayStartAgain", HostMethod::start, kAlice, kAliceRuns, std::nullopt},
        AccessCase{"TheOwnerStops", HostMethod::stop, kAlice, kAliceRuns, std::nullopt},
        AccessCase{"RootStops", HostMethod::stop, kRoot, kAliceRuns, std::nullopt},
        AccessCase{"AnotherUserMayNotStop", HostMethod::stop, kBob, kAliceRuns, kNotPermitted},
        AccessCase{"AnotherUserMayNotSendMessages", HostMethod::message, kBob, kAliceRuns, kNotPermitted},
        AccessCase{"AnotherUserMayNotReadStatus", HostMethod::status, kBob, kAliceRuns, kNotPermitted},
        AccessCase{"AnotherUserMayNotSubscribe", HostMethod::subscribe, kBob, kAliceRuns, kNotPermitted},
        AccessCase{"AnotherUserMayNotReadTheLastError", HostMethod::lastDisconnectError, kBob, kAliceRan, kNotPermitted},
        AccessCase{"TheOwnerReadsTheLastError", HostMethod::lastDisconnectError, kAlice, kAliceRan, std::nullopt},
        AccessCase{"RootReadsTheLastError", HostMethod::lastDisconnectError, kRoot, kAliceRan, std::nullopt},
        AccessCase{"AnyoneReadsThatNoTunnelRuns", HostMethod::status, kBob, kAliceRan, std::nullopt},
        AccessCase{"AnyoneSubscribesWhileNoTunnelRuns", HostMethod::subscribe, kBob, kNothingRan, std::nullopt},
        AccessCase{"RootReadsStatus", HostMethod::status, kRoot, kAliceRuns, std::nullopt}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace quorvi::tunnel
