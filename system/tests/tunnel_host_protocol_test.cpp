/*
 * Checks the JSON coding used for tunnel protocols, failures and status reports: valid values must
 * survive being encoded and decoded unchanged, and values of the wrong shape must fail to decode
 * instead of being read in part.
 */
#include "system/TunnelHostProtocol.h"

#include <gtest/gtest.h>

namespace quorvi::tunnelhost {
namespace {

// The protocol goes through text and back, so serialising and parsing are covered as well as the
// JSON mapping.
TEST(TunnelHostProtocol, ValuesSurviveTheirJson) {
    TunnelProtocol protocol;
    protocol.providerBundleIdentifier = "com.quorvi.vpn.tunnel";
    protocol.serverAddress = "vpn.example.test";
    protocol.providerConfiguration = nlohmann::json{{"profileId", "abc"}};
    EXPECT_EQ(decodeProtocol(nlohmann::json::parse(encodeProtocol(protocol).dump())), protocol);

    const Failure failure{"com.quorvi.vpn.engine", 1, "Connection failed (AUTH_FAILED)."};
    EXPECT_EQ(decodeFailure(encodeFailure(failure)), failure);

    const StatusReport connected{TunnelStatus::connected, fromEpochMilliseconds(1'797'255'631'123)};
    EXPECT_EQ(decodeStatus(encodeStatus(connected)), connected);
    // A default report has no date and must round-trip as well.
    EXPECT_EQ(decodeStatus(encodeStatus(StatusReport{})), StatusReport{});
}

// Each text differs from a valid value by a wrong type, an out-of-range status or a non-integer
// code.
TEST(TunnelHostProtocol, MisshapenValuesAreRefused) {
    for (const char* text : {R"([])", R"({"serverAddress": 3})", R"({"serverAddress": "a", "providerConfiguration": []})",
                             R"({"serverAddress": "a", "disconnectOnSleep": "no"})"}) {
        EXPECT_FALSE(decodeProtocol(nlohmann::json::parse(text))) << text;
    }
    for (const char* text : {R"({"status": 6})", R"({"status": -1})", R"({"status": "3"})",
                             R"({"status": 3, "connectedDate": "today"})"}) {
        EXPECT_FALSE(decodeStatus(nlohmann::json::parse(text))) << text;
    }
    EXPECT_FALSE(decodeFailure(nlohmann::json::parse(R"({"domain": "x", "code": 1.5, "description": ""})")));
}

}  // namespace
}  // namespace quorvi::tunnelhost
