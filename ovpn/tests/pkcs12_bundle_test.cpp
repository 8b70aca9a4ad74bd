#include "ovpn/Pkcs12Bundle.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include "ovpn/ClientAPI.h"
#include "ovpn/tests/FixtureText.h"

namespace ovpn {
namespace {

struct Pkcs12Free {
    void operator()(PKCS12* bundle) const { PKCS12_free(bundle); }
};
using Bundle = std::unique_ptr<PKCS12, Pkcs12Free>;

// Rewrites the iteration count of a password-based encryption, PBES1 or PBES2 with PBKDF2. What
// it encrypted no longer decrypts, which matters only for counts the check must refuse first.
void setIterations(X509_ALGOR* algorithm, std::int64_t count) {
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

// A bundle of the fixture client's key and certificates, empty password, each iteration count as
// given. Everything is made with a count or two (quick), then the counts are rewritten; the MAC is
// computed over the rewritten contents, so only a rewritten MAC count leaves it unverifiable.
struct Counts {
    // The MAC is made with two iterations: with one, the bundle carries no count to rewrite.
    std::int64_t mac = 2;
    std::int64_t certificates = 1;
    std::int64_t key = 1;
    // The shrouded key inside the encrypted part with the certificates, where only decrypting
    // that part reveals its count.
    bool keyInsideEncryptedPart = false;
    int keyEncryption = NID_pbe_WithSHA1And3_Key_TripleDES_CBC;
};

Bundle makeBundle(const Counts& counts) {
    const std::string keyPem = fixture("pki/client.key");
    const std::string certificatePem = fixture("pki/client.crt");
    BIO* keyText = BIO_new_mem_buf(keyPem.data(), static_cast<int>(keyPem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(keyText, nullptr, nullptr, nullptr);
    BIO_free(keyText);
    BIO* certificateText = BIO_new_mem_buf(certificatePem.data(), static_cast<int>(certificatePem.size()));
    X509* certificate = PEM_read_bio_X509(certificateText, nullptr, nullptr, nullptr);
    BIO_free(certificateText);
    EXPECT_TRUE(key != nullptr && certificate != nullptr);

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
    EXPECT_EQ(PKCS12_set_mac(bundle.get(), "", -1, nullptr, 0, 2, EVP_sha256()), 1);
    const ASN1_INTEGER* macCount = nullptr;
    PKCS12_get0_mac(nullptr, nullptr, nullptr, &macCount, bundle.get());
    ASN1_INTEGER_set_int64(const_cast<ASN1_INTEGER*>(macCount), counts.mac);

    sk_PKCS7_pop_free(safes, PKCS7_free);
    sk_PKCS12_SAFEBAG_pop_free(encryptedBags, PKCS12_SAFEBAG_free);
    sk_PKCS12_SAFEBAG_pop_free(plainBags, PKCS12_SAFEBAG_free);
    X509_free(certificate);
    EVP_PKEY_free(key);
    return bundle;
}

std::string der(const PKCS12& bundle) {
    unsigned char* bytes = nullptr;
    const int length = i2d_PKCS12(&bundle, &bytes);
    std::string out(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
    OPENSSL_free(bytes);
    return out;
}

Bundle decodeFixture(const std::string& name) {
    const std::string bytes = fixture("pki/" + name);
    const auto* cursor = reinterpret_cast<const unsigned char*>(bytes.data());
    return Bundle(d2i_PKCS12(nullptr, &cursor, static_cast<long>(bytes.size())));
}

constexpr std::int64_t kBound = kMaxPkcs12Iterations;

struct CountCase {
    const char* label;
    Counts counts;
    std::optional<Pkcs12Fault> fault;
};

void PrintTo(const CountCase& c, std::ostream* os) { *os << c.label; }

class IterationBound : public ::testing::TestWithParam<CountCase> {};

TEST_P(IterationBound, IsCheckedBeforeEachDerivation) {
    const Bundle bundle = makeBundle(GetParam().counts);
    ASSERT_TRUE(bundle);
    EXPECT_EQ(checkPkcs12Iterations(*bundle, ""), GetParam().fault);
    EXPECT_EQ(ERR_peek_error(), 0u) << "OpenSSL's error queue is left clean";
}

// Over the bound, every check ends before a rewritten count is used (that would decrypt garbage
// and answer `unreadable`), and before any slow derivation.
INSTANTIATE_TEST_SUITE_P(
    Counts, IterationBound,
    ::testing::Values(
        CountCase{"allSmall", {}, std::nullopt},
        CountCase{"keyInsideEncryptedPart", {.keyInsideEncryptedPart = true}, std::nullopt},
        CountCase{"exactlyTheBoundInTotal", {.mac = kBound - 2}, std::nullopt},
        CountCase{"oneOverTheBoundInTotal", {.mac = kBound - 1}, Pkcs12Fault::tooManyIterations},
        CountCase{"macOverTheBound", {.mac = kBound + 1}, Pkcs12Fault::tooManyIterations},
        CountCase{"largestMacCount", {.mac = 2147483647}, Pkcs12Fault::tooManyIterations},
        CountCase{"largest64BitMacCount", {.mac = INT64_MAX}, Pkcs12Fault::tooManyIterations},
        CountCase{"encryptedPartOverTheBound", {.certificates = kBound}, Pkcs12Fault::tooManyIterations},
        CountCase{"keyOverTheBound", {.key = kBound}, Pkcs12Fault::tooManyIterations},
        CountCase{"pbes2KeyOverTheBound", {.key = kBound, .keyEncryption = NID_aes_256_cbc},
                  Pkcs12Fault::tooManyIterations},
        CountCase{"keyInsideEncryptedPartOverTheBound", {.key = kBound, .keyInsideEncryptedPart = true},
                  Pkcs12Fault::tooManyIterations},
        CountCase{"sumOverTheBound", {.mac = kBound / 2, .key = kBound / 2}, Pkcs12Fault::tooManyIterations},
        CountCase{"negativeCountsCountAsOne", {.mac = -kBound, .key = kBound - 1}, Pkcs12Fault::tooManyIterations}),
    [](const auto& info) { return info.param.label; });

TEST(IterationBound, ExportedBundlesPassAndAWrongPasswordIsUnreadable) {
    for (const char* name : {"client.p12", "client-password.p12", "client-without-ca.p12"}) {
        const Bundle bundle = decodeFixture(name);
        ASSERT_TRUE(bundle) << name;
        const char* password = std::string(name) == "client-password.p12" ? "fixture-password" : "";
        EXPECT_EQ(checkPkcs12Iterations(*bundle, password), std::nullopt) << name;
    }
    const Bundle locked = decodeFixture("client-password.p12");
    EXPECT_EQ(checkPkcs12Iterations(*locked, "wrong"), Pkcs12Fault::unreadable);
    EXPECT_EQ(ERR_peek_error(), 0u);
}

ClientAPI::EvalConfig evaluateWith(const PKCS12& bundle) {
    ClientAPI::OpenVPNClientHelper helper;
    ClientAPI::Config config;
    config.content = "remote a\n<ca>\n" + fixture("pki/ca-chain.crt") + "</ca>\n<pkcs12>\n" + base64(der(bundle)) +
                     "</pkcs12>\n";
    return helper.eval_config(config);
}

// A profile's bundle is refused as soon as a count is read, whether it is the MAC's (checked
// before the MAC is tried with the empty and the absent password) or one behind encrypted parts.
TEST(IterationBound, AnOverlongBundleIsAnEvaluationError) {
    for (const Counts& counts : {Counts{.mac = 2147483647}, Counts{.key = 2147483647, .keyInsideEncryptedPart = true}}) {
        const ClientAPI::EvalConfig result = evaluateWith(*makeBundle(counts));
        EXPECT_TRUE(result.error) << result.message;
        EXPECT_THAT(result.message, ::testing::HasSubstr("iterations"));
    }
    const ClientAPI::EvalConfig accepted = evaluateWith(*makeBundle({.keyInsideEncryptedPart = true}));
    EXPECT_FALSE(accepted.error) << accepted.message;
    EXPECT_FALSE(accepted.privateKeyPasswordRequired);
}

}  // namespace
}  // namespace ovpn
