/*
 * Plays a test connection as a fixed list of steps over one shared ScriptContext. `run` builds the
 * context, applies each step in order, reports a failing end status as a fatal error event, and
 * returns that status. The `script` helpers build steps that drive the client's tunnel builder,
 * emit events, block on SessionControl, and write or read datagrams on the packet socket the last
 * establish returned. Each datagram carries the PacketFraming header ahead of the packet bytes. A
 * guard in `run` closes whatever socket the context holds when `run` leaves, whether the steps
 * finished or threw.
 */
#include "ovpn/ScriptedSession.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "ovpn/PacketFraming.h"

namespace ovpn {

ScriptedSession::ScriptedSession(std::vector<ScriptStep> steps, ClientAPI::Status end)
    : steps_(std::move(steps)), end_(std::move(end)) {}

ClientAPI::Status ScriptedSession::run(ClientAPI::OpenVPNClient& client, SessionControl& control,
                                       const ClientAPI::Config& config, const ClientAPI::ProvideCreds& creds) {
    ScriptContext context{client, control, config, creds};
    // The packet socket belongs to the library once establish has returned it: the connection
    // closes it when it ends, whichever way it ends.
    struct TunnelCloser {
        ScriptContext& context;
        // Runs on a normal return and also when a step throws, which the poll, send and receive
        // helpers can do.
        ~TunnelCloser() {
            if (context.tunnel >= 0) ::close(context.tunnel);
        }
    } closer{context};
    // A step that throws ends the script at once: no end event is sent and the status is not
    // returned.
    for (const ScriptStep& step : steps_) step(context);
    // Only an error status produces the event, marked both as an error and as fatal, with the
    // status's own name and message.
    if (end_.error) client.event(ClientAPI::Event{true, true, end_.status, end_.message});
    return end_;
}

namespace script {
namespace {

// Waits until the descriptor is ready for `events`; false after `patience` with nothing.
bool waitFor(int descriptor, short events, std::chrono::milliseconds patience) {
    pollfd entry{descriptor, events, 0};
    for (;;) {
        // A poll interrupted by a signal starts over with the full patience; any other poll
        // failure throws.
        const int ready = ::poll(&entry, 1, static_cast<int>(patience.count()));
        if (ready >= 0) return ready > 0;
        if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "poll");
    }
}

void sendDatagram(int tunnel, const iovec* parts, int partCount) {
    msghdr message{};
    message.msg_iov = const_cast<iovec*>(parts);
    message.msg_iovlen = static_cast<std::size_t>(partCount);
    for (;;) {
        // MSG_DONTWAIT turns a full socket into EAGAIN or ENOBUFS instead of a block. The loop
        // then waits up to 1 ms for room and tries again, repeating until the datagram is sent or
        // a real error throws.
        if (::sendmsg(tunnel, &message, MSG_DONTWAIT) >= 0) return;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != ENOBUFS) throw std::system_error(errno, std::generic_category(), "sendmsg");
        waitFor(tunnel, POLLOUT, std::chrono::milliseconds(1));
    }
}

}  // namespace

ScriptStep event(std::string name, bool error, bool fatal) {
    // The name is captured by value; the message is always "details".
    return [=](ScriptContext& context) { context.client.event(ClientAPI::Event{error, fatal, name, "details"}); };
}

ScriptStep establish(std::function<void(TunBuilderBase&)> describe) {
    return [describe = std::move(describe)](ScriptContext& context) {
        context.client.tun_builder_new();
        describe(context.client);
        // A new tunnel replaces the last one, whose socket the library then closes.
        if (context.tunnel >= 0) ::close(std::exchange(context.tunnel, -1));
        context.tunnel = context.client.tun_builder_establish();
    };
}

ScriptStep awaitStop() {
    return [](ScriptContext& context) { context.control.waitForStop(); };
}

ScriptStep awaitRequest(std::function<void(const SessionControl::Request&, ScriptContext&)> handle) {
    return [handle = std::move(handle)](ScriptContext& context) {
        // A stop yields no request, so `handle` is skipped and the step simply ends.
        if (const auto request = context.control.waitForRequest()) handle(*request, context);
    };
}

ScriptStep send(std::vector<FramedPacket> packets) {
    return [packets = std::move(packets)](ScriptContext& context) {
        for (const FramedPacket& packet : packets) {
            auto header = packetHeader(packet.family);
            const iovec parts[2] = {{header.data(), header.size()},
                                    {const_cast<std::uint8_t*>(packet.bytes.data()), packet.bytes.size()}};
            sendDatagram(context.tunnel, parts, 2);
            // Only the packet's own bytes are counted, not the header.
            context.control.countIn(packet.bytes.size());
        }
    };
}

ScriptStep sendRaw(std::vector<std::vector<std::uint8_t>> datagrams) {
    return [datagrams = std::move(datagrams)](ScriptContext& context) {
        for (const auto& datagram : datagrams) {
            const iovec part{const_cast<std::uint8_t*>(datagram.data()), datagram.size()};
            // Raw datagrams are not counted in the byte totals.
            sendDatagram(context.tunnel, &part, 1);
        }
    };
}

ScriptStep receive(std::size_t count, std::shared_ptr<std::vector<FramedPacket>> into,
                   std::chrono::milliseconds patience) {
    return [=](ScriptContext& context) {
        std::vector<std::uint8_t> buffer(65540);
        // `count` is the total wanted in the shared vector, including packets earlier steps put
        // there, not the number this step reads.
        while (into->size() < count) {
            const ssize_t length = ::recv(context.tunnel, buffer.data(), buffer.size(), MSG_DONTWAIT);
            if (length < 0) {
                if (errno == EINTR) continue;
                if (errno != EAGAIN) throw std::system_error(errno, std::generic_category(), "recv");
                // Running out of patience ends the step quietly with fewer than `count` packets;
                // the test sees that in `into`.
                if (!waitFor(context.tunnel, POLLIN, patience)) return;
                continue;
            }
            // Anything shorter than the header cannot carry a family and fails the script.
            if (static_cast<std::size_t>(length) < kPacketHeaderSize) throw std::runtime_error("datagram without header");
            into->push_back(FramedPacket{packetFamily(buffer.data()),
                                         {buffer.begin() + kPacketHeaderSize, buffer.begin() + length}});
            context.control.countOut(static_cast<std::size_t>(length) - kPacketHeaderSize);
        }
    };
}

}  // namespace script
}  // namespace ovpn
