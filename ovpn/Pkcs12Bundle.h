// The check of an inline pkcs12 block: base64 text of a PKCS#12 bundle. Callable from any thread.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include <openssl/pkcs12.h>

namespace ovpn {

struct Pkcs12Deleter {
    void operator()(PKCS12* bundle) const { PKCS12_free(bundle); }
};
using Pkcs12Pointer = std::unique_ptr<PKCS12, Pkcs12Deleter>;

// The bundle inside base64 text, created in `context`: the bundle keeps its context for the MAC
// and for the decryption of its contents. Null when the text is not base64 PKCS#12.
Pkcs12Pointer decodePkcs12(std::string_view base64Text, OSSL_LIB_CTX* context);

struct Pkcs12Facts {
    // The bundle's MAC verifies neither with the empty nor with an absent password.
    bool passwordRequired = false;
    // The bundle holds CA certificates besides the client's own. A bundle that needs a password
    // cannot be opened yet, so it counts as holding them: the connection, which has the
    // password, finds out.
    bool carriesCaCertificates = false;
};

// Reads the bundle in `context` (the library's own, with the legacy provider, for RC2 and 3DES
// bundles). Nothing when the text is not base64 PKCS#12, or when a bundle that opens without a
// password cannot be read.
std::optional<Pkcs12Facts> inspectPkcs12(std::string_view base64Text, OSSL_LIB_CTX* context);

}  // namespace ovpn
