/*
 * Checks how QVOpenVPN::evaluate judges a profile, using both fixture files and profiles built
 * inline. A profile it accepts yields a six-key ProfileEvaluation and leaves the error
 * out-location untouched. A profile it refuses yields no value, with the error set to the engine's
 * domain, code 1 and one of two messages. Both parameterized suites label their cases through
 * PrintTo and a name generator, so a failure names the case and not the profile text.
 */
#include "engine/QVOpenVPN.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace quorvi {
namespace {

// A missing file is reported here but still gives an empty string, so the test goes on and fails
// at its comparisons.
std::string fixture(const std::string& relative) {
    std::ifstream in(std::string(QV_SOURCE_DIR) + "/tests/fixtures/" + relative, std::ios::binary);
    EXPECT_TRUE(in) << relative;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Prepends the CA chain as an inline block so short inline profiles get past the CA check; the
// noCa case shows that without it the profile is refused.
std::string caBlock() { return "<ca>\n" + fixture("pki/ca-chain.crt") + "</ca>\n"; }

TEST(Evaluate, ReportsTheSixKeysOfAProfile) {
    // The "untouched" domain is a marker: if evaluate wrote to the error on success, the last
    // expectation would catch it.
    EngineError error{"untouched", 0, ""};
    const auto evaluation = QVOpenVPN::evaluate(fixture("profiles/user-pass.ovpn"), &error);
    ASSERT_TRUE(evaluation.has_value());
    EXPECT_EQ(*evaluation, (ProfileEvaluation{{"host", "vpn.example.test"},
                                               {"port", "1194"},
                                               {"protocol", "udp"},
                                               {"requiresCredentials", true},
                                               {"requiresKeyPassword", false},
                                               {"challenge", "Enter the code from your authenticator"}}));
    EXPECT_EQ(error.domain, "untouched") << "success leaves the out-location alone";
}

// The label serves both as the printed parameter and as the generated test name.
struct SuccessCase {
    const char* label;
    std::string profile;
    ProfileEvaluation expected;
};

// Found by argument-dependent lookup, so gtest prints only the label instead of dumping the whole
// profile text.
void PrintTo(const SuccessCase& c, std::ostream* os) { *os << c.label; }

class Evaluates : public ::testing::TestWithParam<SuccessCase> {};

TEST_P(Evaluates, ToTheLibrarysFindings) {
    const auto evaluation = QVOpenVPN::evaluate(GetParam().profile);
    ASSERT_TRUE(evaluation.has_value());
    EXPECT_EQ(*evaluation, GetParam().expected);
}

// Builds the six keys in the same order as the expected object in the first test, so cases compare
// whole evaluations.
ProfileEvaluation evaluationOf(std::string host, std::string port, std::string protocol, bool credentials,
                               bool keyPassword, std::string challenge) {
    return {{"host", std::move(host)},        {"port", std::move(port)},
            {"protocol", std::move(protocol)}, {"requiresCredentials", credentials},
            {"requiresKeyPassword", keyPassword}, {"challenge", std::move(challenge)}};
}

// The cases show the library's findings. In tcpOnRemote the protocol "TCP-Client" comes back as
// "tcp-client" and auth-user-pass sets requiresCredentials. In invalidUtf8BecomesEmpty the host
// and the challenge become empty, while the port and the default "udp" survive. In utf8Kept valid
// multibyte text passes through unchanged.
INSTANTIATE_TEST_SUITE_P(
    Profiles, Evaluates,
    ::testing::Values(
        SuccessCase{"typical", fixture("profiles/typical.ovpn"),
                    evaluationOf("vpn.example.test", "1194", "udp", false, false, "")},
        SuccessCase{"encryptedKey", fixture("profiles/encrypted-key.ovpn"),
                    evaluationOf("vpn.example.test", "1194", "udp", false, true, "")},
        SuccessCase{"pkcs12WithPassword", fixture("profiles/pkcs12-password.ovpn"),
                    evaluationOf("vpn.example.test", "1194", "udp", false, true, "")},
        SuccessCase{"tcpOnRemote", caBlock() + "remote 198.51.100.7 443 TCP-Client\nauth-user-pass\n",
                    evaluationOf("198.51.100.7", "443", "tcp-client", true, false, "")},
        // The validator refuses an empty host with its own message; the evaluation still succeeds.
        SuccessCase{"noRemote", caBlock(), evaluationOf("", "", "", false, false, "")},
        SuccessCase{"invalidUtf8BecomesEmpty",
                    caBlock() + "remote vpn\xff.example 1194\nstatic-challenge \"code \xc3\x28\" 1\n",
                    evaluationOf("", "1194", "udp", false, false, "")},
        SuccessCase{"utf8Kept", caBlock() + "remote vpn.example 1194\nstatic-challenge \"Code für \xe2\x9c\x93\" 1\n",
                    evaluationOf("vpn.example", "1194", "udp", false, false, "Code für \xe2\x9c\x93")}),
    [](const auto& info) { return info.param.label; });

struct FailureCase {
    const char* label;
    std::string profile;
    std::string message;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.label; }

class Refuses : public ::testing::TestWithParam<FailureCase> {};

// One shared message covers every refusal except the external-certificate one.
const std::string kNotValidated = "OpenVPN could not validate this profile. Check its configuration and certificates.";

// Besides the message, the domain and code are fixed for all refusals, so the host can tell engine
// errors apart from others.
TEST_P(Refuses, WithTheEnginesOwnMessage) {
    EngineError error;
    EXPECT_FALSE(QVOpenVPN::evaluate(GetParam().profile, &error).has_value());
    EXPECT_EQ(error.domain, "com.quorvi.vpn.engine");
    EXPECT_EQ(error.code, 1);
    EXPECT_EQ(error.description, GetParam().message);
}

// Refusal must also work when no out-location is given, so evaluate may not write through a null
// pointer.
TEST_P(Refuses, WithoutAnOutLocation) {
    EXPECT_FALSE(QVOpenVPN::evaluate(GetParam().profile, nullptr).has_value());
}

// In errorBeforeExternal the appended line breaks an external-key profile; the expected general
// message shows that a validation error outranks the external-certificate message.
INSTANTIATE_TEST_SUITE_P(
    Profiles, Refuses,
    ::testing::Values(
        FailureCase{"externalKey", fixture("profiles/external-key.ovpn"),
                    "This profile needs an external certificate. Import a profile containing its certificate and key."},
        FailureCase{"noCa", "remote vpn.example.test\n", kNotValidated},
        FailureCase{"badPort", caBlock() + "remote vpn.example.test 0\n", kNotValidated},
        FailureCase{"badKey", caBlock() + "remote a\n<key>\nnot a key\n</key>\n", kNotValidated},
        FailureCase{"unclosedBlock", "remote a\n<ca>\n" + fixture("pki/ca-chain.crt"), kNotValidated},
        // An error that is also external PKI reports the error.
        FailureCase{"errorBeforeExternal", fixture("profiles/external-key.ovpn") + "proto sctp\n", kNotValidated}),
    [](const auto& info) { return info.param.label; });

}  // namespace
}  // namespace quorvi
