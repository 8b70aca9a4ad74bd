// The client's TLS configuration for one profile: an OpenSSL SSL_CTX made in the library's own
// OpenSSL context, holding the client key and certificate, the trusted CAs and CRLs, the version
// and cipher limits, and the server checks. Built once per connection on a thread of its own
// (ovpn/session/TlsPreparation.h) and handed to the session's thread; read-only afterwards, so the TLS sessions of renegotiations share it.
#pragma once

#include <memory>
#include <string>
#include <variant>

#include <openssl/types.h>

#include "ovpn/ProfileParser.h"
#include "ovpn/tls/OpenSslObjects.h"
#include "ovpn/tls/ServerVerification.h"
#include "ovpn/tls/TlsFailure.h"

namespace ovpn::tls {

class TlsContext {
public:
    // Opens the key or pkcs12 here, so that a wrong password is known before any packet is sent.
    // `libraryContext` (InitProcess's, with the legacy provider for old pkcs12 bundles) must stay
    // valid while the context and its sessions exist.
    static std::variant<std::shared_ptr<TlsContext>, TlsFailure> fromProfile(const OptionList& options,
                                                                              const std::string& privateKeyPassword,
                                                                              OSSL_LIB_CTX* libraryContext);

    TlsContext(const TlsContext&) = delete;
    TlsContext& operator=(const TlsContext&) = delete;

    SSL_CTX* native() const { return context_.get(); }

private:
    TlsContext() = default;

    SslContextPointer context_;
    // OpenSSL's verification callback points here, so the object never moves (it lives in a
    // shared_ptr) and outlives `context_`'s handshakes.
    ServerVerification verification_;
};

}  // namespace ovpn::tls
