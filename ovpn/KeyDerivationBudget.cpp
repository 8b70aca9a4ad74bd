/*
 * Charges password-based key derivations to a per-check allowance by reading their iteration
 * counts from ASN.1 parameters, never deriving anything. spendOnEncryption unpacks PBES1 or
 * PBES2/PBKDF2 parameters into structures owned by the deleters below, then hands the count to
 * spend, which subtracts it from left_. A refused spend leaves left_ unchanged, so one budget can
 * keep serving later checks in the same walk.
 */
#include "ovpn/KeyDerivationBudget.h"

#include <algorithm>
#include <memory>

#include <openssl/asn1.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

namespace ovpn {
namespace {

struct PbeParamDeleter {
    void operator()(PBEPARAM* parameters) const { PBEPARAM_free(parameters); }
};
struct Pbe2ParamDeleter {
    void operator()(PBE2PARAM* parameters) const { PBE2PARAM_free(parameters); }
};
struct Pbkdf2ParamDeleter {
    void operator()(PBKDF2PARAM* parameters) const { PBKDF2PARAM_free(parameters); }
};

}  // namespace

std::optional<DerivationFault> KeyDerivationBudget::spend(const ASN1_INTEGER* count, int times) {
    std::int64_t value = 1;
    // With no count, value stays 1. A count that does not fit in 64 bits is refused.
    if (count != nullptr && ASN1_INTEGER_get_int64(&value, count) != 1) return DerivationFault::tooManyIterations;
    value = std::max<std::int64_t>(value, 1);
    // Compared before multiplying, so that no count can overflow the product.
    if (times < 1 || value > left_ / times) return DerivationFault::tooManyIterations;
    left_ -= value * times;
    return std::nullopt;
}

std::optional<DerivationFault> KeyDerivationBudget::spendOnEncryption(const X509_ALGOR* algorithm) {
    if (algorithm == nullptr || algorithm->parameter == nullptr) return DerivationFault::unreadable;
    // Every algorithm other than PBES2 is read as PBES1 parameters. One that does not unpack that
    // way is unreadable.
    if (OBJ_obj2nid(algorithm->algorithm) != NID_pbes2) {
        const std::unique_ptr<PBEPARAM, PbeParamDeleter> parameters(
            static_cast<PBEPARAM*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBEPARAM), algorithm->parameter)));
        if (!parameters) return DerivationFault::unreadable;
        return spend(parameters->iter);
    }
    const std::unique_ptr<PBE2PARAM, Pbe2ParamDeleter> scheme(
        static_cast<PBE2PARAM*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBE2PARAM), algorithm->parameter)));
    if (!scheme || scheme->keyfunc == nullptr || scheme->keyfunc->parameter == nullptr) {
        return DerivationFault::unreadable;
    }
    const int function = OBJ_obj2nid(scheme->keyfunc->algorithm);
    if (function == NID_id_scrypt) return DerivationFault::tooManyIterations;
    if (function != NID_id_pbkdf2) return DerivationFault::unreadable;
    const std::unique_ptr<PBKDF2PARAM, Pbkdf2ParamDeleter> derivation(static_cast<PBKDF2PARAM*>(
        ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBKDF2PARAM), scheme->keyfunc->parameter)));
    if (!derivation) return DerivationFault::unreadable;
    return spend(derivation->iter);
}

}  // namespace ovpn
