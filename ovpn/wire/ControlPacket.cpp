/*
 * Encodes and decodes the cleartext fields of a control packet. The first byte packs opcode and
 * key id, and the body after the protection fields is written by appendControlBody and read back
 * by readControlBody in the same field order. Session ids come from OpenSSL's random generator.
 */
#include "ovpn/wire/ControlPacket.h"

#include <openssl/rand.h>

#include <algorithm>
#include <cassert>
#include <cstdlib>

#include "ovpn/wire/ByteOrder.h"

namespace ovpn::wire {

SessionId SessionId::random() {
    SessionId id;
    // Without randomness no session can be told apart from another; nothing sensible follows.
    if (RAND_bytes(id.bytes.data(), static_cast<int>(id.bytes.size())) != 1) std::abort();
    return id;
}

std::optional<Opcode> peekOpcode(std::span<const std::uint8_t> datagram) {
    if (datagram.empty()) return std::nullopt;
    // Example: a first byte of 0x38 gives 56 >> 3 = 7, a client hard reset V2, with key id 0.
    const int value = datagram[0] >> 3;
    if (value < static_cast<int>(Opcode::controlHardResetClientV1) || value > static_cast<int>(Opcode::controlWkcV1)) {
        return std::nullopt;
    }
    return static_cast<Opcode>(value);
}

std::uint8_t peekKeyId(std::span<const std::uint8_t> datagram) {
    return datagram.empty() ? 0 : static_cast<std::uint8_t>(datagram[0] & 0x07);
}

bool isControlOpcode(Opcode opcode) { return opcode != Opcode::dataV1 && opcode != Opcode::dataV2; }

std::uint8_t opcodeByte(Opcode opcode, std::uint8_t keyId) {
    // Example: controlV1 (4) with key id 2 gives 4 << 3 | 2 = 0x22; key ids above 7 are cut to
    // their low three bits.
    return static_cast<std::uint8_t>(static_cast<std::uint8_t>(opcode) << 3 | (keyId & 0x07));
}

void appendControlBody(std::vector<std::uint8_t>& out, const ControlPacket& packet) {
    assert(packet.acks.size() <= kMaxAcksPerPacket);
    out.push_back(static_cast<std::uint8_t>(packet.acks.size()));
    for (const std::uint32_t id : packet.acks) appendU32(out, id);
    if (!packet.acks.empty()) {
        // With acks but no peer session id, eight zero bytes fill its place, keeping the layout
        // the reader expects.
        const SessionId remote = packet.remoteSessionId.value_or(SessionId{});
        out.insert(out.end(), remote.bytes.begin(), remote.bytes.end());
    }
    // Any opcode but P_ACK_V1 carries a packet id; a missing one is written as 0.
    if (packet.opcode != Opcode::ackV1) appendU32(out, packet.packetId.value_or(0));
    out.insert(out.end(), packet.payload.begin(), packet.payload.end());
}

std::optional<UnwrapFailure> readControlBody(std::span<const std::uint8_t> body, ControlPacket& packet) {
    ByteReader reader(body);
    const auto ackCount = reader.u8();
    // An empty body lacks even the ack count.
    if (!ackCount) return UnwrapFailure::truncated;
    if (*ackCount > kMaxAcksPerPacket) return UnwrapFailure::malformed;
    packet.acks.clear();
    for (std::uint8_t i = 0; i < *ackCount; ++i) {
        const auto id = reader.u32();
        if (!id) return UnwrapFailure::truncated;
        packet.acks.push_back(*id);
    }
    // Each optional field is reset before it is read, so a reused packet keeps nothing from
    // earlier contents.
    packet.remoteSessionId.reset();
    if (*ackCount > 0) {
        SessionId remote;
        if (!reader.copyTo(remote.bytes)) return UnwrapFailure::truncated;
        packet.remoteSessionId = remote;
    }
    packet.packetId.reset();
    if (packet.opcode != Opcode::ackV1) {
        packet.packetId = reader.u32();
        if (!packet.packetId) return UnwrapFailure::truncated;
    }
    const auto rest = reader.rest();
    // Everything after the packet id is payload; more than kMaxControlPayload is refused.
    if (rest.size() > kMaxControlPayload) return UnwrapFailure::oversized;
    packet.payload.assign(rest.begin(), rest.end());
    return std::nullopt;
}

}  // namespace ovpn::wire
