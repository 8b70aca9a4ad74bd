// The control-channel packet as the layers above see it, and its cleartext layout on the wire:
// opcode and key id in one byte, the sender's 8-byte session id, then (after whatever the
// protection adds) the ack count, the acked message ids, the peer's session id when there are
// acks, the message packet id (except in P_ACK_V1) and the payload. Plain values and functions;
// callable from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

namespace ovpn::wire {

enum class Opcode : std::uint8_t {
    controlHardResetClientV1 = 1,
    controlHardResetServerV1 = 2,
    controlSoftResetV1 = 3,
    controlV1 = 4,
    ackV1 = 5,
    dataV1 = 6,
    controlHardResetClientV2 = 7,
    controlHardResetServerV2 = 8,
    dataV2 = 9,
    controlHardResetClientV3 = 10,
    controlWkcV1 = 11,
};

// Peers send at most this many acks in one packet; more is a packet no peer of ours writes.
inline constexpr std::size_t kMaxAcksPerPacket = 8;
// TLS records are cut to about 1250 bytes per control packet; anything far above is refused
// before it reaches the TLS layer.
inline constexpr std::size_t kMaxControlPayload = 2048;

struct SessionId {
    std::array<std::uint8_t, 8> bytes{};
    bool operator==(const SessionId&) const = default;
    // 64 random bits from OpenSSL's generator.
    static SessionId random();
};

struct ControlPacket {
    Opcode opcode = Opcode::controlV1;
    std::uint8_t keyId = 0;
    SessionId sessionId;
    std::vector<std::uint32_t> acks;
    std::optional<SessionId> remoteSessionId;  // present exactly when acks is not empty
    std::optional<std::uint32_t> packetId;     // absent for P_ACK_V1
    std::vector<std::uint8_t> payload;         // TLS records (or empty for resets)
};

enum class UnwrapFailure { truncated, badOpcode, authentication, replay, malformed, oversized };

// The opcode of a datagram (high five bits of its first byte); nullopt when empty or not one
// of the values above.
std::optional<Opcode> peekOpcode(std::span<const std::uint8_t> datagram);
// The key id (low three bits of the first byte); 0 for an empty datagram.
std::uint8_t peekKeyId(std::span<const std::uint8_t> datagram);
bool isControlOpcode(Opcode opcode);

// The first byte of a packet.
std::uint8_t opcodeByte(Opcode opcode, std::uint8_t keyId);

// Appends the part of the packet after the session id and the protection's own fields: acks,
// peer session id, packet id, payload. The packet holds at most kMaxAcksPerPacket acks.
void appendControlBody(std::vector<std::uint8_t>& out, const ControlPacket& packet);

// Reads that part back into `packet`, whose opcode, key id and session id are already set.
std::optional<UnwrapFailure> readControlBody(std::span<const std::uint8_t> body, ControlPacket& packet);

}  // namespace ovpn::wire
