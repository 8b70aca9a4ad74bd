// The test double of the packet-tunnel provider: records the settings it is asked to apply and
// answers them at once, with a refusal, or only when the test releases them (or never); feeds
// the packets a test gives it to the flow's pending read (or, once the flow offers a readable
// descriptor, keeps them for readReadyPackets and makes the descriptor readable), or fails the
// flow's reads as a broken device would; records the
// packets written to the flow, batch by batch, or refuses them; records the sockets it is asked
// to protect and accepts or refuses them. Safe from any thread; tests wait for what the engine's
// threads do with `waitUntil`.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "system/PacketTunnelProvider.h"
#include "system/UniqueFd.h"

namespace quorvi {

class PacketTunnelProviderDouble final : public PacketTunnelProvider, private PacketFlow {
public:
    enum class SettingsAnswer { accept, refuse, hold };

    struct Batch {
        std::vector<Packet> packets;
        std::vector<std::uint32_t> protocols;
    };

    // How later settings requests are answered; refusals carry `refusal`.
    void answerSettings(SettingsAnswer answer, Failure refusal = Failure{"test", 1, "Refused."});
    // Answers held requests now, with success.
    void releaseSettings();
    std::vector<PacketTunnelNetworkSettings> settingsRequests() const;

    // Answers the flow's pending read with this batch, or the next read when none is pending.
    void feed(std::vector<Packet> packets, std::vector<std::uint32_t> protocols);
    // From now on the flow names a descriptor (an eventfd) that is readable while fed packets
    // wait, and hands them to readReadyPackets.
    void offerReadableDescriptor();
    // From now on every read fails with `failure`: the pending one at once, later ones when
    // asked (the readable descriptor turns readable for them).
    void failReads(Failure failure);
    // Reads the flow has asked for and not yet been answered.
    int pendingReads() const;
    int readsRequested() const;

    void refuseProtection(bool refuse);
    std::vector<int> protectedSockets() const;

    void refuseWrites(bool refuse);
    std::vector<Batch> writtenBatches() const;
    // The packets of every written batch, in order, with their protocols.
    Batch written() const;

    // Waits until `condition` holds (checked after each change, and every few milliseconds) or
    // `patience` runs out; returns whether it holds.
    bool waitUntil(const std::function<bool(const PacketTunnelProviderDouble&)>& condition,
                   std::chrono::milliseconds patience = std::chrono::seconds(10)) const;

    void setTunnelNetworkSettings(PacketTunnelNetworkSettings settings, SettingsCompletion completion) override;
    PacketFlow& packetFlow() override { return *this; }
    bool protectSocket(int socket) override;

private:
    void readPackets(ReadCompletion completion) override;
    bool writePackets(const std::vector<Packet>& packets, const std::vector<std::uint32_t>& protocols) override;
    int readableDescriptor() const override;
    Result<bool> readReadyPackets(std::vector<Packet>& packets, std::vector<std::uint32_t>& protocols,
                                  std::vector<Packet>& spare) override;

    // Wakes a reader waiting for the readable descriptor; with the lock held.
    void makeReadable();
    void changed();

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    SettingsAnswer answer_ = SettingsAnswer::accept;
    Failure refusal_;
    std::vector<PacketTunnelNetworkSettings> requests_;
    std::vector<SettingsCompletion> held_;
    std::deque<Batch> fed_;
    std::deque<ReadCompletion> reads_;
    std::optional<Failure> readFailure_;
    UniqueFd readable_;
    int readsRequested_ = 0;
    bool refuseProtection_ = false;
    std::vector<int> protected_;
    bool refuseWrites_ = false;
    std::vector<Batch> written_;
};

}  // namespace quorvi
