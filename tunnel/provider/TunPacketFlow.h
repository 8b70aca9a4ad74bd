// The packet flow over the TUN descriptor. Reads run on a reader thread of the flow's own: each
// readPackets call arms it once, and its completion is called on that thread with every packet
// the device had ready (at least one). Writes go straight to the descriptor from the caller's
// thread. The protocol numbers are the framing's family numbers (2 IPv4, 30 IPv6), taken from
// the version nibble of each packet read.
#pragma once

#include <condition_variable>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include "system/PacketTunnelProvider.h"
#include "tunnel/provider/TunDevice.h"

namespace quorvi::tunnel {

inline constexpr std::uint32_t kProtocolIPv4 = 2;
inline constexpr std::uint32_t kProtocolIPv6 = 30;

class TunPacketFlow final : public PacketFlow {
public:
    // Takes a non-blocking TUN descriptor.
    explicit TunPacketFlow(UniqueFd descriptor);
    ~TunPacketFlow() override;
    TunPacketFlow(const TunPacketFlow&) = delete;
    TunPacketFlow& operator=(const TunPacketFlow&) = delete;

    void readPackets(ReadCompletion completion) override;
    bool writePackets(const std::vector<Packet>& packets, const std::vector<std::uint32_t>& protocols) override;

    // Stops the reader and closes the descriptor, which removes the device; a pending read is
    // never completed. Reads and writes after it do nothing. Waits for the reader thread, so it
    // is never called from a read completion.
    void close();

private:
    void readLoop();
    // Every packet ready now, without waiting; empty when the device has none (or is closed).
    void readReady(std::vector<Packet>& packets, std::vector<std::uint32_t>& protocols);

    // Writers share it; close takes it alone, so no write ever meets a closed (or reused) number.
    std::shared_mutex descriptorLock_;
    UniqueFd descriptor_;
    UniqueFd wake_;  // an eventfd that ends the reader's wait
    std::mutex mutex_;
    std::condition_variable armed_;
    ReadCompletion pending_;
    bool stopping_ = false;
    std::thread reader_;
};

}  // namespace quorvi::tunnel
