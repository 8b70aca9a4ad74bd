/*
 * Thin wrappers over OpenSSL one-shot calls for HMAC, AES-256-CTR and a constant-time compare;
 * each call creates and frees its own OpenSSL objects, so no state carries over between calls.
 */
#include "ovpn/wire/ControlCrypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <memory>

#include "ovpn/OpenSSLErrorQueue.h"

namespace ovpn::wire {

std::vector<std::uint8_t> hmac(const std::string& digest, std::span<const std::uint8_t> key,
                               std::span<const std::uint8_t> data) {
    OpenSSLErrorQueueGuard guard;
    // EVP_MAX_MD_SIZE fits the largest digest; the buffer is then trimmed to the length OpenSSL
    // reports, such as 20 for SHA1 or 32 for SHA256.
    std::vector<std::uint8_t> out(EVP_MAX_MD_SIZE);
    std::size_t length = 0;
    if (EVP_Q_mac(nullptr, "HMAC", nullptr, digest.c_str(), nullptr, key.data(), key.size(), data.data(), data.size(),
                  out.data(), out.size(), &length) == nullptr) {
        return {};
    }
    out.resize(length);
    return out;
}

std::vector<std::uint8_t> aes256Ctr(std::span<const std::uint8_t, 32> key, std::span<const std::uint8_t, 16> iv,
                                    std::span<const std::uint8_t> data) {
    OpenSSLErrorQueueGuard guard;
    const std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(),
                                                                                  &EVP_CIPHER_CTX_free);
    // Counter mode is a stream mode, so the output is exactly as long as the input and the final
    // step normally adds nothing.
    std::vector<std::uint8_t> out(data.size());
    int written = 0;
    int finalWritten = 0;
    if (!context || EVP_EncryptInit_ex(context.get(), EVP_aes_256_ctr(), nullptr, key.data(), iv.data()) != 1) {
        return {};
    }
    // A control packet is far below INT_MAX; the caller has already bounded its size.
    if (EVP_EncryptUpdate(context.get(), out.data(), &written, data.data(), static_cast<int>(data.size())) != 1 ||
        EVP_EncryptFinal_ex(context.get(), out.data() + written, &finalWritten) != 1) {
        return {};
    }
    out.resize(static_cast<std::size_t>(written + finalWritten));
    return out;
}

bool constantTimeEqual(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    // Differing lengths return at once; only the byte comparison itself runs in constant time.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace ovpn::wire
