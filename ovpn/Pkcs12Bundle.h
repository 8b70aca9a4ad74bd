// The opening of an inline pkcs12 block: base64 text of a PKCS#12 bundle, opened with every key
// derivation paid from a KeyDerivationBudget before it runs. Callable from any thread.
#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/types.h>
#include <openssl/x509.h>

#include "ovpn/KeyDerivationBudget.h"

namespace ovpn {

struct Pkcs12Deleter {
    void operator()(PKCS12* bundle) const { PKCS12_free(bundle); }
};
using Pkcs12Pointer = std::unique_ptr<PKCS12, Pkcs12Deleter>;
struct Pkcs12KeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct Pkcs12CertificateDeleter {
    void operator()(X509* certificate) const { X509_free(certificate); }
};

// The bundle inside base64 text, created in `context`: the bundle keeps its context for the MAC
// and for the decryption of its contents. Null when the text is not base64 PKCS#12.
Pkcs12Pointer decodePkcs12(std::string_view base64Text, OSSL_LIB_CTX* context);

// The passwords an opening tries the MAC with, at most: absent, empty, the configured one. Each
// try derives the MAC's key, so each is paid for.
inline constexpr int kMacPasswordsTried = 3;

// Pays for what opening `bundle` costs that shows without decrypting anything: the MAC's count
// kMacPasswordsTried times, each encrypted part's, and each shrouded key's outside encrypted
// parts. Derives nothing, so a check can weigh every bundle of a profile before opening any.
std::optional<DerivationFault> spendOnVisibleParts(const PKCS12& bundle, KeyDerivationBudget& budget);

struct Pkcs12Contents {
    // The MAC verifies with none of the passwords tried; nothing was decrypted.
    bool passwordRequired = false;
    // The bundle's first key, null when it holds none; the certificate that belongs to it; every
    // other certificate (the CAs it carries).
    std::unique_ptr<EVP_PKEY, Pkcs12KeyDeleter> key;
    std::unique_ptr<X509, Pkcs12CertificateDeleter> certificate;
    std::vector<std::unique_ptr<X509, Pkcs12CertificateDeleter>> authorities;
};

// Opens the bundle as OpenSSL's PKCS12_parse would, with the absent, the empty, then the
// `configured` password (when not null), but paying `budget` before each derivation: the visible
// parts first (spendOnVisibleParts), then each shrouded key found inside a decrypted part. Each
// part is decrypted once and only the first key is; a fault stops the opening at once. A part
// that the MAC's password does not decrypt is `unreadable`.
std::variant<Pkcs12Contents, DerivationFault> openPkcs12(PKCS12& bundle, const char* configured, OSSL_LIB_CTX* context,
                                                         KeyDerivationBudget& budget);

}  // namespace ovpn
