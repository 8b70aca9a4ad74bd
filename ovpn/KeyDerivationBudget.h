// The bound on the password-based key derivations that checking or opening one profile may cost,
// and the reading of a derivation's cost from its algorithm parameters before it runs. A budget
// belongs to the one check that spends it; callable from any thread.
#pragma once

#include <cstdint>
#include <optional>

#include <openssl/types.h>

namespace ovpn {

// The most iterations that one check of a profile may spend on key derivations, summed over
// every derivation it runs: each PKCS#12 MAC tried, each encrypted part, each shrouded key, an
// encrypted PKCS#8 key. Derivations run on the thread of whoever checks the profile (the
// application's main thread at import, the tunnel host at a start, the session at connect), and
// OpenSSL cannot interrupt one: a profile that asks for 2^31-1 iterations, or for a thousand
// bundles of a million each, would hold that thread for minutes. Tools write a few thousand per
// derivation (OpenSSL 2048), so this leaves ample room while keeping any profile that passes to a
// fraction of a second.
inline constexpr std::int64_t kMaxKeyDerivationIterations = 1'000'000;

enum class DerivationFault {
    // A part that cannot be read or opened.
    unreadable,
    // The budget cannot pay for the derivation, or its cost is not an iteration count at all
    // (scrypt's is memory and rounds, which this bound cannot weigh).
    tooManyIterations,
};

class KeyDerivationBudget {
public:
    // Pays for `times` derivations of `count` iterations (absent: one); nothing when the budget
    // can. A count below one costs one, as OpenSSL runs one.
    std::optional<DerivationFault> spend(const ASN1_INTEGER* count, int times = 1);
    // Pays for the derivation of a password-based encryption (PBES1, or PBES2 with PBKDF2), read
    // from its algorithm identifier without deriving anything.
    std::optional<DerivationFault> spendOnEncryption(const X509_ALGOR* algorithm);

private:
    std::int64_t left_ = kMaxKeyDerivationIterations;
};

}  // namespace ovpn
