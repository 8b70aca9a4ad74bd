/*
 * Decodes base64 text into a PKCS#12 bundle and opens it, charging a KeyDerivationBudget before
 * each key derivation runs. spendOnVisibleParts walks the authenticated safes without decrypting,
 * charging the MAC's iteration count and the algorithm of each encrypted part and each shrouded
 * key outside those parts. openPkcs12 calls it first, then finds the MAC password, then decrypts
 * each part through takeSafe and takeBags, which charge the shrouded keys that only become visible
 * after decryption. An Opening carries the password, library context, budget and results through
 * that walk, and sortCertificates splits the collected certificates once every part is read.
 */
#include "ovpn/Pkcs12Bundle.h"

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
    // Base64 yields at most three bytes per four characters, so the input length always has room:
    // 8 characters decode to at most 6 bytes in an 11-byte buffer, with slack left for
    // EVP_DecodeFinal.
    std::vector<unsigned char> bytes(text.size() + 3);
    int length = 0;
    int finalLength = 0;
    EVP_DecodeInit(decoder.get());
    // Both calls return a negative value on bad input; 0 and 1 are success, so only a negative
    // result refuses the text.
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
struct KeyInfoDeleter {
    void operator()(PKCS8_PRIV_KEY_INFO* key) const { PKCS8_PRIV_KEY_INFO_free(key); }
};
using Safes = std::unique_ptr<STACK_OF(PKCS7), SafesDeleter>;
using Bags = std::unique_ptr<STACK_OF(PKCS12_SAFEBAG), BagsDeleter>;

std::optional<DerivationFault> spendOnShroudedKey(const PKCS12_SAFEBAG* bag, KeyDerivationBudget& budget) {
    const X509_ALGOR* algorithm = nullptr;
    // Reads only the key's encryption algorithm, so the budget can weigh the derivation without
    // running it.
    X509_SIG_get0(PKCS12_SAFEBAG_get0_pkcs8(bag), &algorithm, nullptr);
    return budget.spendOnEncryption(algorithm);
}

// The shrouded keys of a bag list, also inside nested lists. The nesting is as deep as the DER
// decoder allows (OpenSSL stops at 30 levels), so the recursion is bounded.
std::optional<DerivationFault> spendOnShroudedKeys(const STACK_OF(PKCS12_SAFEBAG)* bags, KeyDerivationBudget& budget) {
    for (int i = 0; i < sk_PKCS12_SAFEBAG_num(bags); ++i) {
        const PKCS12_SAFEBAG* bag = sk_PKCS12_SAFEBAG_value(bags, i);
        std::optional<DerivationFault> fault;
        // A bag is at most one of these kinds; a nested list is charged recursively, so shrouded
        // keys at any depth are paid for.
        if (PKCS12_SAFEBAG_get_nid(bag) == NID_pkcs8ShroudedKeyBag) fault = spendOnShroudedKey(bag, budget);
        if (PKCS12_SAFEBAG_get_nid(bag) == NID_safeContentsBag) {
            fault = spendOnShroudedKeys(PKCS12_SAFEBAG_get0_safes(bag), budget);
        }
        if (fault) return fault;
    }
    return std::nullopt;
}

// What one opening collects while it walks the bags.
struct Opening {
    // Null when the bundle has no password or the MAC verified without one; OpenSSL then derives
    // with the absent password.
    const char* password;
    OSSL_LIB_CTX* context;
    KeyDerivationBudget& budget;
    Pkcs12Contents contents;
    // Kept in bag order until sortCertificates; ownership moves out of this vector then.
    std::vector<std::unique_ptr<X509, Pkcs12CertificateDeleter>> certificates;
};

std::optional<DerivationFault> takeKey(const PKCS8_PRIV_KEY_INFO* info, Opening& opening) {
    // A null info means the key bag did not unpack or decrypt, so the opening stops as unreadable.
    if (info == nullptr) return DerivationFault::unreadable;
    opening.contents.key.reset(EVP_PKCS82PKEY_ex(info, opening.context, nullptr));
    if (!opening.contents.key) return DerivationFault::unreadable;
    return std::nullopt;
}

// `revealed`: the bags came out of a decrypted part, so their shrouded keys were not paid for
// with the visible parts. Like PKCS12_parse, only the first key is taken.
std::optional<DerivationFault> takeBags(const STACK_OF(PKCS12_SAFEBAG)* bags, bool revealed, Opening& opening) {
    for (int i = 0; i < sk_PKCS12_SAFEBAG_num(bags); ++i) {
        const PKCS12_SAFEBAG* bag = sk_PKCS12_SAFEBAG_value(bags, i);
        std::optional<DerivationFault> fault;
        switch (PKCS12_SAFEBAG_get_nid(bag)) {
        case NID_keyBag:
            // Only the first key of any kind is kept; later key bags are passed over.
            if (!opening.contents.key) fault = takeKey(PKCS12_SAFEBAG_get0_p8inf(bag), opening);
            break;
        case NID_pkcs8ShroudedKeyBag:
            // Charged even when a key is already taken, so every revealed shrouded key is paid for
            // before anything more is derived.
            if (revealed) fault = spendOnShroudedKey(bag, opening.budget);
            if (!fault && !opening.contents.key) {
                const std::unique_ptr<PKCS8_PRIV_KEY_INFO, KeyInfoDeleter> info(
                    PKCS12_decrypt_skey_ex(bag, opening.password, -1, opening.context, nullptr));
                fault = takeKey(info.get(), opening);
            }
            break;
        case NID_certBag:
            // Certificate bags of other kinds are skipped rather than refused.
            if (PKCS12_SAFEBAG_get_bag_nid(bag) != NID_x509Certificate) break;
            opening.certificates.emplace_back(PKCS12_SAFEBAG_get1_cert(bag));
            if (!opening.certificates.back()) fault = DerivationFault::unreadable;
            break;
        case NID_safeContentsBag:
            // Nested bags inherit `revealed`, so shrouded keys inside a decrypted part stay
            // charged at any depth.
            fault = takeBags(PKCS12_SAFEBAG_get0_safes(bag), revealed, opening);
            break;
        default:
            break;
        }
        if (fault) return fault;
    }
    return std::nullopt;
}

// The bags of one part; an encrypted part (paid for with the visible parts) is decrypted here.
std::optional<DerivationFault> takeSafe(PKCS7* safe, Opening& opening) {
    Bags bags;
    bool revealed = false;
    switch (OBJ_obj2nid(safe->type)) {
    case NID_pkcs7_data:
        bags.reset(PKCS12_unpack_p7data(safe));
        break;
    case NID_pkcs7_encrypted:
        // Decrypted with the password that verified the MAC; a wrong one leaves bags null.
        bags.reset(PKCS12_unpack_p7encdata(safe, opening.password, -1));
        revealed = true;
        break;
    default:
        // Parts of other types are skipped when a bundle is opened, so they cost nothing.
        return std::nullopt;
    }
    // Covers both a part that does not unpack and one the MAC's password does not decrypt.
    if (!bags) return DerivationFault::unreadable;
    return takeBags(bags.get(), revealed, opening);
}

// Bundles without a password are written with either an absent or an empty one.
std::optional<const char*> macPassword(PKCS12& bundle, const char* configured) {
    // Each verification derives a key, and at most three are tried (absent, empty, configured),
    // matching the kMacPasswordsTried charges. An engaged nullptr means no password; nullopt means
    // none matched.
    if (PKCS12_mac_present(&bundle) != 1 || PKCS12_verify_mac(&bundle, nullptr, 0) == 1) return nullptr;
    if (PKCS12_verify_mac(&bundle, "", 0) == 1) return "";
    if (configured != nullptr && PKCS12_verify_mac(&bundle, configured, -1) == 1) return configured;
    return std::nullopt;
}

// The certificate that belongs to the key, as PKCS12_parse picks it; the others are the CAs.
void sortCertificates(Opening& opening) {
    Pkcs12Contents& contents = opening.contents;
    for (auto& certificate : opening.certificates) {
        // With key K and certificates [CA, leaf, other]: CA fails the check and goes to
        // authorities, leaf matches and becomes the certificate, other goes to authorities because
        // a certificate is already set. Without a key, every certificate is an authority.
        if (contents.key && !contents.certificate) {
            // A mismatch leaves errors on the queue; popping to the mark discards them before the
            // next certificate is checked.
            ERR_set_mark();
            const bool belongs = X509_check_private_key(certificate.get(), contents.key.get()) == 1;
            ERR_pop_to_mark();
            if (belongs) {
                contents.certificate = std::move(certificate);
                continue;
            }
        }
        contents.authorities.push_back(std::move(certificate));
    }
}

}  // namespace

Pkcs12Pointer decodePkcs12(std::string_view base64Text, OSSL_LIB_CTX* context) {
    OpenSSLErrorQueueGuard guard;
    if (context == nullptr) return nullptr;
    const auto der = decodeBase64(base64Text);
    // d2i takes a long length; an empty result is not a bundle.
    if (!der || der->empty() || der->size() > LONG_MAX) return nullptr;
    // Created first so that d2i fills this object in place and the bundle keeps `context`.
    PKCS12* bundle = PKCS12_init_ex(NID_pkcs7_data, context, nullptr);
    if (bundle == nullptr) return nullptr;
    const unsigned char* cursor = der->data();
    // On failure d2i frees the bundle and sets it to null.
    d2i_PKCS12(&bundle, &cursor, static_cast<long>(der->size()));
    return Pkcs12Pointer(bundle);
}

std::optional<DerivationFault> spendOnVisibleParts(const PKCS12& bundle, KeyDerivationBudget& budget) {
    OpenSSLErrorQueueGuard guard;
    if (PKCS12_mac_present(&bundle) == 1) {
        const ASN1_INTEGER* count = nullptr;
        // The MAC count is charged kMacPasswordsTried times, since macPassword may verify the MAC
        // up to three times.
        PKCS12_get0_mac(nullptr, nullptr, nullptr, &count, &bundle);
        if (auto fault = budget.spend(count, kMacPasswordsTried)) return fault;
    }
    const Safes safes(PKCS12_unpack_authsafes(&bundle));
    if (!safes) return DerivationFault::unreadable;
    for (int i = 0; i < sk_PKCS7_num(safes.get()); ++i) {
        PKCS7* safe = sk_PKCS7_value(safes.get(), i);
        std::optional<DerivationFault> fault;
        switch (OBJ_obj2nid(safe->type)) {
        case NID_pkcs7_data: {
            const Bags bags(PKCS12_unpack_p7data(safe));
            fault = bags ? spendOnShroudedKeys(bags.get(), budget) : DerivationFault::unreadable;
            break;
        }
        case NID_pkcs7_encrypted:
            // The part's algorithm is read directly; a part lacking its encrypted content cannot
            // be weighed.
            if (safe->d.encrypted == nullptr || safe->d.encrypted->enc_data == nullptr) return DerivationFault::unreadable;
            fault = budget.spendOnEncryption(safe->d.encrypted->enc_data->algorithm);
            break;
        default:
            break;
        }
        if (fault) return fault;
    }
    return std::nullopt;
}

std::variant<Pkcs12Contents, DerivationFault> openPkcs12(PKCS12& bundle, const char* configured, OSSL_LIB_CTX* context,
                                                         KeyDerivationBudget& budget) {
    OpenSSLErrorQueueGuard guard;
    // Charged before the MAC is verified, so a budget fault stops the opening before any
    // derivation.
    if (auto fault = spendOnVisibleParts(bundle, budget)) return *fault;
    const auto password = macPassword(bundle, configured);
    Opening opening{password.value_or(nullptr), context, budget, {}, {}};
    // With no matching password nothing is decrypted; the contents only report that a password is
    // needed.
    if (!password) {
        opening.contents.passwordRequired = true;
        return std::move(opening.contents);
    }
    const Safes safes(PKCS12_unpack_authsafes(&bundle));
    if (!safes) return DerivationFault::unreadable;
    for (int i = 0; i < sk_PKCS7_num(safes.get()); ++i) {
        // The first fault ends the opening and discards whatever was collected.
        if (auto fault = takeSafe(sk_PKCS7_value(safes.get(), i), opening)) return *fault;
    }
    // Runs last because the key may sit in any part, after the certificates that belong to it.
    sortCertificates(opening);
    return std::move(opening.contents);
}

}  // namespace ovpn
