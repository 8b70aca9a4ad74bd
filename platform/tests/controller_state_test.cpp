/*
 * Tests the VPN controller's state before any status refresh: the initial status record, how the
 * provider identifier and the system-extension switch are read from bundle information keys, the
 * bounded log, and the lookup and caching of the saved tunnel configuration. Most tests use the
 * fixture's vpn() controller, which shares the fixture's queue, tunnel service, extension, bundle
 * and vault doubles. The provider-ID test builds one controller per case over its own key double,
 * so no case sees another's keys.
 */
#include "platform/tests/ControllerHarness.h"

#include "platform/records/Clock.h"

namespace quorvi {
namespace {

using State = ControllerTest;

TEST_F(State, FreshStatusIsTheInitialRecord) {
    // The timestamp is set when the record is built, so the test brackets it between two clock
    // readings instead of comparing it exactly. The expected record then reuses the value it read.
    const double before = now();
    nlohmann::json status = vpn().lastStatus();
    const double timestamp = status["timestamp"].get<double>();
    EXPECT_GE(timestamp, before);
    EXPECT_LE(timestamp, now());
    EXPECT_EQ(status, (nlohmann::json{{"phase", "disconnected"}, {"profileId", nullptr}, {"connectedAt", nullptr},
                                      {"bytesIn", 0}, {"bytesOut", 0}, {"timestamp", timestamp},
                                      {"tunnelAddress", ""}, {"routeScope", ""}, {"message", ""}}));
    // JSON equality treats 0 and 0.0 as equal, so the test checks separately that the counter is
    // stored as an integer.
    EXPECT_TRUE(status["bytesIn"].is_number_integer());
    EXPECT_TRUE(vpn().logs().empty());
}

TEST_F(State, ProviderIDComesFromTheInformationKeyWhenItIsText) {
    struct Case {
        std::optional<nlohmann::json> key;
        std::string providerID;
    };
    // A string is taken as it is, even when empty. A missing key or a non-string value such as 42
    // falls back to the default identifier.
    const Case cases[] = {
        {std::nullopt, "com.quorvi.vpn.tunnel"},
        {nlohmann::json(42), "com.quorvi.vpn.tunnel"},
        {nlohmann::json(""), ""},
        {nlohmann::json("com.example.other"), "com.example.other"},
    };
    for (const auto& c : cases) {
        BundleInformationDouble keys;
        if (c.key) keys.keys["QVProviderBundleIdentifier"] = *c.key;
        VPNController controller(queue, tunnels, extensions, keys, vault);
        EXPECT_EQ(controller.providerID(), c.providerID) << (c.key ? c.key->dump() : "absent");
    }
}

TEST_F(State, OnlyTheBooleanTrueAsksForSystemExtensionActivation) {
    struct Case {
        std::optional<nlohmann::json> key;
        bool use;
    };
    // Only a JSON boolean true turns the switch on. The string "true" and the number 1 both read
    // as false.
    const Case cases[] = {{std::nullopt, false}, {nlohmann::json(false), false}, {nlohmann::json("true"), false},
                          {nlohmann::json(1), false},     {nlohmann::json(true), true}};
    for (const auto& c : cases) {
        // The fixture's bundle double is shared across rounds, so the key is erased first. Without
        // this, one case's value could leak into a later case.
        bundle.keys.erase("QVUseSystemExtension");
        if (c.key) bundle.keys["QVUseSystemExtension"] = *c.key;
        EXPECT_EQ(vpn().useSystemExtension(), c.use) << (c.key ? c.key->dump() : "absent");
    }
}

TEST_F(State, TheLogKeepsTheThreeHundredNewestEntries) {
    // The second argument marks an error, and even numbers pass true. So index 0 (entry 1) is info
    // and index 1 (entry 2) is error.
    for (int i = 1; i <= 300; ++i) vpn().log("entry " + std::to_string(i), i % 2 == 0);
    ASSERT_EQ(vpn().logs().size(), 300u);
    EXPECT_EQ(vpn().logs().front().message, "entry 1");
    EXPECT_EQ(vpn().logs().front().level, "info");
    EXPECT_EQ(vpn().logs()[1].level, "error");

    // The 301st entry pushes out the oldest one. The size stays at 300, the front becomes entry 2
    // and the back is entry 301.
    vpn().log("entry 301", false);
    ASSERT_EQ(vpn().logs().size(), 300u);
    EXPECT_EQ(vpn().logs().front().message, "entry 2");
    EXPECT_EQ(vpn().logs().back().message, "entry 301");
}

TEST_F(State, LookUpTakesTheFirstConfigurationOfOurExtensionAndCachesIt) {
    // Four saved entries must be skipped in order: one with no protocol, one of another kind, one
    // with no provider identifier, and one naming a different provider. "first" is the earliest
    // match, and "second" shows that later matches are ignored.
    TunnelProtocol otherKind = ourProtocol("X");
    otherKind.kind = TunnelProtocolKind::other;
    TunnelProtocol noIdentifier = ourProtocol("X");
    noIdentifier.providerBundleIdentifier.reset();
    tunnels.addSaved(std::nullopt);
    tunnels.addSaved(otherKind);
    tunnels.addSaved(noIdentifier);
    tunnels.addSaved(ourProtocol("X", "com.example.other"));
    auto first = tunnels.addSaved(ourProtocol("first"));
    tunnels.addSaved(ourProtocol("second"));

    auto found = run(vpn().loadManager());
    ASSERT_TRUE(found.ok());
    EXPECT_EQ(found->get(), first.get());
    EXPECT_EQ(tunnels.loadAllCalls, 1);

    // With the saved list cleared, the second call can only be answered from the cache. It returns
    // the same object and loadAll is not called again.
    tunnels.saved.clear();
    auto again = run(vpn().loadManager());
    EXPECT_EQ(again->get(), first.get()) << "a found configuration is never looked up again";
    EXPECT_EQ(tunnels.loadAllCalls, 1);
}

TEST_F(State, LookUpThatFindsNothingOrFailsAsksTheServiceAgainNextTime) {
    // Only another provider's configuration is saved, so the lookup succeeds with a null result
    // instead of failing.
    tunnels.addSaved(ourProtocol("X", "com.example.other"));
    auto none = run(vpn().loadManager());
    ASSERT_TRUE(none.ok());
    EXPECT_EQ(*none, nullptr);

    // A failing load comes back as the same failure. Like the empty result, it is not cached.
    tunnels.loadAllFailure = Failure{kTunnelServiceErrorDomain, 5, "The configuration store is unavailable."};
    auto failed = run(vpn().loadManager());
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.failure(), *tunnels.loadAllFailure);

    tunnels.loadAllFailure.reset();
    auto ours = tunnels.addSaved(ourProtocol("first"));
    auto found = run(vpn().loadManager());
    EXPECT_EQ(found->get(), ours.get());
    // Three loadAll calls in total: the empty lookup, the failed one and the successful one each
    // asked the service.
    EXPECT_EQ(tunnels.loadAllCalls, 3);
}

}  // namespace
}  // namespace quorvi
