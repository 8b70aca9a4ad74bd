// The two primitives the control-channel protections are made of, over OpenSSL 3's default
// library context: an HMAC with a named digest and AES-256-CTR. Stateless; any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace ovpn::wire {

// The HMAC of `data` under `key` with the digest named like the profile's `auth` ("SHA1",
// "SHA256", ...); empty when OpenSSL does not know the digest or cannot compute it.
std::vector<std::uint8_t> hmac(const std::string& digest, std::span<const std::uint8_t> key,
                               std::span<const std::uint8_t> data);

// AES-256-CTR of `data` (encryption and decryption are the same operation); empty only when
// OpenSSL fails, which for valid sizes it does not.
std::vector<std::uint8_t> aes256Ctr(std::span<const std::uint8_t, 32> key, std::span<const std::uint8_t, 16> iv,
                                    std::span<const std::uint8_t> data);

// Equality that takes the same time wherever the first difference is.
bool constantTimeEqual(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

}  // namespace ovpn::wire
