/*
 * Parses and writes the data-channel header byte, which holds the opcode and key id, along with
 * the optional 24-bit peer id. It also converts packet ids to and from big-endian bytes. Parsing
 * checks only that the peer id bytes are present; their value is not returned or compared.
 */
#include "ovpn/data/DataPacketHeader.h"

namespace ovpn::data {

namespace {

constexpr std::size_t kHeaderSizeV1 = 1;
constexpr std::size_t kHeaderSizeV2 = 4;

}  // namespace

std::variant<DataPacketHeader, OpenFailure> parseDataPacketHeader(std::span<const std::uint8_t> packet) {
    if (packet.empty()) {
        return OpenFailure::truncated;
    }
    // The high five bits hold the opcode and the low three the key id. 0x48 is 9<<3 | 0, giving
    // P_DATA_V2 with key 0. 0x31 is 6<<3 | 1, giving P_DATA_V1 with key 1.
    const std::uint8_t opcode = packet[0] >> 3;
    const auto keyId = static_cast<std::uint8_t>(packet[0] & kMaxKeyId);
    if (opcode == kOpcodeDataV1) {
        return DataPacketHeader{keyId, false, kHeaderSizeV1};
    }
    // Any opcode other than the two data ones is malformed here.
    if (opcode != kOpcodeDataV2) {
        return OpenFailure::malformed;
    }
    // P_DATA_V2 needs its three peer id bytes after the opcode byte, so 4 bytes at least.
    if (packet.size() < kHeaderSizeV2) {
        return OpenFailure::truncated;
    }
    return DataPacketHeader{keyId, true, kHeaderSizeV2};
}

void appendDataPacketHeader(std::uint8_t keyId, std::optional<std::uint32_t> peerId,
                            std::vector<std::uint8_t>& out) {
    const std::uint8_t opcode = peerId ? kOpcodeDataV2 : kOpcodeDataV1;
    // keyId is not masked, so a value above 7 would spill into the opcode bits. create refuses
    // such ids.
    out.push_back(static_cast<std::uint8_t>(opcode << 3 | keyId));
    if (peerId) {
        // The peer id goes out big-endian, and the casts drop any bits above 24.
        out.push_back(static_cast<std::uint8_t>(*peerId >> 16));
        out.push_back(static_cast<std::uint8_t>(*peerId >> 8));
        out.push_back(static_cast<std::uint8_t>(*peerId));
    }
}

// Big-endian: 0x01020304 becomes 01 02 03 04. readPacketId reverses it exactly.
std::array<std::uint8_t, kPacketIdSize> packetIdBytes(std::uint32_t id) {
    return {static_cast<std::uint8_t>(id >> 24), static_cast<std::uint8_t>(id >> 16),
            static_cast<std::uint8_t>(id >> 8), static_cast<std::uint8_t>(id)};
}

std::uint32_t readPacketId(std::span<const std::uint8_t, kPacketIdSize> bytes) {
    return std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 | std::uint32_t{bytes[2]} << 8 | bytes[3];
}

}  // namespace ovpn::data
