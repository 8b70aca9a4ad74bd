// The client's judgement of the server's certificate during the handshake: the chain against the
// profile's CAs and CRL (unless only fingerprints are given), then remote-cert-tls,
// verify-x509-name and peer-fingerprint on the leaf. Runs inside OpenSSL's handshake on the
// session's thread; the reason for a refusal goes to the session that asked.
#pragma once

#include <optional>
#include <string>

#include <openssl/types.h>

#include "ovpn/tls/TlsSettings.h"

namespace ovpn::tls {

struct ServerVerification {
    ServerChecks checks;
    // False only when the profile gives fingerprints and no CA: the fingerprint alone then
    // vouches for the server, as with self-signed certificates.
    bool verifyChain = true;
};

// Makes `verification` decide every handshake of `context`; it must outlive the context.
void installServerVerification(SSL_CTX* context, const ServerVerification& verification);

// Where a refusal's reason is written for handshakes of `session`; must outlive its handshake.
void reportVerificationTo(SSL* session, std::string& reason);

// The reason `leaf` fails the checks, or nothing when it passes.
std::optional<std::string> checkServerCertificate(const ServerChecks& checks, X509* leaf);

// The subject as profiles write it for verify-x509-name: "C=KG, ST=NA, L=Bishkek, CN=Server-1".
std::string subjectText(const X509* certificate);

}  // namespace ovpn::tls
