// Opens the client's own key and certificate from the profile: PEM <cert> + <key> (the key
// possibly encrypted) or a base64 <pkcs12>, with the configured password only. Stateless;
// callable from any thread.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "ovpn/tls/OpenSslObjects.h"
#include "ovpn/tls/TlsFailure.h"
#include "ovpn/tls/TlsSettings.h"

namespace ovpn::tls {

struct ClientCredentials {
    KeyPointer key;                                // null for a profile without a client certificate
    CertificatePointer certificate;                // null likewise
    std::vector<CertificatePointer> authorities;  // the CA certificates a pkcs12 carries
};

// A wrong or missing password is a privateKeyPassword failure; OpenSSL never prompts. Opening
// the credentials may spend at most kMaxKeyDerivationIterations (ovpn/KeyDerivationBudget.h) on
// key derivations, each refused as an unsupportedFeature before it would run over that.
std::variant<ClientCredentials, TlsFailure> openClientCredentials(const TlsSettings& settings,
                                                                  const std::string& password,
                                                                  OSSL_LIB_CTX* context);

}  // namespace ovpn::tls
