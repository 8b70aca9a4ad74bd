#include "ovpn/Pkcs12Bundle.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include <openssl/err.h>

#include "ovpn/ClientAPI.h"
#include "ovpn/ConfigEvaluation.h"
#include "ovpn/tests/FixtureText.h"
#include "ovpn/tests/KeyDerivationFixtures.h"

namespace ovpn {
namespace {

using testing::Bundle;
using testing::ContextWithoutAlgorithms;
using testing::Counts;
using testing::makeBundle;

constexpr std::int64_t kBound = kMaxKeyDerivationIterations;

Bundle decodeFixture(const std::string& name) {
    const std::string bytes = fixture("pki/" + name);
    const auto* cursor = reinterpret_cast<const unsigned char*>(bytes.data());
    return Bundle(d2i_PKCS12(nullptr, &cursor, static_cast<long>(bytes.size())));
}

// The bundle as a profile carries it, decoded again in `context`.
Pkcs12Pointer inContext(const PKCS12& bundle, OSSL_LIB_CTX* context) {
    return decodePkcs12(base64(testing::der(bundle)), context);
}

struct CountCase {
    const char* label;
    Counts counts;
    std::optional<DerivationFault> fault;
};

void PrintTo(const CountCase& c, std::ostream* os) { *os << c.label; }

class VisibleCosts : public ::testing::TestWithParam<CountCase> {};

// The MAC is paid for once per password an opening may try it with.
TEST_P(VisibleCosts, AreWeighedWithoutDerivingAnything) {
    const Bundle bundle = makeBundle(GetParam().counts);
    ASSERT_TRUE(bundle);
    KeyDerivationBudget budget;
    EXPECT_EQ(spendOnVisibleParts(*bundle, budget), GetParam().fault);
    EXPECT_EQ(ERR_peek_error(), 0u) << "OpenSSL's error queue is left clean";
}

INSTANTIATE_TEST_SUITE_P(
    Counts, VisibleCosts,
    ::testing::Values(
        CountCase{"allSmall", {}, std::nullopt},
        CountCase{"exactlyTheBoundInTotal", {.mac = 2, .certificates = 1, .key = kBound - 7}, std::nullopt},
        CountCase{"oneOverTheBoundInTotal", {.mac = 2, .certificates = 1, .key = kBound - 6},
                  DerivationFault::tooManyIterations},
        CountCase{"macTriedThreeTimesOverTheBound", {.mac = kBound / 3 + 1}, DerivationFault::tooManyIterations},
        CountCase{"largestMacCount", {.mac = 2147483647}, DerivationFault::tooManyIterations},
        CountCase{"largest64BitMacCount", {.mac = INT64_MAX}, DerivationFault::tooManyIterations},
        CountCase{"encryptedPartOverTheBound", {.certificates = kBound}, DerivationFault::tooManyIterations},
        CountCase{"keyOverTheBound", {.key = kBound}, DerivationFault::tooManyIterations},
        CountCase{"pbes2KeyOverTheBound", {.key = kBound, .keyEncryption = NID_aes_256_cbc},
                  DerivationFault::tooManyIterations},
        CountCase{"hiddenKeyIsNotVisible", {.key = kBound, .keyInsideEncryptedPart = true}, std::nullopt},
        CountCase{"negativeCountsCountAsOne", {.mac = -kBound, .key = kBound - 4}, std::nullopt}),
    [](const auto& info) { return info.param.label; });

// In a context where any derivation fails, a bundle over the bound still answers "too many": the
// opening refused it before trying its MAC (that would answer passwordRequired) or a part.
TEST(OpenPkcs12, RefusesVisibleCostsBeforeAnyDerivation) {
    const ContextWithoutAlgorithms context;
    for (const Counts& counts : {Counts{.mac = 2147483647}, Counts{.mac = std::nullopt, .certificates = kBound + 1},
                                 Counts{.mac = kBound / 6, .key = kBound / 2 + 2}}) {
        const auto bundle = inContext(*makeBundle(counts), context.get());
        ASSERT_TRUE(bundle);
        KeyDerivationBudget budget;
        const auto opened = openPkcs12(*bundle, nullptr, context.get(), budget);
        ASSERT_TRUE(std::holds_alternative<DerivationFault>(opened));
        EXPECT_EQ(std::get<DerivationFault>(opened), DerivationFault::tooManyIterations);
    }
}

// A key inside an encrypted part shows its count only once that part is decrypted (a count or two
// here); the count is paid for before the key would be decrypted with it.
TEST(OpenPkcs12, PaysForAHiddenKeyBeforeDecryptingIt) {
    const InitProcess::Init init;
    for (const std::int64_t count : {kBound, std::int64_t{2147483647}}) {
        const auto bundle = inContext(*makeBundle({.key = count, .keyInsideEncryptedPart = true}), init.cryptoContext());
        KeyDerivationBudget budget;
        const auto opened = openPkcs12(*bundle, nullptr, init.cryptoContext(), budget);
        ASSERT_TRUE(std::holds_alternative<DerivationFault>(opened)) << count;
        EXPECT_EQ(std::get<DerivationFault>(opened), DerivationFault::tooManyIterations);
    }
    // Paid from the same budget: what one opening spent is gone for the next.
    KeyDerivationBudget budget;
    const auto small = inContext(*makeBundle({.key = kBound / 2, .keyEncryption = NID_aes_256_cbc}), init.cryptoContext());
    KeyDerivationBudget scratch;
    ASSERT_EQ(spendOnVisibleParts(*small, scratch), std::nullopt);
    ASSERT_EQ(spendOnVisibleParts(*small, budget), std::nullopt);
    const auto opened = openPkcs12(*small, nullptr, init.cryptoContext(), budget);
    ASSERT_TRUE(std::holds_alternative<DerivationFault>(opened));
    EXPECT_EQ(std::get<DerivationFault>(opened), DerivationFault::tooManyIterations);
}

TEST(OpenPkcs12, OpensExportedBundlesWithTheirPasswordOnly) {
    const InitProcess::Init init;
    struct Case {
        const char* name;
        const char* password;
        bool carriesCa;
    };
    for (const Case& c : {Case{"client.p12", nullptr, true}, Case{"client-password.p12", "fixture-password", true},
                          Case{"client-without-ca.p12", nullptr, false}, Case{"client-legacy.p12", nullptr, true}}) {
        const auto bundle = inContext(*decodeFixture(c.name), init.cryptoContext());
        ASSERT_TRUE(bundle) << c.name;
        KeyDerivationBudget budget;
        auto opened = openPkcs12(*bundle, c.password, init.cryptoContext(), budget);
        ASSERT_TRUE(std::holds_alternative<Pkcs12Contents>(opened)) << c.name;
        const auto& contents = std::get<Pkcs12Contents>(opened);
        EXPECT_FALSE(contents.passwordRequired) << c.name;
        EXPECT_TRUE(contents.key && contents.certificate) << c.name;
        EXPECT_EQ(!contents.authorities.empty(), c.carriesCa) << c.name;
    }
    const auto locked = inContext(*decodeFixture("client-password.p12"), init.cryptoContext());
    for (const char* password : {static_cast<const char*>(nullptr), "wrong"}) {
        KeyDerivationBudget budget;
        auto opened = openPkcs12(*locked, password, init.cryptoContext(), budget);
        ASSERT_TRUE(std::holds_alternative<Pkcs12Contents>(opened));
        EXPECT_TRUE(std::get<Pkcs12Contents>(opened).passwordRequired);
        EXPECT_FALSE(std::get<Pkcs12Contents>(opened).key);
    }
    EXPECT_EQ(ERR_peek_error(), 0u);
}

std::string profileWith(const std::string& blocks) {
    return "remote a\n<ca>\n" + fixture("pki/ca-chain.crt") + "</ca>\n" + blocks;
}

std::string pkcs12Block(const PKCS12& bundle) { return "<pkcs12>\n" + base64(testing::der(bundle)) + "</pkcs12>\n"; }

ClientAPI::EvalConfig evaluateWith(const std::string& blocks) {
    ClientAPI::OpenVPNClientHelper helper;
    ClientAPI::Config config;
    config.content = profileWith(blocks);
    return helper.eval_config(config);
}

// One budget for the whole profile: many bundles, each well within the bound, are refused once
// their sum is over it. The first block has no MAC, so the evaluation would decrypt it at once
// (and fail, in a context without algorithms) unless every block is weighed before any is opened.
TEST(ProfileBudget, ManyBundlesWithinTheBoundEachAreRefusedTogetherBeforeAnyDerivation) {
    const ContextWithoutAlgorithms context;
    std::string blocks = pkcs12Block(*makeBundle({.mac = std::nullopt}));
    const std::string small = pkcs12Block(*makeBundle({.mac = 2500}));
    for (int i = 0; i < 400; ++i) blocks += small;
    const ClientAPI::EvalConfig result = evaluateProfile(profileWith(blocks), context.get());
    EXPECT_TRUE(result.error);
    EXPECT_THAT(result.message, ::testing::HasSubstr("iterations")) << result.message;
}

TEST(ProfileBudget, AnOverlongBundleIsAnEvaluationErrorAndASmallOnePasses) {
    for (const Counts& counts : {Counts{.mac = 2147483647}, Counts{.key = 2147483647, .keyInsideEncryptedPart = true}}) {
        const ClientAPI::EvalConfig result = evaluateWith(pkcs12Block(*makeBundle(counts)));
        EXPECT_TRUE(result.error) << result.message;
        EXPECT_THAT(result.message, ::testing::HasSubstr("iterations"));
    }
    const ClientAPI::EvalConfig accepted = evaluateWith(pkcs12Block(*makeBundle({.keyInsideEncryptedPart = true})));
    EXPECT_FALSE(accepted.error) << accepted.message;
    EXPECT_FALSE(accepted.privateKeyPasswordRequired);
}

// An encrypted <key> is decrypted only at connect, but its count is weighed at import: over the
// bound, or scrypt, it is refused there without a password.
TEST(ProfileBudget, AnEncryptedKeyOverTheBoundOrWithScryptIsRefused) {
    const std::string cert = "<cert>\n" + fixture("pki/client.crt") + "</cert>\n";
    struct Case {
        std::optional<std::int64_t> iterations;
        bool refused;
    };
    for (const Case& c : {Case{2147483647, true}, Case{kBound + 1, true}, Case{std::nullopt, true}, Case{2048, false}}) {
        const std::string key = "<key>\n" + testing::encryptedKeyPem("pw", c.iterations) + "</key>\n";
        const ClientAPI::EvalConfig result = evaluateWith(cert + key);
        EXPECT_EQ(result.error, c.refused) << result.message;
        if (c.refused) EXPECT_THAT(result.message, ::testing::HasSubstr("iterations"));
        if (!c.refused) EXPECT_TRUE(result.privateKeyPasswordRequired);
    }
}

}  // namespace
}  // namespace ovpn
