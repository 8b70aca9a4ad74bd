// The certificates and keys of the tests, made once per test process with the `openssl` and
// `openvpn` tools in a temporary directory that goes with the process: a CA and its server
// certificates (normal, without the serverAuth purpose, revoked in the CA's CRL), a second
// unrelated CA with a server certificate, the client's certificate and key (also encrypted and as
// PKCS#12 files), and the static keys of tls-auth, tls-crypt and tls-crypt-v2.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "ovpn/tests/support/TextFiles.h"

namespace ovpn::testing {

enum class PkiFile {
    caCert,
    crl,                     // the CA's CRL, listing serverCertRevoked
    serverKey,               // the key of every server certificate
    serverCert,              // CN "server", serverAuth, keyUsage digitalSignature,keyEncipherment
    serverCertNoServerAuth,  // the same without the extended key usage
    serverCertRevoked,
    otherCaCert,
    serverCertOtherCa,       // like serverCert, signed by the other CA
    clientCert,              // CN "client", clientAuth
    clientKey,
    clientKeyEncrypted,      // PKCS#8, encrypted with kKeyPassword
    clientPkcs12,            // key, certificate and CA, empty password
    clientPkcs12Encrypted,   // the same with kKeyPassword
    staticKey,               // for tls-auth and tls-crypt
    tlsCryptV2ServerKey,
    tlsCryptV2ClientKey,     // made from the server key
};

class TestPki {
public:
    static constexpr std::string_view kKeyPassword = "quorvi-test-key";

    // The process's one set, made on the first call.
    static const TestPki& shared();

    // Whether everything was made; else what went wrong.
    ::testing::AssertionResult made() const;
    std::filesystem::path path(PkiFile file) const;
    std::string contents(PkiFile file) const;
    // "AB:CD:..": the SHA-256 fingerprint of a certificate, as `peer-fingerprint` takes it.
    std::string fingerprint(PkiFile certificate) const;

private:
    TestPki();
    ::testing::AssertionResult make() const;

    TempDir dir_;
    std::string failure_;
};

}  // namespace ovpn::testing
