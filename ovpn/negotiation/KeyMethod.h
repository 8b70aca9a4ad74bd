// Key method 2: the first message each side writes into the freshly opened TLS channel. The
// client sends its random key material, its options string, its credentials and its peer info;
// the server answers with its own random material and options string. Plain functions and value
// types; the session driver's thread owns every value.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace ovpn::negotiation {

// The client's random material. Only the classic key expansion reads it (tls-ekm derives the data
// channel keys from the TLS session instead), but the server expects it either way.
struct ClientKeySource {
    std::array<std::uint8_t, 48> preMaster{};
    std::array<std::uint8_t, 32> random1{};
    std::array<std::uint8_t, 32> random2{};

    // Fresh bytes from OpenSSL's generator.
    static ClientKeySource generate();
};

struct ServerKeySource {
    std::array<std::uint8_t, 32> random1{};
    std::array<std::uint8_t, 32> random2{};
};

struct ClientKeyMessage {
    ClientKeySource keySource;
    std::string optionsString;
    std::optional<std::string> username, password;  // both present when the profile has auth-user-pass
    std::string peerInfo;                            // "IV_VER=...\nIV_PLAT=linux\n..." (each line LF-terminated)
};

// Layout: four zero bytes, the method byte 2, preMaster, random1, random2, then the options
// string, the user name, the password and the peer info, each as a 16-bit big-endian length
// (counting the closing NUL) followed by the text and its NUL. A missing user name or password
// is written as length 0, the way the server expects when a profile has no auth-user-pass.
// The result holds the password: the caller clears it after use.
// Empty when a text does not fit the 16-bit length or holds a NUL (the peer would cut it there).
std::vector<std::uint8_t> encodeClientKeyMessage(const ClientKeyMessage& message);

struct ServerKeyMessage {
    ServerKeySource keySource;
    std::string optionsString;
    std::string peerInfo;  // empty when the server sent none
    std::size_t length = 0;  // the bytes it took
};

// The server's answer: four zero bytes, the method byte 2, random1, random2, the options string,
// then optionally the (empty) user name and password and the peer info. A length of 0 stands for
// an empty text; any other length must cover the text and its closing NUL. The server may write
// its first text messages into the same TLS record: they follow the peer info.
std::variant<ServerKeyMessage, std::string /*reason*/> parseServerKeyMessage(std::span<const std::uint8_t> bytes);

}  // namespace ovpn::negotiation
