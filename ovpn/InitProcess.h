// The library's process-wide initialisation, reference-counted: every helper and client holds an
// `InitProcess::Init` while it exists, and the last one to go releases what the first set up.
// Any thread may create and destroy an Init; the count is guarded here.
#pragma once

#include <openssl/types.h>

namespace ovpn::InitProcess {

class Init {
public:
    Init();
    ~Init();
    Init(const Init&) = delete;
    Init& operator=(const Init&) = delete;

    // The OpenSSL library context of the library's own, with the "default" and the "legacy"
    // providers loaded: PKCS#12 bundles exported by many tools still use RC2 or 3DES, which
    // OpenSSL 3 keeps in the legacy provider, and loading it into the process's default
    // context would change what every other OpenSSL user in the process accepts.
    // Created on first use (most profiles never need it) and valid while any Init exists.
    // Null only when OpenSSL cannot allocate it.
    OSSL_LIB_CTX* cryptoContext() const;
};

}  // namespace ovpn::InitProcess
