// The packet-tunnel provider as the engine sees it: the object of the host that owns the
// tunnel, which applies the tunnel's network settings and carries its IP packets through a
// packet flow. Every member may be called from any thread; completions may arrive on any
// thread, also after the caller stopped waiting for them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "system/Failure.h"
#include "system/Result.h"
#include "system/TunnelNetworkSettings.h"

namespace quorvi {

using Packet = std::vector<std::uint8_t>;

// The system side of the tunnel. Protocol numbers are the packet framing's family numbers:
// 2 for IPv4, 30 for IPv6.
class PacketFlow {
public:
    // Packets read, or (with `failure`) none: the flow broke and gives no more.
    using ReadCompletion = std::function<void(std::vector<Packet> packets, std::vector<std::uint32_t> protocols,
                                              std::optional<Failure> failure)>;

    virtual ~PacketFlow() = default;

    // Asks for the next packets leaving the system through the tunnel; the completion receives
    // them once some are there, or the failure that ended the flow. A flow that its owner
    // closes completes no read.
    virtual void readPackets(ReadCompletion completion) = 0;
    // Hands packets that arrived through the tunnel to the system. False: not accepted.
    virtual bool writePackets(const std::vector<Packet>& packets, const std::vector<std::uint32_t>& protocols) = 0;

    // A flow that can be read without a thread of its own names a descriptor that turns
    // readable when packets are there (-1: none; then only readPackets reads). Its reader may
    // wait for that descriptor on an event loop of its own and take the packets with
    // `readReadyPackets`, in place of `readPackets`; a flow read one way is not read the other.
    virtual int readableDescriptor() const { return -1; }
    // Appends the packets ready now, without waiting: none when the flow has none. The flow may
    // take the buffers of `spare` (packets the reader is done with) for them, so that a steady
    // flow allocates nothing per packet. False: its owner closed the flow, which gives no more.
    // A failure: the flow broke and gives no more.
    virtual Result<bool> readReadyPackets(std::vector<Packet>& packets, std::vector<std::uint32_t>& protocols,
                                          std::vector<Packet>& spare) {
        (void)packets;
        (void)protocols;
        (void)spare;
        return false;
    }
};

// Appends an empty packet to `packets`, in the buffer of the last of `spare` when there is one.
inline Packet& appendPacket(std::vector<Packet>& packets, std::vector<Packet>& spare) {
    if (spare.empty()) return packets.emplace_back();
    Packet& packet = packets.emplace_back(std::move(spare.back()));
    spare.pop_back();
    packet.clear();
    return packet;
}

class PacketTunnelProvider {
public:
    using SettingsCompletion = std::function<void(std::optional<Failure> error)>;

    virtual ~PacketTunnelProvider() = default;

    virtual void setTunnelNetworkSettings(PacketTunnelNetworkSettings settings, SettingsCompletion completion) = 0;
    virtual PacketFlow& packetFlow() = 0;
    // Keeps a socket of the tunnel's own transport outside the tunnel, before it sends anything
    // (on Linux: the mark that the provider's policy rules let past its routes). False: it could
    // not, and the socket must not be used.
    virtual bool protectSocket(int socket) = 0;
};

}  // namespace quorvi
