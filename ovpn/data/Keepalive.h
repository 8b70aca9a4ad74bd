// The two fixed messages that travel inside data-channel packets besides tunnel traffic: the
// keepalive ping, and the OCC exit notice a peer sends before it goes away over UDP. Both are
// recognised after decryption and compression unframing, and are never written to the tunnel.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

namespace ovpn::data {

inline constexpr std::array<std::uint8_t, 16> kPingMessage{0x2a, 0x18, 0x7b, 0xf3, 0x64, 0x1e, 0xb4, 0xcb,
                                                           0x07, 0xed, 0x2d, 0x0a, 0x98, 0x1f, 0xc7, 0x48};

// Every OCC message is this magic followed by one opcode byte.
inline constexpr std::array<std::uint8_t, 16> kOccMagic{0x28, 0x7f, 0x34, 0x6b, 0xd4, 0xef, 0x7a, 0x81,
                                                        0x2d, 0x56, 0xb8, 0xd3, 0xaf, 0xc5, 0x45, 0x9c};
inline constexpr std::uint8_t kOccExit = 6;

inline bool isPing(std::span<const std::uint8_t> payload) {
    return std::ranges::equal(payload, kPingMessage);
}

inline std::array<std::uint8_t, kOccMagic.size() + 1> occExitMessage() {
    std::array<std::uint8_t, kOccMagic.size() + 1> message;
    std::ranges::copy(kOccMagic, message.begin());
    message.back() = kOccExit;
    return message;
}

// OCC messages of other kinds carry data after the opcode, so only magic and opcode are compared.
inline bool isOccExit(std::span<const std::uint8_t> payload) {
    const auto exit = occExitMessage();
    return payload.size() >= exit.size() && std::ranges::equal(payload.first(exit.size()), exit);
}

}  // namespace ovpn::data
