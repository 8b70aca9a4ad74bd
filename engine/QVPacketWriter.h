// Writes batches of IP packets to the engine's end of the packet socket, one datagram per
// packet (the 4-byte family header, then the packet), as many as the socket takes in one
// sendmmsg call. The socket is non-blocking and never waited on: when it is full the writer
// tries the first packet not taken again 1 ms later, so a batch is written in full, in order,
// with nothing lost or repeated. Lives on the packet queue: every call and every completion
// happens there, and the message headers are its own, reused from batch to batch.
#pragma once

#include <sys/socket.h>
#include <sys/uio.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "engine/SerialQueue.h"
#include "ovpn/PacketFraming.h"
#include "system/Failure.h"
#include "system/PacketTunnelProvider.h"

namespace quorvi {

class QVPacketWriter : public std::enable_shared_from_this<QVPacketWriter> {
public:
    using Completion = std::function<void(std::optional<Failure> error)>;

    // The writer never closes `descriptor`.
    QVPacketWriter(int descriptor, std::shared_ptr<SerialQueue> queue);

    // Starts a batch; the completion is called once, on the queue, unless the writer is
    // cancelled first. A second batch while one is pending, or lists of unequal length, fail at
    // once with POSIX error 22 (EINVAL) and leave the pending batch alone.
    void writePackets(std::vector<Packet> packets, std::vector<std::uint32_t> protocols, Completion completion);
    // Drops the pending batch without calling its completion; later batches are ignored.
    void cancel();
    // The packets of the last batch written in full, handed back so that their buffers can
    // carry later packets; empty once taken.
    std::vector<Packet> takeWritten();

private:
    void drain();
    void frame();
    void finish(std::optional<Failure> error);

    int descriptor_;
    std::shared_ptr<SerialQueue> queue_;
    std::vector<Packet> packets_;
    std::vector<Packet> written_;
    std::vector<std::uint32_t> protocols_;
    std::uint64_t offset_ = 0;
    // The headers of the pending batch, built once per batch: two parts a message, the family
    // header and the packet.
    std::vector<std::array<std::uint8_t, ovpn::kPacketHeaderSize>> headers_;
    std::vector<iovec> parts_;
    std::vector<mmsghdr> messages_;
    bool cancelled_ = false;
    Completion completion_;
};

}  // namespace quorvi
