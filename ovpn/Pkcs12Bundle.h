// The check of an inline pkcs12 block: base64 text of a PKCS#12 bundle, and the bound on the key
// derivations that opening a bundle may cost. Callable from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <variant>

#include <openssl/pkcs12.h>
#include <openssl/types.h>

namespace ovpn {

struct Pkcs12Deleter {
    void operator()(PKCS12* bundle) const { PKCS12_free(bundle); }
};
using Pkcs12Pointer = std::unique_ptr<PKCS12, Pkcs12Deleter>;

// The bundle inside base64 text, created in `context`: the bundle keeps its context for the MAC
// and for the decryption of its contents. Null when the text is not base64 PKCS#12.
Pkcs12Pointer decodePkcs12(std::string_view base64Text, OSSL_LIB_CTX* context);

// The most iterations that opening one bundle may ask for, summed over its MAC and every key
// derivation (each encrypted part, each shrouded key). Every derivation runs on the thread that
// opens the bundle, and a profile is evaluated on the application's main thread: a bundle that
// asks for 2^31-1 iterations would stop it for minutes. Tools write a few thousand per
// derivation (OpenSSL 2048), so this leaves ample room while keeping any bundle that passes to a
// fraction of a second.
inline constexpr std::int64_t kMaxPkcs12Iterations = 1'000'000;

enum class Pkcs12Fault {
    // Not base64 PKCS#12, or a part that cannot be read or opened.
    unreadable,
    // The counts add up to more than kMaxPkcs12Iterations, or a key derivation's cost is not an
    // iteration count at all (scrypt).
    tooManyIterations,
};

// Whether opening `bundle` with `password` (as OpenSSL's PKCS12_parse does) stays within
// kMaxPkcs12Iterations; nothing when it does. Each count is checked before the derivation that
// uses it runs: the MAC's first, without deriving anything; then each encrypted part's, which is
// then decrypted with `password` to reach the shrouded keys inside it. Call it before verifying
// the bundle's MAC or parsing it. An encrypted part that `password` does not open is
// `unreadable`.
std::optional<Pkcs12Fault> checkPkcs12Iterations(const PKCS12& bundle, const char* password);
// The MAC's count alone, for a caller that must verify the MAC to learn which password opens
// the bundle before the rest can be checked.
std::optional<Pkcs12Fault> checkPkcs12MacIterations(const PKCS12& bundle);

struct Pkcs12Facts {
    // The bundle's MAC verifies neither with the empty nor with an absent password.
    bool passwordRequired = false;
    // The bundle holds CA certificates besides the client's own. A bundle that needs a password
    // cannot be opened yet, so it counts as holding them: the connection, which has the
    // password, finds out.
    bool carriesCaCertificates = false;
};

// Reads the bundle in `context` (the library's own, with the legacy provider, for RC2 and 3DES
// bundles). A bundle that opens without a password is read whole, so its iteration counts are
// checked first; of one that needs a password only the MAC's count can be.
std::variant<Pkcs12Facts, Pkcs12Fault> inspectPkcs12(std::string_view base64Text, OSSL_LIB_CTX* context);

}  // namespace ovpn
