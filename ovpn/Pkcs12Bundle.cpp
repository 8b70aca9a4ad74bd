#include "ovpn/Pkcs12Bundle.h"

#include <algorithm>
#include <climits>
#include <memory>
#include <vector>

#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs12.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include "ovpn/OpenSSLErrorQueue.h"

namespace ovpn {
namespace {

// Line breaks and blanks between the base64 lines are allowed; anything else is not.
std::optional<std::vector<unsigned char>> decodeBase64(std::string_view text) {
    if (text.size() > INT_MAX) return std::nullopt;
    const std::unique_ptr<EVP_ENCODE_CTX, decltype(&EVP_ENCODE_CTX_free)> decoder(EVP_ENCODE_CTX_new(),
                                                                                  &EVP_ENCODE_CTX_free);
    if (!decoder) return std::nullopt;
    std::vector<unsigned char> bytes(text.size() + 3);
    int length = 0;
    int finalLength = 0;
    EVP_DecodeInit(decoder.get());
    if (EVP_DecodeUpdate(decoder.get(), bytes.data(), &length, reinterpret_cast<const unsigned char*>(text.data()),
                         static_cast<int>(text.size())) < 0 ||
        EVP_DecodeFinal(decoder.get(), bytes.data() + length, &finalLength) < 0) {
        return std::nullopt;
    }
    bytes.resize(static_cast<std::size_t>(length + finalLength));
    return bytes;
}

struct SafesDeleter {
    void operator()(STACK_OF(PKCS7)* safes) const { sk_PKCS7_pop_free(safes, PKCS7_free); }
};
struct BagsDeleter {
    void operator()(STACK_OF(PKCS12_SAFEBAG)* bags) const { sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free); }
};
struct PbeParamDeleter {
    void operator()(PBEPARAM* parameters) const { PBEPARAM_free(parameters); }
};
struct Pbe2ParamDeleter {
    void operator()(PBE2PARAM* parameters) const { PBE2PARAM_free(parameters); }
};
struct Pbkdf2ParamDeleter {
    void operator()(PBKDF2PARAM* parameters) const { PBKDF2PARAM_free(parameters); }
};

// The iterations left to spend on one bundle.
class IterationBudget {
public:
    // An absent count means one iteration, and OpenSSL runs one for a count below one.
    std::optional<Pkcs12Fault> spend(const ASN1_INTEGER* count) {
        std::int64_t value = 1;
        if (count != nullptr && ASN1_INTEGER_get_int64(&value, count) != 1) return Pkcs12Fault::tooManyIterations;
        value = std::max<std::int64_t>(value, 1);
        if (value > left_) return Pkcs12Fault::tooManyIterations;
        left_ -= value;
        return std::nullopt;
    }

private:
    std::int64_t left_ = kMaxPkcs12Iterations;
};

std::optional<Pkcs12Fault> spendOnMac(const PKCS12& bundle, IterationBudget& budget) {
    if (PKCS12_mac_present(&bundle) != 1) return std::nullopt;
    const ASN1_INTEGER* count = nullptr;
    PKCS12_get0_mac(nullptr, nullptr, nullptr, &count, &bundle);
    return budget.spend(count);
}

// The count of one password-based encryption: PBES1's own parameters, or PBES2's PBKDF2.
std::optional<Pkcs12Fault> spendOnDerivation(const X509_ALGOR* algorithm, IterationBudget& budget) {
    if (algorithm == nullptr || algorithm->parameter == nullptr) return Pkcs12Fault::unreadable;
    if (OBJ_obj2nid(algorithm->algorithm) != NID_pbes2) {
        const std::unique_ptr<PBEPARAM, PbeParamDeleter> parameters(
            static_cast<PBEPARAM*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBEPARAM), algorithm->parameter)));
        if (!parameters) return Pkcs12Fault::unreadable;
        return budget.spend(parameters->iter);
    }
    const std::unique_ptr<PBE2PARAM, Pbe2ParamDeleter> scheme(
        static_cast<PBE2PARAM*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBE2PARAM), algorithm->parameter)));
    if (!scheme || scheme->keyfunc == nullptr || scheme->keyfunc->parameter == nullptr) return Pkcs12Fault::unreadable;
    const int function = OBJ_obj2nid(scheme->keyfunc->algorithm);
    // scrypt's cost is memory and rounds, not an iteration count that this bound could weigh.
    if (function == NID_id_scrypt) return Pkcs12Fault::tooManyIterations;
    if (function != NID_id_pbkdf2) return Pkcs12Fault::unreadable;
    const std::unique_ptr<PBKDF2PARAM, Pbkdf2ParamDeleter> derivation(static_cast<PBKDF2PARAM*>(
        ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBKDF2PARAM), scheme->keyfunc->parameter)));
    if (!derivation) return Pkcs12Fault::unreadable;
    return budget.spend(derivation->iter);
}

// Shrouded keys, also inside nested bag lists. The nesting is as deep as the DER decoder allows
// (OpenSSL stops at 30 levels), so the recursion is bounded.
std::optional<Pkcs12Fault> spendOnBags(const STACK_OF(PKCS12_SAFEBAG)* bags, IterationBudget& budget) {
    for (int i = 0; i < sk_PKCS12_SAFEBAG_num(bags); ++i) {
        const PKCS12_SAFEBAG* bag = sk_PKCS12_SAFEBAG_value(bags, i);
        std::optional<Pkcs12Fault> fault;
        switch (PKCS12_SAFEBAG_get_nid(bag)) {
        case NID_pkcs8ShroudedKeyBag: {
            const X509_ALGOR* algorithm = nullptr;
            X509_SIG_get0(PKCS12_SAFEBAG_get0_pkcs8(bag), &algorithm, nullptr);
            fault = spendOnDerivation(algorithm, budget);
            break;
        }
        case NID_safeContentsBag:
            fault = spendOnBags(PKCS12_SAFEBAG_get0_safes(bag), budget);
            break;
        default:
            break;
        }
        if (fault) return fault;
    }
    return std::nullopt;
}

// The bags of one part of the bundle; an encrypted part is decrypted once its count has passed.
std::optional<Pkcs12Fault> spendOnSafe(PKCS7* safe, const char* password, IterationBudget& budget) {
    std::unique_ptr<STACK_OF(PKCS12_SAFEBAG), BagsDeleter> bags;
    switch (OBJ_obj2nid(safe->type)) {
    case NID_pkcs7_data:
        bags.reset(PKCS12_unpack_p7data(safe));
        break;
    case NID_pkcs7_encrypted:
        if (safe->d.encrypted == nullptr || safe->d.encrypted->enc_data == nullptr) return Pkcs12Fault::unreadable;
        if (auto fault = spendOnDerivation(safe->d.encrypted->enc_data->algorithm, budget)) return fault;
        bags.reset(PKCS12_unpack_p7encdata(safe, password, -1));
        break;
    default:
        // Parts of other types are skipped when a bundle is opened, so they cost nothing.
        return std::nullopt;
    }
    if (!bags) return Pkcs12Fault::unreadable;
    return spendOnBags(bags.get(), budget);
}

}  // namespace

Pkcs12Pointer decodePkcs12(std::string_view base64Text, OSSL_LIB_CTX* context) {
    if (context == nullptr) return nullptr;
    const auto der = decodeBase64(base64Text);
    if (!der || der->empty() || der->size() > LONG_MAX) return nullptr;
    PKCS12* bundle = PKCS12_init_ex(NID_pkcs7_data, context, nullptr);
    if (bundle == nullptr) return nullptr;
    const unsigned char* cursor = der->data();
    // On failure d2i frees the bundle and sets it to null.
    d2i_PKCS12(&bundle, &cursor, static_cast<long>(der->size()));
    return Pkcs12Pointer(bundle);
}

std::optional<Pkcs12Fault> checkPkcs12MacIterations(const PKCS12& bundle) {
    IterationBudget budget;
    return spendOnMac(bundle, budget);
}

std::optional<Pkcs12Fault> checkPkcs12Iterations(const PKCS12& bundle, const char* password) {
    OpenSSLErrorQueueGuard guard;
    IterationBudget budget;
    if (auto fault = spendOnMac(bundle, budget)) return fault;
    const std::unique_ptr<STACK_OF(PKCS7), SafesDeleter> safes(PKCS12_unpack_authsafes(&bundle));
    if (!safes) return Pkcs12Fault::unreadable;
    for (int i = 0; i < sk_PKCS7_num(safes.get()); ++i) {
        if (auto fault = spendOnSafe(sk_PKCS7_value(safes.get(), i), password, budget)) return fault;
    }
    return std::nullopt;
}

std::variant<Pkcs12Facts, Pkcs12Fault> inspectPkcs12(std::string_view base64Text, OSSL_LIB_CTX* context) {
    OpenSSLErrorQueueGuard guard;
    const auto bundle = decodePkcs12(base64Text, context);
    if (!bundle) return Pkcs12Fault::unreadable;

    // Bundles without a password are written with either an empty or an absent one. Trying one
    // derives the MAC's key, so the MAC's count is checked first; the rest of the counts once
    // the password is known.
    const char* password = nullptr;
    if (PKCS12_mac_present(bundle.get()) == 1) {
        IterationBudget budget;
        if (auto fault = spendOnMac(*bundle, budget)) return *fault;
        if (PKCS12_verify_mac(bundle.get(), nullptr, 0) != 1) {
            if (PKCS12_verify_mac(bundle.get(), "", 0) != 1) {
                return Pkcs12Facts{.passwordRequired = true, .carriesCaCertificates = true};
            }
            password = "";
        }
    }
    if (auto fault = checkPkcs12Iterations(*bundle, password)) return *fault;

    EVP_PKEY* key = nullptr;
    X509* certificate = nullptr;
    STACK_OF(X509)* authorities = nullptr;
    const bool parsed = PKCS12_parse(bundle.get(), password, &key, &certificate, &authorities) == 1;
    const bool carriesCa = authorities != nullptr && sk_X509_num(authorities) > 0;
    EVP_PKEY_free(key);
    X509_free(certificate);
    sk_X509_pop_free(authorities, X509_free);
    if (!parsed) return Pkcs12Fault::unreadable;
    return Pkcs12Facts{.passwordRequired = false, .carriesCaCertificates = carriesCa};
}

}  // namespace ovpn
