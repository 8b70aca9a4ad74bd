// Packets through the engine and the library against Debian's `openvpn` 2.6 server, in network
// namespaces of the test's own: echo requests handed to the packet flow reach the server's end of
// the tunnel, and its replies come back to the flow, while the library serves the engine's end
// of the packet socket on its session loop; for a flow read through readPackets, and for one
// that names a readable descriptor, which the session loop then waits for. A flow whose reads
// fail ends the session, either way.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "engine/tests/EngineHarness.h"
#include "ovpn/PacketFraming.h"
#include "ovpn/tests/support/Harness.h"

namespace quorvi {
namespace {

using namespace std::chrono_literals;
using ovpn::testing::ClientProfile;
using ovpn::testing::IpFamily;
using ovpn::testing::OpenVPNServer;
using ovpn::testing::ServerOptions;
using ovpn::testing::TestNetwork;

// The first address the provider was asked to give the tunnel, once it was asked.
std::string tunnelAddress(const PacketTunnelProviderDouble& provider) {
    for (const auto& settings : provider.settingsRequests()) {
        if (settings.ipv4Settings && !settings.ipv4Settings->addresses.empty()) return settings.ipv4Settings->addresses[0];
    }
    return {};
}

bool sawReply(const PacketTunnelProviderDouble& provider, const std::string& source, std::uint16_t sequence) {
    for (const Packet& packet : provider.written().packets) {
        if (ovpn::testing::isEchoReply(packet, IpFamily::v4, ovpn::testing::kTunnelServerV4, source, 7, sequence)) {
            return true;
        }
    }
    return false;
}

struct FlowKind {
    const char* label;
    bool readableDescriptor;
};

class EngineWithServer : public ::testing::TestWithParam<FlowKind> {
protected:
    // Runs `work` on a thread in the client namespace of a network of the test's own, once the
    // engine's session with the server there has started.
    void withStartedSession(const std::function<void(testing::EngineHarness&)>& work) {
        TestNetwork network;
        ASSERT_TRUE(network.create());
        OpenVPNServer server(network, ServerOptions{});
        ASSERT_TRUE(server.start());
        const ClientProfile profile = ClientProfile::forServer(server);

        std::thread client([&] {
            ASSERT_TRUE(network.enterClientNamespace());
            testing::EngineHarness harness(protocolSessions());
            harness.profile = profile.text();
            if (GetParam().readableDescriptor) harness.provider->offerReadableDescriptor();
            harness.start(nlohmann::json::object(), false);
            ASSERT_TRUE(harness.pumpUntilLogged("started", 30s)) << ::testing::PrintToString(harness.log);
            work(harness);
        });
        client.join();
    }
};

TEST_P(EngineWithServer, EchoRequestsFromTheFlowAreAnsweredThroughTheTunnel) {
    QV_REQUIRE_NAMESPACES();
    withStartedSession([](testing::EngineHarness& harness) {
        const std::string source = tunnelAddress(*harness.provider);
        ASSERT_FALSE(source.empty());
        // Several rounds of a batch of requests each, every round answered before the next; a
        // round is sent again when its replies are late (ICMP may be lost like any packet).
        for (std::uint16_t round = 0; round < 5; ++round) {
            const auto first = static_cast<std::uint16_t>(round * 4);
            const auto answered = [&](const PacketTunnelProviderDouble& provider) {
                for (std::uint16_t i = 0; i < 4; ++i) {
                    if (!sawReply(provider, source, static_cast<std::uint16_t>(first + i))) return false;
                }
                return true;
            };
            bool done = false;
            for (int attempt = 0; attempt < 5 && !done; ++attempt) {
                std::vector<Packet> requests;
                for (std::uint16_t i = 0; i < 4; ++i) {
                    requests.push_back(ovpn::testing::echoRequest(IpFamily::v4, source, ovpn::testing::kTunnelServerV4,
                                                                  7, static_cast<std::uint16_t>(first + i)));
                }
                harness.provider->feed(std::move(requests), std::vector<std::uint32_t>(4, ovpn::kPacketFamilyIPv4));
                done = harness.provider->waitUntil(answered, 2s);
            }
            ASSERT_TRUE(done) << "round " << round;
        }
        harness.stop();
        EXPECT_TRUE(harness.runToEnd());
    });
}

// A flow whose reads fail (its device deleted, say) while the server sends nothing that would
// be written to it: the session still ends, as a packet failure.
TEST_P(EngineWithServer, AFlowWhoseReadsFailEndsTheSessionWithAPacketError) {
    QV_REQUIRE_NAMESPACES();
    withStartedSession([](testing::EngineHarness& harness) {
        harness.provider->failReads(posixFailure(EIO));
        EXPECT_TRUE(harness.runToEnd()) << ::testing::PrintToString(harness.log);
        EXPECT_TRUE(harness.sawEntry("event PACKET_IO_ERROR error fatal")) << ::testing::PrintToString(harness.log);
    });
}

INSTANTIATE_TEST_SUITE_P(Engine, EngineWithServer,
                         ::testing::Values(FlowKind{"ReadThroughReadPackets", false},
                                           FlowKind{"WaitedForOnTheSessionLoop", true}),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace quorvi
