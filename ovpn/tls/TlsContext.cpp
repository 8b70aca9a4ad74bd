/*
 * Builds the client's SSL_CTX for one profile in a fixed order. The profile's TLS settings are
 * read and the context is made in the given library context. Then the version, security level and
 * cipher limits are applied, the client certificate and key are loaded, the CAs and CRLs are
 * trusted, and the server verification is installed last. Each step returns a TlsFailure on its
 * first problem, and the half-built context is then freed along with the result.
 */
#include "ovpn/tls/TlsContext.h"

#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include "ovpn/OpenSSLErrorQueue.h"
#include "ovpn/tls/ClientCredentials.h"

namespace ovpn::tls {
namespace {

TlsFailure failure(TlsFailureKind kind, std::string_view what) {
    // Example: "tls-cipher selects no usable cipher: " followed by OpenSSL's reason, or by "no
    // reason given" when the queue is empty.
    return {kind, std::string(what) + ": " + openSslReason("no reason given")};
}

std::optional<TlsFailure> applyLimits(SSL_CTX* context, const TlsSettings& settings) {
    // Before the certificate is loaded: OpenSSL checks the client's own key against the level.
    SSL_CTX_set_security_level(context, settings.securityLevel);
    if (SSL_CTX_set_min_proto_version(context, settings.minVersion) != 1 ||
        SSL_CTX_set_max_proto_version(context, settings.maxVersion) != 1) {
        return failure(TlsFailureKind::unsupportedFeature, "the TLS version limits are not accepted");
    }
    auto cipherList = settings.cipherList;
    // The Suite B list applies only when the profile gives no tls-cipher of its own.
    if (!cipherList && settings.suiteB) cipherList = "SUITEB128";
    if (cipherList && SSL_CTX_set_cipher_list(context, cipherList->c_str()) != 1) {
        return failure(TlsFailureKind::unsupportedFeature, "tls-cipher selects no usable cipher");
    }
    // tls-ciphersuites governs TLS 1.3, separately from the list above, which covers earlier
    // versions.
    if (settings.cipherSuites && SSL_CTX_set_ciphersuites(context, settings.cipherSuites->c_str()) != 1) {
        return failure(TlsFailureKind::unsupportedFeature, "tls-ciphersuites selects no usable suite");
    }
    return std::nullopt;
}

std::optional<TlsFailure> useCredentials(SSL_CTX* context, const ClientCredentials& credentials) {
    // Without a certificate the client offers none to the server, and the key is not looked at.
    if (!credentials.certificate) return std::nullopt;
    if (SSL_CTX_use_certificate(context, credentials.certificate.get()) != 1) {
        return failure(TlsFailureKind::handshake, "the client certificate is not usable");
    }
    // The key goes in after the certificate, so that SSL_CTX_check_private_key can test the pair
    // against each other.
    if (SSL_CTX_use_PrivateKey(context, credentials.key.get()) != 1 || SSL_CTX_check_private_key(context) != 1) {
        return failure(TlsFailureKind::handshake, "the client key is not usable with its certificate");
    }
    return std::nullopt;
}

// Every certificate in <ca> is a trust anchor, also an intermediate given without its root: the
// profile's author chose to trust it. Without <ca>, a pkcs12's CA certificates are trusted.
std::optional<TlsFailure> trustAuthorities(SSL_CTX* context, const TlsSettings& settings,
                                           const ClientCredentials& credentials, OSSL_LIB_CTX* libraryContext,
                                           bool& anyTrusted) {
    X509_STORE* store = SSL_CTX_get_cert_store(context);
    std::vector<CertificatePointer> fromCa;
    if (settings.ca) {
        fromCa = readCertificates(*settings.ca, libraryContext);
        // A <ca> block that yields no certificate fails here instead of leaving the store empty.
        if (fromCa.empty()) return TlsFailure{TlsFailureKind::handshake, "<ca> holds no readable certificate"};
    }
    // A <ca> replaces the pkcs12's CAs entirely; they are not added alongside it.
    const auto& trusted = settings.ca ? fromCa : credentials.authorities;
    for (const auto& certificate : trusted) {
        if (X509_STORE_add_cert(store, certificate.get()) != 1) {
            return failure(TlsFailureKind::handshake, "a CA certificate cannot be trusted");
        }
    }
    anyTrusted = !trusted.empty();
    // Partial chains let verification end at any certificate in the store, which is what makes an
    // intermediate from <ca> an anchor.
    unsigned long flags = X509_V_FLAG_PARTIAL_CHAIN;
    if (settings.crl) {
        const auto crls = readCrls(*settings.crl, libraryContext);
        if (crls.empty()) return TlsFailure{TlsFailureKind::handshake, "<crl-verify> holds no readable CRL"};
        for (const auto& crl : crls) {
            if (X509_STORE_add_crl(store, crl.get()) != 1) {
                return failure(TlsFailureKind::handshake, "a CRL cannot be used");
            }
        }
        // The server's own certificate is checked against its issuer's CRL; the CA certificates
        // above it are not, as profiles carry one CRL, of the CA that issues the servers.
        flags |= X509_V_FLAG_CRL_CHECK;
    }
    X509_STORE_set_flags(store, flags);
    return std::nullopt;
}

}  // namespace

std::variant<std::shared_ptr<TlsContext>, TlsFailure> TlsContext::fromProfile(const OptionList& options,
                                                                               const std::string& privateKeyPassword,
                                                                               OSSL_LIB_CTX* libraryContext) {
    OpenSSLErrorQueueGuard guard;
    auto read = readTlsSettings(options);
    if (auto* problem = std::get_if<TlsFailure>(&read)) return std::move(*problem);
    const TlsSettings& settings = std::get<TlsSettings>(read);

    // Built with new because the constructor is private, so make_shared could not call it.
    std::shared_ptr<TlsContext> result(new TlsContext);
    result->context_.reset(SSL_CTX_new_ex(libraryContext, nullptr, TLS_client_method()));
    SSL_CTX* context = result->context_.get();
    if (context == nullptr) return failure(TlsFailureKind::handshake, "no TLS context");
    if (auto problem = applyLimits(context, settings)) return std::move(*problem);

    auto opened = openClientCredentials(settings, privateKeyPassword, libraryContext);
    if (auto* problem = std::get_if<TlsFailure>(&opened)) return std::move(*problem);
    const auto& credentials = std::get<ClientCredentials>(opened);
    if (auto problem = useCredentials(context, credentials)) return std::move(*problem);

    bool anyTrusted = false;
    if (auto problem = trustAuthorities(context, settings, credentials, libraryContext, anyTrusted)) {
        return std::move(*problem);
    }
    result->verification_.checks = settings.checks;
    // Example: fingerprints with no CA give false, and the fingerprint alone decides. With neither
    // a CA nor fingerprints the chain is still verified, against a store with no anchors.
    result->verification_.verifyChain = anyTrusted || settings.checks.fingerprints.empty();
    // Installed from the member inside the shared object, whose address stays fixed for the
    // context's life.
    installServerVerification(context, result->verification_);
    return result;
}

}  // namespace ovpn::tls
