// The data channel's ciphers and the layout of the key material they are keyed from.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace ovpn::data {

// 256 bytes of key material from key expansion (the TLS-1.0-style PRF or the TLS keying material
// exporter with "EXPORTER-OpenVPN-datakeys"): two 128-byte slots, each a 64-byte cipher key
// followed by a 64-byte HMAC key. Slot 0 protects client-to-server packets, slot 1
// server-to-client ones.
using KeyMaterial = std::array<std::uint8_t, 256>;

inline constexpr std::size_t kKeySlotSize = 128;
inline constexpr std::size_t kKeyPartSize = 64;

enum class KeySlot : std::uint8_t { clientToServer = 0, serverToClient = 1 };

// The cipher key part and the HMAC key part of one slot; both kKeyPartSize bytes.
std::span<const std::uint8_t, kKeyPartSize> cipherKeyPart(const KeyMaterial&, KeySlot);
std::span<const std::uint8_t, kKeyPartSize> hmacKeyPart(const KeyMaterial&, KeySlot);

enum class Cipher { aes128gcm, aes256gcm, chacha20poly1305, aes128cbc, aes256cbc };

std::optional<Cipher> cipherFromName(std::string_view name);  // any letter case
std::string_view cipherName(Cipher);                           // as OpenVPN peers write it
bool isAead(Cipher);
std::size_t cipherKeySize(Cipher);
// The name OpenSSL fetches the cipher by.
const char* openSslCipherName(Cipher);

}  // namespace ovpn::data
