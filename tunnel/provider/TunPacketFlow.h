// The packet flow over the TUN descriptor. Reads run on a reader thread of the flow's own,
// started by the first readPackets call: each call arms it once, and its completion is called
// on that thread with every packet the device had ready (at least one). A reader with an event
// loop of its own may instead wait for the descriptor there and take the ready packets on its
// own thread (readReadyPackets); the flow then starts no thread. A read that fails (the device
// deleted under it, say) ends the flow's reading: the pending read, or the next one asked for,
// completes with the failure, and readReadyPackets returns it. Writes go straight to the
// descriptor from the caller's thread. The protocol numbers are the framing's family numbers
// (2 IPv4, 30 IPv6), taken from the version nibble of each packet read. On a device with
// segmentation offload, reads are split into packets no longer than the tunnel's MTU and runs of
// one TCP flow are written as one super-segment (TcpSegmentOffload); what the engine sees is the
// same either way.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include "system/PacketTunnelProvider.h"
#include "tunnel/provider/TunDevice.h"

namespace quorvi::tunnel {

class TunPacketFlow final : public PacketFlow {
public:
    // Takes a non-blocking TUN descriptor, opened with segmentation offload or without.
    TunPacketFlow(UniqueFd descriptor, bool segmentationOffload);
    ~TunPacketFlow() override;
    TunPacketFlow(const TunPacketFlow&) = delete;
    TunPacketFlow& operator=(const TunPacketFlow&) = delete;

    void readPackets(ReadCompletion completion) override;
    bool writePackets(const std::vector<Packet>& packets, const std::vector<std::uint32_t>& protocols) override;
    int readableDescriptor() const override { return descriptor_.get(); }
    Result<bool> readReadyPackets(std::vector<Packet>& packets, std::vector<std::uint32_t>& protocols,
                                  std::vector<Packet>& spare) override;

    // Stops the reader and closes the descriptor, which removes the device; a pending read is
    // never completed. Reads and writes after it do nothing. Waits for the reader thread, so it
    // is never called from a read completion.
    void close();

    // The tunnel's MTU, the longest packet a read hands on; until it is set, the device's default.
    void setMtu(std::uint32_t mtu) { mtu_.store(mtu, std::memory_order_relaxed); }

private:
    void readLoop();
    // Hands the reader thread's packets, or its failure, to the pending read once one is asked
    // for; nothing once the flow is closing.
    void complete(std::vector<Packet> packets, std::vector<std::uint32_t> protocols, std::optional<Failure> failure);
    // Every packet ready now, without waiting; empty when the device has none. A failure when a
    // read failed for another reason than an empty device.
    Result<void> readReady(std::vector<Packet>& packets, std::vector<std::uint32_t>& protocols,
                           std::vector<Packet>& spare);

    // Writers share it; close takes it alone, so no write ever meets a closed (or reused) number.
    std::shared_mutex descriptorLock_;
    UniqueFd descriptor_;
    const bool offload_;
    std::atomic<std::uint32_t> mtu_{1500};
    std::mutex readLock_;  // held while a read uses the buffer, from either kind of reader
    std::vector<std::uint8_t> readBuffer_;
    UniqueFd wake_;  // an eventfd that ends the reader's wait
    std::mutex mutex_;
    std::condition_variable armed_;
    ReadCompletion pending_;
    bool stopping_ = false;
    std::thread reader_;
};

}  // namespace quorvi::tunnel
