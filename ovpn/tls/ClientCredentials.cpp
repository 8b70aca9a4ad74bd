#include "ovpn/tls/ClientCredentials.h"

#include <cstring>

#include <openssl/pem.h>
#include <openssl/pkcs12.h>

#include "ovpn/KeyDerivationBudget.h"
#include "ovpn/PemChecks.h"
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

// OpenSSL cannot interrupt a key derivation, and one that nobody waits for any more still holds
// its thread and the process's exit: one that asks for more than the bound is refused before it
// starts.
TlsFailure tooCostly(std::string_view what) {
    return {TlsFailureKind::unsupportedFeature, std::string(what) + " asks for too many key-derivation iterations"};
}

std::variant<ClientCredentials, TlsFailure> openPem(const std::string& certText, const std::string& keyText,
                                                    const std::string& password, OSSL_LIB_CTX* context) {
    auto certificates = readCertificates(certText, context);
    if (certificates.empty()) return TlsFailure{TlsFailureKind::handshake, "<cert> holds no readable certificate"};
    KeyDerivationBudget budget;
    if (spendOnPrivateKeys(keyText, budget) == DerivationFault::tooManyIterations) return tooCostly("<key>");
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
    KeyDerivationBudget budget;
    // The configured password is tried only after the absent and the empty one.
    auto opened = ovpn::openPkcs12(*bundle, password.empty() ? nullptr : password.c_str(), context, budget);
    if (std::get_if<DerivationFault>(&opened) == nullptr) {
        auto& contents = std::get<Pkcs12Contents>(opened);
        if (contents.passwordRequired) return wrongPassword("<pkcs12>");
        ClientCredentials credentials{KeyPointer(contents.key.release()),
                                      CertificatePointer(contents.certificate.release()), {}};
        for (auto& authority : contents.authorities) credentials.authorities.emplace_back(authority.release());
        if (credentials.key && credentials.certificate) return credentials;
    } else if (std::get<DerivationFault>(opened) == DerivationFault::tooManyIterations) {
        return tooCostly("<pkcs12>");
    }
    // The MAC opened, so what fails now is the decryption: typically an RC2 or 3DES bundle
    // without the legacy provider.
    return TlsFailure{TlsFailureKind::unsupportedFeature, "<pkcs12> cannot be decrypted with the available algorithms"};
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
