/*
 * A table of the five supported ciphers drives every lookup. Each entry gives the name peers use,
 * OpenSSL's fetch name, the key size, and whether the cipher is AEAD. Name lookup compares without
 * regard to letter case. The key-part functions slice the 256-byte material by slot: the cipher
 * part first, then the HMAC part.
 */
#include "ovpn/data/DataCipher.h"

#include <algorithm>
#include <cctype>

namespace ovpn::data {

namespace {

struct CipherInfo {
    Cipher cipher;
    std::string_view name;
    const char* openSslName;
    std::size_t keySize;
    bool aead;
};

// The peer name and the OpenSSL name differ only for ChaCha20-Poly1305.
constexpr std::array kCiphers{
    CipherInfo{Cipher::aes128gcm, "AES-128-GCM", "AES-128-GCM", 16, true},
    CipherInfo{Cipher::aes256gcm, "AES-256-GCM", "AES-256-GCM", 32, true},
    CipherInfo{Cipher::chacha20poly1305, "CHACHA20-POLY1305", "ChaCha20-Poly1305", 32, true},
    CipherInfo{Cipher::aes128cbc, "AES-128-CBC", "AES-128-CBC", 16, false},
    CipherInfo{Cipher::aes256cbc, "AES-256-CBC", "AES-256-CBC", 32, false},
};

// Dereferences the find_if result unchecked, which relies on every Cipher enumerator having a
// table entry. All five do.
const CipherInfo& info(Cipher cipher) {
    return *std::find_if(kCiphers.begin(), kCiphers.end(),
                         [cipher](const CipherInfo& entry) { return entry.cipher == cipher; });
}

bool equalIgnoringCase(std::string_view a, std::string_view b) {
    // The four-iterator std::equal also requires equal lengths, so "AES-128" does not match
    // "AES-128-GCM".
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

}  // namespace

std::span<const std::uint8_t, kKeyPartSize> cipherKeyPart(const KeyMaterial& material, KeySlot slot) {
    // Slot 0 starts at byte 0 and slot 1 at byte 128.
    const std::size_t offset = static_cast<std::size_t>(slot) * kKeySlotSize;
    return std::span<const std::uint8_t, kKeyPartSize>(material.data() + offset, kKeyPartSize);
}

std::span<const std::uint8_t, kKeyPartSize> hmacKeyPart(const KeyMaterial& material, KeySlot slot) {
    // The HMAC part sits 64 bytes into its slot. For slot 1 that is bytes 192 to 255.
    const std::size_t offset = static_cast<std::size_t>(slot) * kKeySlotSize + kKeyPartSize;
    return std::span<const std::uint8_t, kKeyPartSize>(material.data() + offset, kKeyPartSize);
}

// Takes the first match in table order, so "aes-256-gcm" gives aes256gcm. An unlisted name gives
// nothing.
std::optional<Cipher> cipherFromName(std::string_view name) {
    for (const CipherInfo& entry : kCiphers) {
        if (equalIgnoringCase(entry.name, name)) {
            return entry.cipher;
        }
    }
    return std::nullopt;
}

std::string_view cipherName(Cipher cipher) { return info(cipher).name; }
bool isAead(Cipher cipher) { return info(cipher).aead; }
std::size_t cipherKeySize(Cipher cipher) { return info(cipher).keySize; }
const char* openSslCipherName(Cipher cipher) { return info(cipher).openSslName; }

}  // namespace ovpn::data
