// Checks of the PEM material inside a profile's inline blocks. OpenSSL decides what parses;
// readable text before a PEM block is allowed, as certificate files often carry it.
// Stateless; callable from any thread.
#pragma once

#include <optional>
#include <string_view>

#include "ovpn/KeyDerivationBudget.h"

namespace ovpn {

// True when the text holds at least one PEM X.509 certificate and every certificate block in it
// parses (a chain is several blocks).
bool holdsCertificates(std::string_view text);

enum class PrivateKeyForm { invalid, plain, encrypted };

// What the text's first PEM private key is. An encrypted key (PKCS#8 "ENCRYPTED PRIVATE KEY",
// or a traditional key with "Proc-Type: 4,ENCRYPTED") is recognised by its structure, without
// a password: nothing here ever asks for one.
PrivateKeyForm privateKeyForm(std::string_view text);

// Pays from `budget` for decrypting the text's private keys, read without a password and without
// deriving anything: a PKCS#8 key its iteration count (scrypt is refused), a traditional
// encrypted key one iteration (OpenSSL derives its key with one MD5 round), a plain key nothing.
// Every private-key block is paid for, whichever of them a reader ends up decrypting.
std::optional<DerivationFault> spendOnPrivateKeys(std::string_view text, KeyDerivationBudget& budget);

}  // namespace ovpn
