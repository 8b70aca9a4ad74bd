// The first bytes of a data-channel packet: opcode and key id in one byte (opcode in the high
// five bits), then for P_DATA_V2 the 24-bit peer id the server assigned to this client.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

namespace ovpn::data {

inline constexpr std::uint8_t kOpcodeDataV1 = 6;
inline constexpr std::uint8_t kOpcodeDataV2 = 9;
inline constexpr std::uint32_t kMaxPeerId = 0xFFFFFF;
inline constexpr std::uint8_t kMaxKeyId = 7;
inline constexpr std::size_t kPacketIdSize = 4;
// The largest packet the transports carry (TCP frames it behind a 16-bit length); anything
// longer is not a packet of ours.
inline constexpr std::size_t kMaxPacketSize = 0xFFFF;

// Why a received data-channel packet was not opened.
enum class OpenFailure { truncated, wrongKeyId, authentication, replay, malformed };

struct DataPacketHeader {
    std::uint8_t keyId;
    bool v2;
    std::size_t size;  // 1 for P_DATA_V1, 4 for P_DATA_V2
};

// The header of `packet`; truncated when it is empty or a P_DATA_V2 header is cut short,
// malformed when the opcode is not a data-channel one.
std::variant<DataPacketHeader, OpenFailure> parseDataPacketHeader(std::span<const std::uint8_t> packet);

// Appends the header to `out`: P_DATA_V2 with `peerId` when there is one, else P_DATA_V1.
void appendDataPacketHeader(std::uint8_t keyId, std::optional<std::uint32_t> peerId,
                            std::vector<std::uint8_t>& out);

// The 32-bit packet id in network byte order.
std::array<std::uint8_t, kPacketIdSize> packetIdBytes(std::uint32_t id);
std::uint32_t readPacketId(std::span<const std::uint8_t, kPacketIdSize> bytes);

}  // namespace ovpn::data
