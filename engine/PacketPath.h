// The packet path between the provider's packet flow and the engine's end of the packet socket:
// the socket reader (socket to flow, at most 64 datagrams an event, handed to the flow as one
// batch), the flow loop (flow to socket through the writer, one batch at a time), and the
// generation that retires the callbacks of a closed path. At most one path is open at a time;
// opening a new one closes the old.
//
// Thread: everything here belongs to the packet queue "com.quorvi.vpn.packets", which the path
// owns: its generation, descriptor, reader, writer, receive slots and outgoing batch are touched
// only there. `open` and `close` are called from other threads and run on the queue, waiting
// for it; the failure handler is called on the queue. Callbacks hold the path weakly.
//
// The queue has a thread of its own. When the library names the event loop of its session, a
// path opened then serves its socket and writer on that loop instead, as a queue sharing the
// packet queue's turn: a packet then crosses the socket pair without waking another thread,
// and the path's state is still touched by one piece of the queue's work at a time. A flow that
// names a readable descriptor is then also waited for on that loop and read there, one batch at
// a time as through readPackets, so that no thread of the flow's own has to wake either.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/QVPacketWriter.h"
#include "engine/ReadSource.h"
#include "engine/SerialQueue.h"
#include "ovpn/DatagramBatch.h"
#include "system/PacketTunnelProvider.h"

namespace quorvi {

inline constexpr const char* kPacketQueueLabel = "com.quorvi.vpn.packets";

class PacketPath : public std::enable_shared_from_this<PacketPath> {
public:
    // Told, after the path has closed itself, why packets could not pass.
    using FailureHandler = std::function<void(const std::string& reason)>;

    static std::shared_ptr<PacketPath> create(FailureHandler onFailure);
    PacketPath(const PacketPath&) = delete;
    PacketPath& operator=(const PacketPath&) = delete;

    // Closes the open path and opens one on `descriptor`, which the path owns from then on,
    // between it and `provider`'s packet flow. `mtu` sizes the receive slots: a longer datagram
    // is dropped. Never from the packet queue.
    // `loop`, when set, is the library's session loop, run by the thread that opens the path, on
    // which the path then serves its socket until it closes.
    void open(int descriptor, std::size_t mtu, std::weak_ptr<PacketTunnelProvider> provider,
              std::shared_ptr<asio::io_context> loop = nullptr);
    // Closes the open path, if any. Never from the packet queue.
    void close();

    const std::shared_ptr<SerialQueue>& queue() const { return queue_; }
    // On the packet queue only.
    std::uint64_t generation() const { return generation_; }
    int descriptor() const { return descriptor_; }

private:
    explicit PacketPath(FailureHandler onFailure);

    ReadSource::Next readSocket(std::uint64_t generation);
    ReadSource::Next readFlow(std::uint64_t generation);
    void receivePackets(std::uint64_t generation);
    void writeFlowBatch(std::uint64_t generation, std::vector<Packet> packets, std::vector<std::uint32_t> protocols);
    void closeOnQueue();
    void fail(const std::string& reason);
    // The outgoing batch: emptied for the next event with the packets' buffers kept, so that a
    // busy path does not allocate per packet. Batches read from the flow on the session's loop
    // draw on the same spare buffers and give theirs back once written.
    void clearOutgoing();
    // Keeps a packet's buffer for a later packet, up to two batches' worth.
    void keepSpare(Packet packet);
    void addOutgoing(std::span<const std::uint8_t> packet, std::uint32_t family);

    FailureHandler onFailure_;
    std::shared_ptr<SerialQueue> queue_;      // its own thread; opens and closes run there
    std::shared_ptr<SerialQueue> pathQueue_;  // where the open path is served: queue_ or the session's loop
    std::weak_ptr<PacketTunnelProvider> provider_;
    std::uint64_t generation_ = 0;
    int descriptor_ = -1;
    std::unique_ptr<ReadSource> reader_;
    std::unique_ptr<ReadSource> flowReader_;  // the flow's descriptor (a copy), when watched here
    std::shared_ptr<QVPacketWriter> writer_;
    std::optional<ovpn::DatagramBatch> receiveBatch_;
    std::vector<Packet> outgoing_;
    std::vector<std::uint32_t> outgoingFamilies_;
    std::vector<Packet> spareBuffers_;
};

}  // namespace quorvi
