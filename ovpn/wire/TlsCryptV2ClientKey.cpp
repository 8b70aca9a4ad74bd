#include "ovpn/wire/TlsCryptV2ClientKey.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/pem.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>

#include "ovpn/OpenSSLErrorQueue.h"

namespace ovpn::wire {
namespace {

constexpr const char* kPemName = "OpenVPN tls-crypt-v2 client key";
// WKc: a 32-byte tag, the encrypted 256-byte Kc, optional metadata, and a 2-byte length.
constexpr std::size_t kMinWrappedKey = 32 + kStaticKeySize + 2;
// WKc rides at the end of the first datagram, so it has to leave room in it.
constexpr std::size_t kMaxWrappedKey = 1024;

struct OpenSSLFree {
    void operator()(void* p) const { OPENSSL_free(p); }
};

// The decoded block holds the client's key: wiped before it goes back to the allocator.
struct SecretFree {
    std::size_t size;
    void operator()(unsigned char* p) const { OPENSSL_clear_free(p, size); }
};

}  // namespace

std::optional<TlsCryptV2ClientKey> parseTlsCryptV2ClientKey(std::string_view pemText) {
    OpenSSLErrorQueueGuard guard;
    if (pemText.size() > INT_MAX) return std::nullopt;
    const std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pemText.data(), static_cast<int>(pemText.size())),
                                                        &BIO_free);
    if (!bio) return std::nullopt;
    char* rawName = nullptr;
    char* rawHeader = nullptr;
    unsigned char* rawData = nullptr;
    long length = 0;
    if (PEM_read_bio(bio.get(), &rawName, &rawHeader, &rawData, &length) != 1) return std::nullopt;
    const std::unique_ptr<char, OpenSSLFree> name(rawName);
    const std::unique_ptr<char, OpenSSLFree> header(rawHeader);
    const auto size = static_cast<std::size_t>(std::max(length, 0L));
    const std::unique_ptr<unsigned char, SecretFree> data(rawData, SecretFree{size});
    if (!name || std::strcmp(name.get(), kPemName) != 0 || (header && header.get()[0] != '\0')) return std::nullopt;

    if (size < kStaticKeySize + kMinWrappedKey || size > kStaticKeySize + kMaxWrappedKey) return std::nullopt;
    TlsCryptV2ClientKey key;
    std::copy_n(data.get(), kStaticKeySize, key.key.begin());
    key.wrappedKey.assign(data.get() + kStaticKeySize, data.get() + size);
    const std::size_t declared = std::size_t{key.wrappedKey[key.wrappedKey.size() - 2]} << 8 | key.wrappedKey.back();
    if (declared != key.wrappedKey.size()) return std::nullopt;
    return key;
}

}  // namespace ovpn::wire
