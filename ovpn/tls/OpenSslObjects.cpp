#include "ovpn/tls/OpenSslObjects.h"

#include <climits>

#include <openssl/err.h>
#include <openssl/pem.h>

namespace ovpn::tls {
namespace {

// Certificates and CRLs are never encrypted; without a callback OpenSSL would prompt.
int refusePassword(char*, int, int, void*) { return -1; }

}  // namespace

BioPointer memoryBio(std::string_view text) {
    if (text.size() > INT_MAX) return nullptr;
    return BioPointer(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
}

// One reader for both kinds: a fresh object made in `context` per block, so that what is
// checked with it later (signatures, digests) uses the library's own providers.
template <typename Pointer, auto New, auto Read, auto Free>
std::vector<Pointer> readAll(std::string_view text, OSSL_LIB_CTX* context) {
    std::vector<Pointer> objects;
    const BioPointer bio = memoryBio(text);
    if (!bio) return objects;
    for (;;) {
        auto* object = New(context, nullptr);
        if (object == nullptr) break;
        // The read ends at the last block ("no start line", the object untouched) or at one that
        // does not decode (the object freed and the pointer cleared).
        if (Read(bio.get(), &object, refusePassword, nullptr) == nullptr) {
            Free(object);
            break;
        }
        objects.emplace_back(object);
    }
    return objects;
}

std::vector<CertificatePointer> readCertificates(std::string_view text, OSSL_LIB_CTX* context) {
    return readAll<CertificatePointer, X509_new_ex, PEM_read_bio_X509, X509_free>(text, context);
}

std::vector<CrlPointer> readCrls(std::string_view text, OSSL_LIB_CTX* context) {
    return readAll<CrlPointer, X509_CRL_new_ex, PEM_read_bio_X509_CRL, X509_CRL_free>(text, context);
}

std::string openSslReason(std::string_view fallback) {
    const unsigned long error = ERR_peek_error();
    const char* reason = error != 0 ? ERR_reason_error_string(error) : nullptr;
    return std::string(reason != nullptr ? std::string_view(reason) : fallback);
}

}  // namespace ovpn::tls
