// Test-only certificate authorities made in memory with the OpenSSL API: what the kept fixtures
// cannot give because their CA keys are gone (a second CA, servers without serverAuth, CRLs).
// ECDSA P-256 keys, valid from a day ago for a day ahead.
#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace ovpn::testing {

// A leaf certificate and its private key, both as PEM text, as `issue` returns them to tests.
struct IssuedCertificate {
    std::string certificate;  // PEM
    std::string key;          // PEM, unencrypted
};

// A self-signed authority created on construction; its one key signs its own certificate, every
// certificate `issue` makes and every CRL `crlPem` makes, so all of them chain to the PEM that
// `certificatePem` returns.
class TestAuthority {
public:
    // The authority's own certificate gets serial 1 and a null issuer, so `build` copies its own
    // subject into the issuer name. The extensions must be added before `sign`, since the
    // signature covers them.
    explicit TestAuthority(const std::string& commonName) : key_(newKey()), certificate_(X509_new(), &X509_free) {
        build(certificate_.get(), "/CN=" + commonName, 1, key_.get(), nullptr);
        addExtension(certificate_.get(), certificate_.get(), NID_basic_constraints, "critical,CA:TRUE");
        // keyCertSign lets this key sign the leaves, and cRLSign lets it sign the lists from
        // `crlPem`.
        addExtension(certificate_.get(), certificate_.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
        sign(certificate_.get());
    }

    std::string certificatePem() const {
        return toPem([&](BIO* bio) { return PEM_write_bio_X509(bio, certificate_.get()); });
    }

    // `subject` in "/C=DE/CN=name" form; `extendedKeyUsage` like "serverAuth", or none at all.
    IssuedCertificate issue(const std::string& subject, long serial,
                            std::optional<std::string> extendedKeyUsage = "serverAuth") const {
        // Each leaf gets a fresh P-256 key, so two issued certificates never share a key.
        const KeyPointer key = newKey();
        const CertificatePointer certificate(X509_new(), &X509_free);
        // Passing the authority's certificate makes the leaf's issuer name the authority's
        // subject, which chain building matches on.
        build(certificate.get(), subject, serial, key.get(), certificate_.get());
        addExtension(certificate.get(), certificate_.get(), NID_basic_constraints, "CA:FALSE");
        addExtension(certificate.get(), certificate_.get(), NID_key_usage, "critical,digitalSignature");
        // With std::nullopt no extended key usage is written at all, which yields a server
        // certificate without serverAuth. Otherwise the text goes to OpenSSL's extension parser
        // unchanged.
        if (extendedKeyUsage) {
            addExtension(certificate.get(), certificate_.get(), NID_ext_key_usage, extendedKeyUsage->c_str());
        }
        // Signed with the authority's key, not the leaf's own key.
        sign(certificate.get());
        return {toPem([&](BIO* bio) { return PEM_write_bio_X509(bio, certificate.get()); }),
                toPem([&](BIO* bio) {
                    // A null cipher writes the key unencrypted.
                    return PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
                })};
    }

    // A current CRL of this authority listing `revokedSerials`.
    std::string crlPem(const std::vector<long>& revokedSerials) const {
        const std::unique_ptr<X509_CRL, decltype(&X509_CRL_free)> crl(X509_CRL_new(), &X509_CRL_free);
        X509_CRL_set_version(crl.get(), X509_CRL_VERSION_2);
        X509_CRL_set_issuer_name(crl.get(), X509_get_subject_name(certificate_.get()));
        // lastUpdate is an hour back and nextUpdate a day ahead, so the list counts as current
        // when a test checks it.
        const TimePointer lastUpdate(X509_gmtime_adj(nullptr, -3600), &ASN1_TIME_free);
        const TimePointer nextUpdate(X509_gmtime_adj(nullptr, 86400), &ASN1_TIME_free);
        X509_CRL_set1_lastUpdate(crl.get(), lastUpdate.get());
        X509_CRL_set1_nextUpdate(crl.get(), nextUpdate.get());
        // An empty vector still yields a signed list with no entries.
        for (const long serial : revokedSerials) {
            // The entry goes to the CRL through add0 and is not freed here. The serial number is
            // freed by its own holder at the end of each pass.
            X509_REVOKED* revoked = X509_REVOKED_new();
            const std::unique_ptr<ASN1_INTEGER, decltype(&ASN1_INTEGER_free)> number(ASN1_INTEGER_new(),
                                                                                     &ASN1_INTEGER_free);
            ASN1_INTEGER_set(number.get(), serial);
            X509_REVOKED_set_serialNumber(revoked, number.get());
            // Every entry shares lastUpdate as its revocation date, an hour before now.
            X509_REVOKED_set_revocationDate(revoked, lastUpdate.get());
            X509_CRL_add0_revoked(crl.get(), revoked);
        }
        // Entries are ordered by serial before signing, so the signature covers the final order.
        X509_CRL_sort(crl.get());
        if (X509_CRL_sign(crl.get(), key_.get(), EVP_sha256()) == 0) throw std::runtime_error("CRL signing failed");
        return toPem([&](BIO* bio) { return PEM_write_bio_X509_CRL(bio, crl.get()); });
    }

private:
    using KeyPointer = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
    using CertificatePointer = std::unique_ptr<X509, decltype(&X509_free)>;
    using TimePointer = std::unique_ptr<ASN1_TIME, decltype(&ASN1_TIME_free)>;

    // Throws instead of returning an empty holder, so callers may use the key without checking it.
    static KeyPointer newKey() {
        KeyPointer key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
        if (!key) throw std::runtime_error("key generation failed");
        return key;
    }

    // Subject, serial, validity and public key; the issuer is `issuer`'s subject, or the
    // certificate's own when it signs itself.
    static void build(X509* certificate, std::string_view subject, long serial, EVP_PKEY* key, X509* issuer) {
        X509_set_version(certificate, X509_VERSION_3);
        ASN1_INTEGER_set(X509_get_serialNumber(certificate), serial);
        // The validity runs from a day before now to a day after it, so small clock differences
        // between test steps don't matter.
        X509_gmtime_adj(X509_getm_notBefore(certificate), -86400);
        X509_gmtime_adj(X509_getm_notAfter(certificate), 86400);
        X509_set_pubkey(certificate, key);
        X509_NAME* name = X509_get_subject_name(certificate);
        subject.remove_prefix(1);
        while (!subject.empty()) {
            const auto end = subject.find('/');
            const auto field = subject.substr(0, end);
            const auto equals = field.find('=');
            const std::string type(field.substr(0, equals));
            const std::string value(field.substr(equals + 1));
            X509_NAME_add_entry_by_txt(name, type.c_str(), MBSTRING_UTF8,
                                       reinterpret_cast<const unsigned char*>(value.c_str()), -1, -1, 0);
            subject = end == std::string_view::npos ? std::string_view() : subject.substr(end + 1);
        }
        // The issuer name is set last, so a self-signed certificate copies its fully built
        // subject.
        X509_set_issuer_name(certificate, X509_get_subject_name(issuer != nullptr ? issuer : certificate));
    }

    static void addExtension(X509* certificate, X509* issuer, int nid, const char* value) {
        X509V3_CTX context;
        // No config database is attached; the value string alone defines the extension.
        X509V3_set_ctx_nodb(&context);
        X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
        X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
        // An unparseable value yields null and throws instead of leaving the certificate without
        // the extension.
        if (extension == nullptr) throw std::runtime_error("bad extension");
        X509_add_ext(certificate, extension, -1);
        X509_EXTENSION_free(extension);
    }

    void sign(X509* certificate) const {
        if (X509_sign(certificate, key_.get(), EVP_sha256()) == 0) throw std::runtime_error("signing failed");
    }

    // `write` gets a memory BIO and must return 1, OpenSSL's success value. The bytes are copied
    // into the string before the BIO is freed.
    template <typename Write>
    static std::string toPem(Write write) {
        const std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
        if (write(bio.get()) != 1) throw std::runtime_error("PEM writing failed");
        char* data = nullptr;
        const long length = BIO_get_mem_data(bio.get(), &data);
        return std::string(data, static_cast<std::size_t>(length));
    }

    // This is declared before certificate_ so that it is initialised first, because the
    // constructor's body signs with it.
    KeyPointer key_;
    CertificatePointer certificate_;
};

}  // namespace ovpn::testing
