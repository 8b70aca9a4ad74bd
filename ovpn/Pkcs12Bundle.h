// The check of an inline pkcs12 block: base64 text of a PKCS#12 bundle. Callable from any thread.
#pragma once

#include <optional>
#include <string_view>

#include <openssl/types.h>

namespace ovpn {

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
