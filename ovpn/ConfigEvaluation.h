// The evaluation of a profile text: the rules of the contract in ClientAPI.h, applied to the
// parser's option list. Stateless; callable from any thread while `context` is valid.
#pragma once

#include <string_view>

#include <openssl/types.h>

#include "ovpn/ClientAPI.h"

namespace ovpn {

// `context` opens the pkcs12 bundles (InitProcess's, with the legacy provider). Every key
// derivation the evaluation runs is paid from one KeyDerivationBudget for the whole profile, and
// the costs that show without decrypting are weighed for every block before any is opened.
// May throw std::bad_alloc; every other failure is an error result.
ClientAPI::EvalConfig evaluateProfile(std::string_view content, OSSL_LIB_CTX* context);

}  // namespace ovpn
