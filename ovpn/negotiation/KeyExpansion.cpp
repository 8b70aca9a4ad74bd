/*
 * Derives the 256 bytes of data-channel keys with OpenSSL's TLS1-PRF KDF in two passes: first a
 * 48-byte master secret from the client's preMaster, then the key block from that master.
 * labelledSeed builds each seed from a label and the random parts, and tls1Prf runs one derivation
 * in a context of its own.
 */
#include "ovpn/negotiation/KeyExpansion.h"

#include <string_view>
#include <vector>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include "ovpn/InitProcess.h"
#include "ovpn/OpenSSLErrorQueue.h"

namespace ovpn::negotiation {
namespace {

constexpr std::string_view kMasterLabel = "OpenVPN master secret";
constexpr std::string_view kExpansionLabel = "OpenVPN key expansion";

// TLS1-PRF's seed is the label followed by the seed proper, as in TLS itself.
std::vector<std::uint8_t> labelledSeed(std::string_view label,
                                       std::initializer_list<std::span<const std::uint8_t>> parts) {
    // The label is copied without a terminating NUL, because a string_view's range excludes it;
    // the parts are then appended in the order given.
    std::vector<std::uint8_t> seed(label.begin(), label.end());
    for (const auto part : parts) seed.insert(seed.end(), part.begin(), part.end());
    return seed;
}

bool tls1Prf(EVP_KDF* kdf, std::span<const std::uint8_t> secret, std::span<std::uint8_t> seed,
             std::span<std::uint8_t> out) {
    EVP_KDF_CTX* context = EVP_KDF_CTX_new(kdf);
    if (context == nullptr) return false;
    // This is a writable array because OSSL_PARAM_construct_utf8_string takes a non-const char
    // pointer; a size of 0 lets OpenSSL measure the string itself.
    char digest[] = "MD5-SHA1";
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SECRET, const_cast<std::uint8_t*>(secret.data()),
                                          secret.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SEED, seed.data(), seed.size()),
        OSSL_PARAM_construct_end(),
    };
    // out.size() sets how many bytes are derived; the context is freed whether or not the
    // derivation succeeds.
    const bool ok = EVP_KDF_derive(context, out.data(), out.size(), params) == 1;
    EVP_KDF_CTX_free(context);
    return ok;
}

}  // namespace

std::optional<std::array<std::uint8_t, 256>> prfKeyExpansion(const ClientKeySource& client,
                                                             const ServerKeySource& server,
                                                             std::span<const std::uint8_t, 8> clientSessionId,
                                                             std::span<const std::uint8_t, 8> serverSessionId) {
    OpenSSLErrorQueueGuard errors;
    // The library's own context has the default provider loaded whatever the process's
    // OpenSSL configuration says, so MD5 is there.
    const InitProcess::Init init;
    EVP_KDF* kdf = EVP_KDF_fetch(init.cryptoContext(), OSSL_KDF_NAME_TLS1_PRF, nullptr);
    if (kdf == nullptr) return std::nullopt;

    std::array<std::uint8_t, 48> master{};
    std::vector<std::uint8_t> masterSeed = labelledSeed(kMasterLabel, {client.random1, server.random1});
    std::vector<std::uint8_t> expansionSeed = labelledSeed(
        kExpansionLabel, {client.random2, server.random2, clientSessionId, serverSessionId});
    std::array<std::uint8_t, 256> keys{};
    // The second derivation runs only if the first succeeded, and its secret is the master that
    // the first one just wrote.
    const bool ok = tls1Prf(kdf, client.preMaster, masterSeed, master) && tls1Prf(kdf, master, expansionSeed, keys);
    EVP_KDF_free(kdf);
    // The master is wiped on both paths, and the key block too on failure, so no partial secret
    // stays behind in these local arrays.
    OPENSSL_cleanse(master.data(), master.size());
    if (!ok) {
        OPENSSL_cleanse(keys.data(), keys.size());
        return std::nullopt;
    }
    return keys;
}

}  // namespace ovpn::negotiation
