// Feeds the client's control channel what a server may send once the control channel's
// authentication has passed. The input is a run of control packets in their cleartext layout
// (opcode and key id, session id, acks, the peer's session id, packet id, payload), each behind a
// two-byte length. Each is read with the packet parser, its peer session id (when it acks
// anything) set to the client's own, wrapped with the fixed tls-crypt key and handed to the
// channel a quarter of a second after the one before. So the packet body, the session id checks,
// the reliable layer's acks and packet ids and the TLS records of the handshake are what is
// fuzzed, not the MAC.
#include <chrono>
#include <optional>

#include "tests/fuzz/ChannelFuzzing.h"

namespace {

using namespace ovpn;
using namespace std::chrono_literals;

// The time in the replay ids of the server's packets.
constexpr std::uint32_t kServerClock = 1'700'000'000;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static wire::ControlChannelCodec reader = wire::ControlChannelCodec::plain();
    fuzzing::ServerLink link;
    session::Channel channel(fuzzing::clientConfig(), link);
    auto now = session::Clock::time_point{} + 1h;
    channel.start(now);

    wire::ControlChannelCodec server = wire::ControlChannelCodec::tlsCrypt(fuzzing::testKey(), wire::Side::server);
    std::optional<wire::SessionId> client;
    for (const auto& sent : link.sent) {
        auto reset = server.unwrap(sent);
        if (const auto* packet = std::get_if<wire::ControlPacket>(&reset)) client = packet->sessionId;
    }
    if (!client) __builtin_trap();  // the channel's hard reset is the one thing every input needs

    for (const auto part : fuzzing::lengthPrefixedParts({data, size})) {
        auto read = reader.unwrap(part);
        auto* packet = std::get_if<wire::ControlPacket>(&read);
        if (!packet) continue;
        if (packet->remoteSessionId) packet->remoteSessionId = client;
        channel.receive(server.wrap(*packet, kServerClock), now);
        now += 250ms;
        channel.tick(now);
        if (channel.end()) break;
    }
    return 0;
}
