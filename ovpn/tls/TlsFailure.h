// The fatal outcomes of the TLS layer, as values the session driver turns into event names.
#pragma once

#include <string>

namespace ovpn::tls {

enum class TlsFailureKind {
    certVerifyFail,      // "CERT_VERIFY_FAIL": chain, CRL, remote-cert-tls, verify-x509-name, peer-fingerprint
    tlsVersionMin,       // "TLS_VERSION_MIN": no TLS version both tls-version-min..max and the peer allow
    privateKeyPassword,  // "PRIVATE_KEY_PASSWORD_WRONG": the encrypted key or pkcs12 does not open
    unsupportedFeature,  // "UNSUPPORTED_FEATURE": an external key store, a file path, a value we cannot use
    handshake            // any other TLS failure
};

// `message` is developer text: it names the check or the OpenSSL reason, never a secret.
struct TlsFailure {
    TlsFailureKind kind;
    std::string message;
};

}  // namespace ovpn::tls
