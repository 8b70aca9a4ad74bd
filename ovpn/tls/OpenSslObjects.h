// Owning handles of the OpenSSL objects this layer creates, the reading of PEM text into them
// inside a given library context, and OpenSSL's reason for a failure. Stateless; callable from
// any thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace ovpn::tls {

template <auto Free>
struct OpenSslFree {
    template <typename T>
    void operator()(T* object) const {
        Free(object);
    }
};

using SslContextPointer = std::unique_ptr<SSL_CTX, OpenSslFree<SSL_CTX_free>>;
using SslPointer = std::unique_ptr<SSL, OpenSslFree<SSL_free>>;
using CertificatePointer = std::unique_ptr<X509, OpenSslFree<X509_free>>;
using CrlPointer = std::unique_ptr<X509_CRL, OpenSslFree<X509_CRL_free>>;
using KeyPointer = std::unique_ptr<EVP_PKEY, OpenSslFree<EVP_PKEY_free>>;
using BioPointer = std::unique_ptr<BIO, OpenSslFree<BIO_free_all>>;

// A read-only memory BIO over `text` (which must outlive it); null when too large.
BioPointer memoryBio(std::string_view text);

// Every PEM certificate in `text`, in order; readable text between the blocks is skipped.
std::vector<CertificatePointer> readCertificates(std::string_view text, OSSL_LIB_CTX* context);

// Every PEM CRL in `text`, in order.
std::vector<CrlPointer> readCrls(std::string_view text, OSSL_LIB_CTX* context);

// The reason of the oldest entry on the thread's OpenSSL error queue, or `fallback` when the
// queue is empty. Leaves the queue as it is.
std::string openSslReason(std::string_view fallback);

}  // namespace ovpn::tls
