#include "ovpn/tls/ClientCredentials.h"

#include <cstring>

#include <openssl/pem.h>
#include <openssl/pkcs12.h>

#include "ovpn/Pkcs12Bundle.h"

namespace ovpn::tls {
namespace {

struct PasswordRequest {
    const std::string& password;
    bool asked = false;
};

// Answers OpenSSL's request with the configured password alone. An empty one is a refusal, so
// that an encrypted key without a configured password fails instead of trying "".
int providePassword(char* buffer, int size, int, void* userData) {
    auto& request = *static_cast<PasswordRequest*>(userData);
    request.asked = true;
    if (request.password.empty() || size < 0 || request.password.size() > static_cast<std::size_t>(size)) return -1;
    std::memcpy(buffer, request.password.data(), request.password.size());
    return static_cast<int>(request.password.size());
}

TlsFailure wrongPassword(std::string_view what) {
    return {TlsFailureKind::privateKeyPassword, std::string(what) + " does not open with the configured password"};
}

std::variant<ClientCredentials, TlsFailure> openPem(const std::string& certText, const std::string& keyText,
                                                    const std::string& password, OSSL_LIB_CTX* context) {
    auto certificates = readCertificates(certText, context);
    if (certificates.empty()) return TlsFailure{TlsFailureKind::handshake, "<cert> holds no readable certificate"};
    const BioPointer bio = memoryBio(keyText);
    PasswordRequest request{password};
    KeyPointer key(bio ? PEM_read_bio_PrivateKey_ex(bio.get(), nullptr, providePassword, &request, context, nullptr)
                       : nullptr);
    if (!key) {
        if (request.asked) return wrongPassword("<key>");
        return TlsFailure{TlsFailureKind::handshake, "<key> holds no readable private key"};
    }
    return ClientCredentials{std::move(key), std::move(certificates.front()), {}};
}

std::variant<ClientCredentials, TlsFailure> openPkcs12(const std::string& base64, const std::string& password,
                                                       OSSL_LIB_CTX* context) {
    const Pkcs12Pointer bundle = decodePkcs12(base64, context);
    if (!bundle) return TlsFailure{TlsFailureKind::handshake, "<pkcs12> holds no base64 PKCS#12 bundle"};
    // Every key derivation runs on the connect thread: a bundle that asks for more iterations
    // than any tool writes would hold it for minutes.
    const TlsFailure tooCostly{TlsFailureKind::unsupportedFeature, "<pkcs12> asks for too many key-derivation iterations"};
    if (checkPkcs12MacIterations(*bundle)) return tooCostly;
    // Bundles without a password are written with an absent or an empty one; the configured
    // password is tried only after those.
    const char* opening = nullptr;
    bool opens = PKCS12_mac_present(bundle.get()) != 1 || PKCS12_verify_mac(bundle.get(), nullptr, 0) == 1;
    for (const char* candidate : {"", password.c_str()}) {
        if (opens) break;
        opening = candidate;
        opens = PKCS12_verify_mac(bundle.get(), candidate, -1) == 1;
    }
    if (!opens) return wrongPassword("<pkcs12>");
    if (const auto fault = checkPkcs12Iterations(*bundle, opening)) {
        if (*fault == Pkcs12Fault::tooManyIterations) return tooCostly;
    }

    EVP_PKEY* key = nullptr;
    X509* certificate = nullptr;
    STACK_OF(X509)* authorities = nullptr;
    const bool parsed = PKCS12_parse(bundle.get(), opening, &key, &certificate, &authorities) == 1;
    ClientCredentials credentials{KeyPointer(key), CertificatePointer(certificate), {}};
    while (authorities != nullptr && sk_X509_num(authorities) > 0) {
        credentials.authorities.emplace_back(sk_X509_shift(authorities));
    }
    sk_X509_free(authorities);
    // The MAC opened, so what fails now is the decryption: typically an RC2 or 3DES bundle
    // without the legacy provider.
    if (!parsed || !credentials.key || !credentials.certificate) {
        return TlsFailure{TlsFailureKind::unsupportedFeature,
                          "<pkcs12> cannot be decrypted with the available algorithms"};
    }
    return credentials;
}

}  // namespace

std::variant<ClientCredentials, TlsFailure> openClientCredentials(const TlsSettings& settings,
                                                                  const std::string& password,
                                                                  OSSL_LIB_CTX* context) {
    if (settings.pkcs12) return openPkcs12(*settings.pkcs12, password, context);
    if (settings.cert && settings.key) return openPem(*settings.cert, *settings.key, password, context);
    return ClientCredentials{};
}

}  // namespace ovpn::tls
