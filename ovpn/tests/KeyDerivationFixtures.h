// Encrypted keys and PKCS#12 bundles with chosen key-derivation costs, for the tests of the
// bound on derivations. Everything is made with a count or two (quick), then the counts are
// rewritten in the DER: what was encrypted no longer decrypts, which matters only for counts the
// bound must refuse before anything is derived. And a library context in which every derivation
// fails, so that a refusal there shows that nothing was derived before it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/pkcs7.h>
#include <openssl/provider.h>
#include <openssl/x509.h>

#include "ovpn/tests/FixtureText.h"

namespace ovpn::testing {

// Rewrites the iteration count of a password-based encryption, PBES1 or PBES2 with PBKDF2.
inline void setIterations(X509_ALGOR* algorithm, std::int64_t count) {
    if (OBJ_obj2nid(algorithm->algorithm) == NID_pbes2) {
        auto* scheme = static_cast<PBE2PARAM*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBE2PARAM), algorithm->parameter));
        auto* derivation = static_cast<PBKDF2PARAM*>(
            ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBKDF2PARAM), scheme->keyfunc->parameter));
        ASN1_INTEGER_set_int64(derivation->iter, count);
        ASN1_TYPE_pack_sequence(ASN1_ITEM_rptr(PBKDF2PARAM), derivation, &scheme->keyfunc->parameter);
        ASN1_TYPE_pack_sequence(ASN1_ITEM_rptr(PBE2PARAM), scheme, &algorithm->parameter);
        PBKDF2PARAM_free(derivation);
        PBE2PARAM_free(scheme);
    } else {
        auto* parameters = static_cast<PBEPARAM*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBEPARAM), algorithm->parameter));
        ASN1_INTEGER_set_int64(parameters->iter, count);
        ASN1_TYPE_pack_sequence(ASN1_ITEM_rptr(PBEPARAM), parameters, &algorithm->parameter);
        PBEPARAM_free(parameters);
    }
}

// The first object of a PEM fixture file, read by `read` (PEM_read_bio_PrivateKey and the like).
template <typename T>
T* readFixture(const std::string& file, T* (*read)(BIO*, T**, pem_password_cb*, void*)) {
    const std::string pem = fixture(file);
    BIO* text = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    T* object = read(text, nullptr, nullptr, nullptr);
    BIO_free(text);
    EXPECT_NE(object, nullptr) << file;
    return object;
}

inline EVP_PKEY* fixtureKey() { return readFixture("pki/client.key", PEM_read_bio_PrivateKey); }
inline X509* fixtureCertificate() { return readFixture("pki/client.crt", PEM_read_bio_X509); }

// The fixture client's key as an "ENCRYPTED PRIVATE KEY" (PBES2, AES-256-CBC) under `password`:
// PBKDF2 with `iterations` written in, or scrypt.
inline std::string encryptedKeyPem(const char* password, std::optional<std::int64_t> iterations) {
    EVP_PKEY* key = fixtureKey();
    PKCS8_PRIV_KEY_INFO* plain = EVP_PKEY2PKCS8(key);
    X509_ALGOR* algorithm = iterations ? PKCS5_pbe2_set_iv(EVP_aes_256_cbc(), 1, nullptr, 0, nullptr, NID_hmacWithSHA256)
                                       : PKCS5_pbe2_set_scrypt(EVP_aes_256_cbc(), nullptr, 0, nullptr, 2, 1, 1);
    X509_SIG* encrypted = PKCS8_set0_pbe(password, -1, plain, algorithm);
    if (iterations) {
        X509_ALGOR* written = nullptr;
        X509_SIG_getm(encrypted, &written, nullptr);
        setIterations(written, *iterations);
    }
    BIO* out = BIO_new(BIO_s_mem());
    PEM_write_bio_PKCS8(out, encrypted);
    char* data = nullptr;
    const long length = BIO_get_mem_data(out, &data);
    std::string pem(data, static_cast<std::size_t>(length));
    BIO_free(out);
    X509_SIG_free(encrypted);
    PKCS8_PRIV_KEY_INFO_free(plain);
    EVP_PKEY_free(key);
    return pem;
}

struct Pkcs12Free {
    void operator()(PKCS12* bundle) const { PKCS12_free(bundle); }
};
using Bundle = std::unique_ptr<PKCS12, Pkcs12Free>;

// A bundle of the fixture client's key and certificate, empty password, each count as given.
struct Counts {
    // The MAC is made with two iterations (with one the bundle carries no count to rewrite);
    // nothing: no MAC at all.
    std::optional<std::int64_t> mac = 2;
    std::int64_t certificates = 1;
    std::int64_t key = 1;
    // The shrouded key inside the encrypted part with the certificate, where only decrypting
    // that part reveals its count.
    bool keyInsideEncryptedPart = false;
    int keyEncryption = NID_pbe_WithSHA1And3_Key_TripleDES_CBC;
};

inline Bundle makeBundle(const Counts& counts) {
    EVP_PKEY* key = fixtureKey();
    X509* certificate = fixtureCertificate();
    PKCS8_PRIV_KEY_INFO* plainKey = EVP_PKEY2PKCS8(key);
    PKCS12_SAFEBAG* keyBag =
        PKCS12_SAFEBAG_create_pkcs8_encrypt_ex(counts.keyEncryption, "", -1, nullptr, 0, 1, plainKey, nullptr, nullptr);
    PKCS8_PRIV_KEY_INFO_free(plainKey);
    X509_ALGOR* keyAlgorithm = nullptr;
    X509_SIG_getm(const_cast<X509_SIG*>(PKCS12_SAFEBAG_get0_pkcs8(keyBag)), &keyAlgorithm, nullptr);
    setIterations(keyAlgorithm, counts.key);

    STACK_OF(PKCS12_SAFEBAG)* encryptedBags = sk_PKCS12_SAFEBAG_new_null();
    sk_PKCS12_SAFEBAG_push(encryptedBags, PKCS12_SAFEBAG_create_cert(certificate));
    STACK_OF(PKCS12_SAFEBAG)* plainBags = sk_PKCS12_SAFEBAG_new_null();
    sk_PKCS12_SAFEBAG_push(counts.keyInsideEncryptedPart ? encryptedBags : plainBags, keyBag);

    STACK_OF(PKCS7)* safes = sk_PKCS7_new_null();
    PKCS7* encrypted = PKCS12_pack_p7encdata(NID_pbe_WithSHA1And3_Key_TripleDES_CBC, "", -1, nullptr, 0, 1, encryptedBags);
    setIterations(encrypted->d.encrypted->enc_data->algorithm, counts.certificates);
    sk_PKCS7_push(safes, encrypted);
    if (sk_PKCS12_SAFEBAG_num(plainBags) > 0) sk_PKCS7_push(safes, PKCS12_pack_p7data(plainBags));

    Bundle bundle(PKCS12_init(NID_pkcs7_data));
    EXPECT_EQ(PKCS12_pack_authsafes(bundle.get(), safes), 1);
    if (counts.mac) {
        EXPECT_EQ(PKCS12_set_mac(bundle.get(), "", -1, nullptr, 0, 2, EVP_sha256()), 1);
        const ASN1_INTEGER* macCount = nullptr;
        PKCS12_get0_mac(nullptr, nullptr, nullptr, &macCount, bundle.get());
        ASN1_INTEGER_set_int64(const_cast<ASN1_INTEGER*>(macCount), *counts.mac);
    }

    sk_PKCS7_pop_free(safes, PKCS7_free);
    sk_PKCS12_SAFEBAG_pop_free(encryptedBags, PKCS12_SAFEBAG_free);
    sk_PKCS12_SAFEBAG_pop_free(plainBags, PKCS12_SAFEBAG_free);
    X509_free(certificate);
    EVP_PKEY_free(key);
    return bundle;
}

inline std::string der(const PKCS12& bundle) {
    unsigned char* bytes = nullptr;
    const int length = i2d_PKCS12(&bundle, &bytes);
    std::string out(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
    OPENSSL_free(bytes);
    return out;
}

// A library context with only OpenSSL's "null" provider: it has no digest, cipher or key
// derivation, so any derivation tried in it fails at once. Parsing (ASN.1, PEM, base64) works.
class ContextWithoutAlgorithms {
public:
    ContextWithoutAlgorithms() : context_(OSSL_LIB_CTX_new()), provider_(OSSL_PROVIDER_load(context_, "null")) {
        EXPECT_NE(provider_, nullptr);
    }
    ~ContextWithoutAlgorithms() {
        OSSL_PROVIDER_unload(provider_);
        OSSL_LIB_CTX_free(context_);
    }
    ContextWithoutAlgorithms(const ContextWithoutAlgorithms&) = delete;
    ContextWithoutAlgorithms& operator=(const ContextWithoutAlgorithms&) = delete;

    OSSL_LIB_CTX* get() const { return context_; }

private:
    OSSL_LIB_CTX* context_;
    OSSL_PROVIDER* provider_;
};

}  // namespace ovpn::testing
