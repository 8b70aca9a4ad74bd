/*
 * Tests the engine's packet path with scripted sessions and the provider double. Datagrams the
 * library writes to the tunnel socket must reach the flow with the right family, or be dropped if
 * badly framed or too long. Flow reads must reach the socket in order, one batch at a time. Packet
 * failures end the session with PACKET_IO_ERROR, and a closed path's late callbacks do nothing.
 * Each test sets the harness steps before start, then synchronizes through the provider double's
 * waits and Signals.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/tests/EngineHarness.h"

namespace quorvi {
namespace {

using ovpn::FramedPacket;
using ovpn::ScriptContext;
using ovpn::TunBuilderBase;
using testing::EngineHarness;
using testing::Signal;
namespace script = ovpn::script;
using Strings = std::vector<std::string>;
using Batch = PacketTunnelProviderDouble::Batch;

// One IPv4 address is enough for the tunnel to carry IPv4, which these tests use.
ovpn::ScriptStep establishTunnel() {
    return script::establish([](TunBuilderBase& builder) { builder.tun_builder_add_address("10.8.0.6", 24, "", false, false); });
}

// Takes ints so byte lists can be written as plain literals without narrowing casts.
std::vector<std::uint8_t> bytes(std::initializer_list<int> values) {
    std::vector<std::uint8_t> out;
    for (int value : values) out.push_back(static_cast<std::uint8_t>(value));
    return out;
}

bool writtenAtLeast(const PacketTunnelProviderDouble& provider, std::size_t count) {
    return provider.written().packets.size() >= count;
}

// Of the eight datagrams, only the 1-byte packet, the IPv6 one and the last one are expected at
// the flow, in that order, tagged 2, 30 and 2. The others are dropped: the header-only one, family
// 0, the two host-byte-order headers and the short one.
TEST(PacketPath, ForwardsWellFramedDatagramsToTheFlowAndDropsTheRest) {
    EngineHarness harness;
    harness.steps = {establishTunnel(),
                     script::sendRaw({
                         bytes({0, 0, 0, 2}),                  // header only
                         bytes({0, 0, 0, 2, 0xAA}),            // a 1-byte packet
                         bytes({0, 0, 0, 30, 1, 2, 3}),        // IPv6
                         bytes({0, 0, 0, 0, 4, 5}),            // family 0
                         bytes({2, 0, 0, 0, 6, 7}),            // IPv4 in host byte order
                         bytes({0, 0, 30, 0, 8, 9}),           // IPv6 in host byte order
                         bytes({0, 0, 2}),                     // shorter than a header
                         bytes({0, 0, 0, 2, 0x45, 0, 0, 20}),  // the last one
                     }),
                     script::awaitStop()};
    harness.start();
    // Waiting for three packets is enough because the last datagram sent is the last expected;
    // anything forwarded wrongly would show up before it.
    ASSERT_TRUE(harness.provider->waitUntil([](const auto& p) { return writtenAtLeast(p, 3); }));
    const Batch written = harness.provider->written();
    EXPECT_EQ(written.packets, (std::vector<Packet>{{0xAA}, {1, 2, 3}, {0x45, 0, 0, 20}}));
    EXPECT_EQ(written.protocols, (std::vector<std::uint32_t>{2, 30, 2}));
}

// With an MTU of 1400, the 1401-byte and 60,000-byte datagrams are dropped entirely rather than
// cut down. The datagrams before and after them still arrive.
TEST(PacketPath, ADatagramLongerThanTheTunnelsMtuIsDroppedWholeAndTheRestOfItsBatchGoesOn) {
    constexpr std::size_t kMtu = 1400;
    const auto framed = [](std::size_t size, std::uint8_t fill) {
        std::vector<std::uint8_t> datagram = bytes({0, 0, 0, 2});
        datagram.resize(ovpn::kPacketHeaderSize + size, fill);
        return datagram;
    };
    EngineHarness harness;
    harness.steps = {script::establish([](TunBuilderBase& builder) {
                         builder.tun_builder_add_address("10.8.0.6", 24, "", false, false);
                         builder.tun_builder_set_mtu(static_cast<int>(kMtu));
                     }),
                     script::sendRaw({
                         framed(kMtu, 1),       // exactly the MTU
                         framed(kMtu + 1, 2),   // one byte over: never forwarded cut
                         framed(1, 3),          // small after the long one
                         framed(60000, 4),      // far over
                         framed(kMtu - 1, 5),   // the last one
                     }),
                     script::awaitStop()};
    harness.start();
    ASSERT_TRUE(harness.provider->waitUntil([](const auto& p) { return writtenAtLeast(p, 3); }));
    const Batch written = harness.provider->written();
    EXPECT_EQ(written.packets, (std::vector<Packet>{Packet(kMtu, 1), Packet(1, 3), Packet(kMtu - 1, 5)}));
    EXPECT_EQ(written.protocols, (std::vector<std::uint32_t>{2, 2, 2}));
}

// The posted task blocks the packet queue until all hundred datagrams are on the socket. The
// engine then drains them at once, splitting the 100 into a batch of 64 and a batch of 36 while
// keeping their order. The weak_ptr keeps the script from owning the engine.
TEST(PacketPath, AHundredQueuedDatagramsReachTheFlowAsSixtyFourThenThirtySixInOrder) {
    EngineHarness harness;
    Signal open;
    std::vector<FramedPacket> hundred;
    for (int i = 0; i < 100; ++i) hundred.push_back({ovpn::kPacketFamilyIPv4, {0x45, static_cast<std::uint8_t>(i)}});
    std::weak_ptr<QVOpenVPN> engine = harness.engine;
    harness.steps = {establishTunnel(),
                     // Keep the packet queue busy until all hundred are waiting on the socket.
                     [engine, &open](ScriptContext&) { engine.lock()->packetQueue()->post([&open] { open.wait(); }); },
                     script::send(hundred), open.setStep(), script::awaitStop()};
    harness.start();
    ASSERT_TRUE(harness.provider->waitUntil([](const auto& p) { return writtenAtLeast(p, 100); }));
    const auto batches = harness.provider->writtenBatches();
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_EQ(batches[0].packets.size(), 64u);
    EXPECT_EQ(batches[1].packets.size(), 36u);
    const Batch written = harness.provider->written();
    for (int i = 0; i < 100; ++i) EXPECT_EQ(written.packets[i], (Packet{0x45, static_cast<std::uint8_t>(i)})) << i;
}

// The second read is requested only after the first batch has been written to the socket. Waiting
// for readsRequested to reach 2 therefore proves the batches go out one after another.
TEST(PacketPath, FlowBatchesReachTheSocketOneAfterAnother) {
    EngineHarness harness;
    auto received = std::make_shared<std::vector<FramedPacket>>();
    Signal got;
    harness.steps = {establishTunnel(), script::receive(3, received), got.setStep(), script::awaitStop()};
    harness.start();
    ASSERT_TRUE(harness.provider->waitUntil([](const auto& p) { return p.pendingReads() == 1; }));
    harness.provider->feed({{0x45, 1}, {0x60, 2}}, {2, 30});
    ASSERT_TRUE(harness.provider->waitUntil([](const auto& p) { return p.readsRequested() == 2; }))
        << "the next read follows the written batch";
    harness.provider->feed({{0x45, 3}}, {2});
    ASSERT_TRUE(got.wait());
    EXPECT_EQ(*received, (std::vector<FramedPacket>{{2, {0x45, 1}}, {30, {0x60, 2}}, {2, {0x45, 3}}}));
    // Three payloads of two bytes each make 6, so the frame headers are not counted in bytesOut.
    EXPECT_EQ(harness.engine->statistics()["bytesOut"], 6);
}

// The provoke function breaks the provider double after the session is connected. The logged field
// holds the exact line expected in the engine's log.
struct PathFailureCase {
    const char* label;
    std::function<void(PacketTunnelProviderDouble&)> provoke;
    bool libraryWrites;  // the library then writes a packet to the tunnel
    const char* logged;  // the engine's log line for the failure
};

class PathFailures : public ::testing::TestWithParam<PathFailureCase> {};

// The script waits on provoked after CONNECTED, so each failure hits a connected session; the
// expected log puts CONNECTED before "started" and no stop from the host.
TEST_P(PathFailures, ReportPacketIoErrorAndStopTheSession) {
    EngineHarness harness;
    Signal provoked;
    harness.steps = {establishTunnel(), script::event("CONNECTED"), provoked.waitStep()};
    if (GetParam().libraryWrites) harness.steps.push_back(script::send({{ovpn::kPacketFamilyIPv4, {0x45}}}));
    harness.steps.push_back(script::awaitStop());
    harness.start();
    ASSERT_TRUE(harness.pumpUntilLogged("started"));
    GetParam().provoke(*harness.provider);
    provoked.set();
    ASSERT_TRUE(harness.runToEnd()) << "the failure stops the session without the host";
    EXPECT_EQ(harness.log, (Strings{"event CONNECTED", "started", "event PACKET_IO_ERROR error fatal", "event SESSION_ENDED"}));
    const auto lines = harness.engineLog();
    EXPECT_NE(std::find(lines.begin(), lines.end(), GetParam().logged), lines.end()) << ::testing::PrintToString(lines);
}

INSTANTIATE_TEST_SUITE_P(
    PacketPath, PathFailures,
    ::testing::Values(PathFailureCase{"unequalLists", [](PacketTunnelProviderDouble& provider) {
                                          // Two packets with only one protocol make the write to
                                          // the socket fail, as the expected "Invalid argument"
                                          // line shows.
                                          provider.feed({{0x45, 1}, {0x45, 2}}, {2});
                                      }, false,
                                      "event PACKET_IO_ERROR (error, fatal): writing the packet socket failed: "
                                      "Invalid argument"},
                       PathFailureCase{"flowRefusesPackets", [](PacketTunnelProviderDouble& provider) {
                                          // With writes refused, the packet the library then sends
                                          // cannot be handed to the flow, which ends the session.
                                          provider.refuseWrites(true);
                                      }, true,
                                      "event PACKET_IO_ERROR (error, fatal): the system did not take the packets that "
                                      "came through the tunnel"},
                       PathFailureCase{"flowReadFails", [](PacketTunnelProviderDouble& provider) {
                                          // The next flow read completes with an EIO failure,
                                          // reported with its system message.
                                          provider.failReads(posixFailure(EIO));
                                      }, false,
                                      "event PACKET_IO_ERROR (error, fatal): reading the packets leaving through the "
                                      "tunnel failed: Input/output error"}),
    [](const auto& info) { return std::string(info.param.label); });

// Before CONNECTED, the same failure ends the start with an error instead of "started".
TEST(PacketPath, AFailureBeforeConnectedFailsTheStart) {
    EngineHarness harness;
    harness.provider->refuseWrites(true);
    harness.steps = {establishTunnel(), script::send({{ovpn::kPacketFamilyIPv4, {0x45}}}), script::awaitStop()};
    harness.start();
    ASSERT_TRUE(harness.runToEnd());
    EXPECT_EQ(harness.log, (Strings{"event PACKET_IO_ERROR error fatal",
                                    "start failed: Connection failed (PACKET_IO_ERROR).", "event SESSION_ENDED"}));
}

// The library tears the tunnel down while one flow read is still pending. That stale read,
// completed later, must neither write nor request another read. The tunnel established next gets
// its own read, which is why readsRequested goes from 1 to 2 only after reopen.
TEST(PacketPath, CallbacksOfAClosedPathDoNothingAndANewPathStartsAfresh) {
    EngineHarness harness;
    Signal closed, reopen, got;
    auto received = std::make_shared<std::vector<FramedPacket>>();
    harness.steps = {establishTunnel(),
                     [](ScriptContext& context) { context.client.tun_builder_teardown(false); },
                     closed.setStep(),
                     reopen.waitStep(),
                     establishTunnel(),
                     script::receive(1, received),
                     got.setStep(),
                     script::awaitStop()};
    harness.start();
    ASSERT_TRUE(closed.wait());
    ASSERT_EQ(harness.provider->pendingReads(), 1);
    // The old path's read completes now; with its writer gone and its socket closed, anything it
    // did would fail the session.
    harness.provider->feed({{0x45, 0xEE}, {0x45}}, {2});
    // Runs any main-queue work the stale completion posted before the read count is checked.
    harness.mainQueue.runUntilIdle();
    EXPECT_EQ(harness.provider->readsRequested(), 1);

    reopen.set();
    ASSERT_TRUE(harness.provider->waitUntil([](const auto& p) { return p.readsRequested() == 2; }));
    harness.provider->feed({{0x45, 0x01}}, {2});
    ASSERT_TRUE(got.wait());
    EXPECT_EQ(*received, (std::vector<FramedPacket>{{2, {0x45, 0x01}}}));
    harness.stop();
    ASSERT_TRUE(harness.pumpUntilLogged("stopped"));
    // No PACKET_IO_ERROR confirms the stale completion never touched the closed socket or writer.
    EXPECT_FALSE(harness.sawEntry("event PACKET_IO_ERROR error fatal"));
}

}  // namespace
}  // namespace quorvi
