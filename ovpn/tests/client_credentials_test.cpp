#include "ovpn/tls/ClientCredentials.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "ovpn/InitProcess.h"
#include "ovpn/KeyDerivationBudget.h"
#include "ovpn/tests/FixtureText.h"
#include "ovpn/tests/KeyDerivationFixtures.h"

namespace ovpn::tls {
namespace {

using ::testing::HasSubstr;

constexpr std::int64_t kBound = kMaxKeyDerivationIterations;

struct CostCase {
    const char* label;
    TlsSettings settings;
};

void PrintTo(const CostCase& c, std::ostream* os) { *os << c.label; }

TlsSettings withKey(std::optional<std::int64_t> iterations) {
    TlsSettings settings;
    settings.cert = fixture("pki/client.crt");
    settings.key = ovpn::testing::encryptedKeyPem("fixture-password", iterations);
    return settings;
}

TlsSettings withBundle(const ovpn::testing::Counts& counts) {
    TlsSettings settings;
    settings.pkcs12 = base64(ovpn::testing::der(*ovpn::testing::makeBundle(counts)));
    return settings;
}

class CostlyCredentials : public ::testing::TestWithParam<CostCase> {};

// The connect thread cannot interrupt a derivation, so one over the bound is refused before it
// starts. In a context where any derivation fails, trying one would have answered "wrong
// password" (or "unreadable"): the refusal shows that none was tried.
TEST_P(CostlyCredentials, AreRefusedBeforeAnyDerivation) {
    const ovpn::testing::ContextWithoutAlgorithms context;
    const auto opened = openClientCredentials(GetParam().settings, "fixture-password", context.get());
    ASSERT_TRUE(std::holds_alternative<TlsFailure>(opened));
    const auto& failure = std::get<TlsFailure>(opened);
    EXPECT_EQ(failure.kind, TlsFailureKind::unsupportedFeature) << failure.message;
    EXPECT_THAT(failure.message, HasSubstr("too many key-derivation iterations"));
    EXPECT_THAT(failure.message, ::testing::Not(HasSubstr("fixture-password")));
}

INSTANTIATE_TEST_SUITE_P(
    Table, CostlyCredentials,
    ::testing::Values(CostCase{"Pkcs8LargestCount", withKey(2147483647)},
                      CostCase{"Pkcs8OneOverTheBound", withKey(kBound + 1)},
                      CostCase{"Pkcs8Scrypt", withKey(std::nullopt)},
                      CostCase{"Pkcs12MacTriedThreeTimesOverTheBound", withBundle({.mac = kBound / 3 + 1})},
                      CostCase{"Pkcs12KeyOverTheBound", withBundle({.key = kBound})}),
    [](const auto& info) { return std::string(info.param.label); });

// Within the bound the key opens (the count stays as written, so it decrypts).
TEST(CostlyCredentials, AnEncryptedKeyWithinTheBoundOpens) {
    const InitProcess::Init init;
    TlsSettings settings;
    settings.cert = fixture("pki/client.crt");
    settings.key = fixture("pki/client-encrypted-pkcs8.key");
    const auto opened = openClientCredentials(settings, "fixture-password", init.cryptoContext());
    ASSERT_TRUE(std::holds_alternative<ClientCredentials>(opened)) << std::get<TlsFailure>(opened).message;
    EXPECT_TRUE(std::get<ClientCredentials>(opened).key);
}

}  // namespace
}  // namespace ovpn::tls
