#include "ovpn/Pkcs12Bundle.h"

#include <climits>
#include <memory>
#include <vector>

#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs12.h>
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

std::optional<Pkcs12Facts> inspectPkcs12(std::string_view base64Text, OSSL_LIB_CTX* context) {
    OpenSSLErrorQueueGuard guard;
    const auto bundle = decodePkcs12(base64Text, context);
    if (!bundle) return std::nullopt;

    // Bundles without a password are written with either an empty or an absent one.
    const char* password = nullptr;
    if (PKCS12_mac_present(bundle.get()) == 1 && PKCS12_verify_mac(bundle.get(), nullptr, 0) != 1) {
        if (PKCS12_verify_mac(bundle.get(), "", 0) != 1) {
            return Pkcs12Facts{.passwordRequired = true, .carriesCaCertificates = true};
        }
        password = "";
    }

    EVP_PKEY* key = nullptr;
    X509* certificate = nullptr;
    STACK_OF(X509)* authorities = nullptr;
    const bool parsed = PKCS12_parse(bundle.get(), password, &key, &certificate, &authorities) == 1;
    const bool carriesCa = authorities != nullptr && sk_X509_num(authorities) > 0;
    EVP_PKEY_free(key);
    X509_free(certificate);
    sk_X509_pop_free(authorities, X509_free);
    if (!parsed) return std::nullopt;
    return Pkcs12Facts{.passwordRequired = false, .carriesCaCertificates = carriesCa};
}

}  // namespace ovpn
