#include "ovpn/ClientAPI.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <openssl/err.h>
#include <openssl/evp.h>

#include "ovpn/tests/FixtureText.h"

namespace ovpn::ClientAPI {
namespace {

std::string block(const std::string& name, const std::string& content) {
    return "<" + name + ">\n" + content + (content.ends_with('\n') ? "" : "\n") + "</" + name + ">\n";
}

const std::string& caBlock() {
    static const std::string text = block("ca", fixture("pki/ca-chain.crt"));
    return text;
}

// A valid profile with a CA and a server, to which each case adds or replaces a piece.
std::string withCa(const std::string& rest) { return "client\ndev tun\nremote vpn.example.test\n" + caBlock() + rest; }

EvalConfig evaluate(const std::string& content) {
    OpenVPNClientHelper helper;
    Config config;
    config.content = content;
    config.guiVersion = "test";
    config.compressionMode = "no";
    return helper.eval_config(config);
}

std::string staticKeyOfBytes(std::size_t bytes, const std::string& hexByte = "ab") {
    std::string key = "-----BEGIN OpenVPN Static key V1-----\n";
    for (std::size_t i = 0; i < bytes; ++i) key += (i % 16 == 15) ? hexByte + "\n" : hexByte;
    return key + "\n-----END OpenVPN Static key V1-----\n";
}

// The text with every LF replaced by another line break.
std::string withBreaks(const std::string& text, const std::string& lineBreak) {
    std::string out;
    for (const char c : text) {
        if (c == '\n') {
            out += lineBreak;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

struct ErrorCase {
    const char* label;
    std::string content;
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.label; }

class EvaluationError : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(EvaluationError, IsReported) {
    const EvalConfig result = evaluate(GetParam().content);
    EXPECT_TRUE(result.error);
    EXPECT_FALSE(result.message.empty());
    EXPECT_EQ(ERR_peek_error(), 0u) << "OpenSSL's error queue is left clean";
}

const std::string kCorruptCertificate = [] {
    std::string pem = fixture("pki/client.crt");
    pem[pem.size() / 2] = pem[pem.size() / 2] == 'A' ? 'B' : 'A';
    pem.insert(pem.size() / 2, "!");
    return pem;
}();

INSTANTIATE_TEST_SUITE_P(
    Rules, EvaluationError,
    ::testing::Values(
        ErrorCase{"unclosedQuote", withCa("static-challenge \"Enter the code 1\n")},
        ErrorCase{"unclosedBlock", withCa("<cert>\n" + fixture("pki/client.crt"))},
        ErrorCase{"blockClosedWithBlank", withCa("<cert>\n" + fixture("pki/client.crt") + "</cert >\n")},
        ErrorCase{"nestedBlock", withCa("<key>\n<cert>\n" + fixture("pki/client.crt") + "</cert>\n</key>\n")},
        ErrorCase{"unclosedConnection", withCa("<connection>\nremote a\n")},
        ErrorCase{"portZero", withCa("remote b 0\n")},
        ErrorCase{"portTooLarge", withCa("remote b 65536\n")},
        ErrorCase{"portHuge", withCa("remote b 184467440737095516160\n")},
        ErrorCase{"portNegative", withCa("remote b -1\n")},
        ErrorCase{"portSigned", withCa("remote b +80\n")},
        ErrorCase{"portFraction", withCa("remote b 1.5\n")},
        ErrorCase{"portWithLetters", withCa("remote b 443a\n")},
        ErrorCase{"portEmpty", withCa("remote b \"\"\n")},
        ErrorCase{"portDirective", withCa("port 70000\n")},
        ErrorCase{"rportDirective", withCa("rport https\n")},
        ErrorCase{"portWithoutValue", withCa("port\n")},
        ErrorCase{"portInConnection", withCa("<connection>\nremote c\nport 0\n</connection>\n")},
        ErrorCase{"protocolOnRemote", withCa("remote b 1194 sctp\n")},
        ErrorCase{"protocolDirective", withCa("proto udp5\n")},
        ErrorCase{"protocolServer", withCa("proto tcp-server\n")},
        ErrorCase{"protocolWithoutValue", withCa("proto\n")},
        ErrorCase{"noCa", "client\nremote vpn.example.test\n"},
        ErrorCase{"caDirectiveWithoutBlock", "client\nremote vpn.example.test\nca [inline]\n"},
        ErrorCase{"peerFingerprintWithoutValue", "client\nremote vpn.example.test\npeer-fingerprint\n"},
        ErrorCase{"pkcs12WithoutCa", "remote a\n" + block("pkcs12", base64(fixture("pki/client-without-ca.p12")))},
        ErrorCase{"caNotPem", "remote a\n" + block("ca", "not a certificate")},
        ErrorCase{"caHoldsAKey", "remote a\n" + block("ca", fixture("pki/client.key"))},
        ErrorCase{"caChainWithCorruptCertificate",
                  "remote a\n" + block("ca", fixture("pki/ca-chain.crt") + kCorruptCertificate)},
        ErrorCase{"certCorrupt", withCa(block("cert", kCorruptCertificate) + block("key", fixture("pki/client.key")))},
        ErrorCase{"certEmpty", withCa("<cert>\n</cert>\n")},
        ErrorCase{"keyHoldsACertificate", withCa(block("key", fixture("pki/client.crt")))},
        ErrorCase{"keyTruncated", withCa(block("key", fixture("pki/client.key").substr(0, 900) +
                                                          "\n-----END PRIVATE KEY-----\n"))},
        ErrorCase{"keyEncryptedButCorrupt",
                  withCa(block("key", "-----BEGIN ENCRYPTED PRIVATE KEY-----\nAAAA\n-----END ENCRYPTED PRIVATE KEY-----\n"))},
        ErrorCase{"keyTraditionalWithUnknownCipher",
                  withCa(block("key", "-----BEGIN RSA PRIVATE KEY-----\nProc-Type: 4,ENCRYPTED\n"
                                      "DEK-Info: NO-SUCH-CIPHER,00112233445566778899AABBCCDDEEFF\n\n"
                                      "AAAA\n-----END RSA PRIVATE KEY-----\n"))},
        ErrorCase{"tlsAuthShortKey", withCa(block("tls-auth", staticKeyOfBytes(255)))},
        ErrorCase{"tlsCryptLongKey", withCa(block("tls-crypt", staticKeyOfBytes(257)))},
        ErrorCase{"tlsAuthNotHex", withCa(block("tls-auth", [] {
                      std::string key = staticKeyOfBytes(256);
                      key[60] = 'g';
                      return key;
                  }()))},
        ErrorCase{"tlsCryptTextBeforeKey", withCa(block("tls-crypt", "static key\n" + staticKeyOfBytes(256)))},
        ErrorCase{"tlsCryptNoEnd", withCa(block("tls-crypt", staticKeyOfBytes(256).substr(0, 560)))},
        ErrorCase{"tlsAuthPem", withCa(block("tls-auth", fixture("pki/client.crt")))},
        ErrorCase{"pkcs12NotBase64", withCa(block("pkcs12", "*** not base64 ***"))},
        ErrorCase{"pkcs12NotABundle", withCa(block("pkcs12", base64("certainly not DER")))},
        ErrorCase{"pkcs12Pem", withCa(block("pkcs12", fixture("pki/client.crt")))},
        ErrorCase{"staticChallengeWithoutText", withCa("static-challenge\n")},
        ErrorCase{"staticChallengeEmptyText", withCa("static-challenge \"\" 1\n")}),
    [](const auto& info) { return info.param.label; });

struct RemoteCase {
    const char* label;
    std::string directives;
    std::string host;
    std::string port;
    std::string protocol;
};

void PrintTo(const RemoteCase& c, std::ostream* os) { *os << c.label; }

class FirstRemote : public ::testing::TestWithParam<RemoteCase> {};

TEST_P(FirstRemote, GivesHostPortAndProtocol) {
    const EvalConfig result = evaluate(caBlock() + GetParam().directives);
    ASSERT_FALSE(result.error) << result.message;
    EXPECT_EQ(result.remoteHost, GetParam().host);
    EXPECT_EQ(result.remotePort, GetParam().port);
    EXPECT_EQ(result.remoteProto, GetParam().protocol);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, FirstRemote,
    ::testing::Values(
        RemoteCase{"noRemote", "client\n", "", "", ""},
        RemoteCase{"defaults", "remote a.example\n", "a.example", "1194", "udp"},
        RemoteCase{"fromRemoteLine", "port 2000\nproto udp\nremote a 443 TCP\n", "a", "443", "tcp"},
        RemoteCase{"protocolLowerCased", "remote a 443 TCP6-Client\n", "a", "443", "tcp6-client"},
        RemoteCase{"portDirective", "remote a\nport 1300\n", "a", "1300", "udp"},
        RemoteCase{"rportDirective", "rport 1301\nremote a\n", "a", "1301", "udp"},
        RemoteCase{"lastPortWins", "port 1\nremote a\nrport 2\n", "a", "2", "udp"},
        RemoteCase{"protoDirective", "proto Tcp-Client\nremote a\n", "a", "1194", "tcp-client"},
        RemoteCase{"leadingZeros", "remote a 00443\n", "a", "443", "udp"},
        RemoteCase{"highestPort", "remote a 65535 udp6\n", "a", "65535", "udp6"},
        RemoteCase{"firstOfSeveral", "remote a 1\nremote b 2 tcp\n", "a", "1", "udp"},
        RemoteCase{"remoteWithoutHostSkipped", "remote\nremote b\n", "b", "1194", "udp"},
        RemoteCase{"quotedAndPrefixed", "--remote \"vpn example\" '53'\n", "vpn example", "53", "udp"},
        RemoteCase{"connectionBlockFirst",
                   "<connection>\nremote c1 1300 tcp\n</connection>\nremote top 1\n", "c1", "1300", "tcp"},
        RemoteCase{"connectionBlockOwnPortAndProto",
                   "port 2000\nproto udp\n<connection>\nremote c\nport 3000\nproto tcp4\n</connection>\n", "c", "3000",
                   "tcp4"},
        RemoteCase{"connectionBlockFallsBackToProfile",
                   "<connection>\nremote c\n</connection>\n<connection>\nremote d\nport 9\n</connection>\nport 2000\n"
                   "proto tcp\n",
                   "c", "2000", "tcp"},
        RemoteCase{"otherBlockDoesNotLend", "<connection>\nport 7\n</connection>\nremote e\n", "e", "1194", "udp"},
        RemoteCase{"remoteInsideCaIsContent", "<key>\n</ca >\nremote evil 1\n" + fixture("pki/client.key") +
                                                  "</key>\nremote good 2\n",
                   "good", "2", "udp"},
        RemoteCase{"commentedRemote", "# remote evil\n; remote evil\nremote good # remote evil\n", "good", "1194",
                   "udp"}),
    [](const auto& info) { return info.param.label; });

struct FlagCase {
    const char* label;
    std::string content;
    bool autologin;
    bool externalPki;
    bool keyPassword;
    std::string challenge;
};

void PrintTo(const FlagCase& c, std::ostream* os) { *os << c.label; }

class Flags : public ::testing::TestWithParam<FlagCase> {};

TEST_P(Flags, FollowTheProfile) {
    const EvalConfig result = evaluate(GetParam().content);
    ASSERT_FALSE(result.error) << result.message;
    EXPECT_EQ(result.autologin, GetParam().autologin);
    EXPECT_EQ(result.externalPki, GetParam().externalPki);
    EXPECT_EQ(result.privateKeyPasswordRequired, GetParam().keyPassword);
    EXPECT_EQ(result.staticChallenge, GetParam().challenge);
    EXPECT_EQ(ERR_peek_error(), 0u) << "OpenSSL's error queue is left clean";
}

const std::string kCertAndKey = block("cert", fixture("pki/client.crt")) + block("key", fixture("pki/client.key"));

INSTANTIATE_TEST_SUITE_P(
    Rules, Flags,
    ::testing::Values(
        FlagCase{"typicalProfile", fixture("profiles/typical.ovpn"), true, false, false, ""},
        FlagCase{"userPassProfile", fixture("profiles/user-pass.ovpn"), false, false, false,
                 "Enter the code from your authenticator"},
        FlagCase{"encryptedKeyProfile", fixture("profiles/encrypted-key.ovpn"), true, false, true, ""},
        FlagCase{"externalKeyProfile", fixture("profiles/external-key.ovpn"), true, true, false, ""},
        FlagCase{"pkcs12Profile", fixture("profiles/pkcs12.ovpn"), true, false, false, ""},
        FlagCase{"pkcs12PasswordProfile", fixture("profiles/pkcs12-password.ovpn"), true, false, true, ""},
        FlagCase{"pkcs12PasswordWithoutCaBlock", "remote a\n" + block("pkcs12", base64(fixture("pki/client-password.p12"))),
                 true, false, true, ""},
        FlagCase{"legacyPkcs12CarriesCa", "remote a\n" + block("pkcs12", base64(fixture("pki/client-legacy.p12"))), true,
                 false, false, ""},
        FlagCase{"pkcs12BesideCert", withCa(block("cert", fixture("pki/client.crt")) +
                                            block("pkcs12", base64(fixture("pki/client-without-ca.p12")))),
                 true, false, false, ""},
        FlagCase{"traditionalEncryptedKey",
                 withCa(block("cert", fixture("pki/client.crt")) +
                        block("key", fixture("pki/client-encrypted-traditional.key"))),
                 true, false, true, ""},
        FlagCase{"keyAfterReadableText", withCa(block("cert", fixture("pki/client.crt")) +
                                                block("key", "My key:\n" + fixture("pki/client.key"))),
                 true, false, false, ""},
        FlagCase{"certificateAfterReadableText",
                 "remote a\n" + block("ca", "Certificate:\n    Subject: CN=x\n" + fixture("pki/root-ca.crt")) + kCertAndKey,
                 true, false, false, ""},
        FlagCase{"caBlockAlsoHoldsOtherPem",
                 "remote a\n" + block("ca", fixture("pki/root-ca.crt") + fixture("pki/server.key")), true, false, false, ""},
        FlagCase{"certWithoutKey", withCa(block("cert", fixture("pki/client.crt"))), true, true, false, ""},
        FlagCase{"keyWithoutCert", withCa(block("key", fixture("pki/client.key"))), true, false, false, ""},
        FlagCase{"neitherCertNorKey", withCa("auth-user-pass\n"), false, false, false, ""},
        FlagCase{"authUserPassInline", withCa("auth-user-pass [inline]\n" + block("auth-user-pass", "user\npass")),
                 false, false, false, ""},
        FlagCase{"authUserPassPrefixed", withCa("--auth-user-pass\n"), false, false, false, ""},
        FlagCase{"authUserPassInsideCaIsContent",
                 "remote a\n<ca>\nauth-user-pass\n" + fixture("pki/ca-chain.crt") + "</ca>\n", true, false, false, ""},
        FlagCase{"staticChallengeEscapes", withCa("static-challenge \"Say \\\"hi\\\"\" 0\n"), true, false, false,
                 "Say \"hi\""},
        FlagCase{"peerFingerprintDirective",
                 "remote a\npeer-fingerprint 01:02:03:04:05:06:07:08:09:0A:0B:0C:0D:0E:0F:10:11:12:13:14:15:16:17:18:19:"
                 "1A:1B:1C:1D:1E:1F:20\n" +
                     kCertAndKey,
                 true, false, false, ""},
        FlagCase{"peerFingerprintBlock", "remote a\n" + block("peer-fingerprint", "01:02:03") + kCertAndKey, true, false,
                 false, ""},
        FlagCase{"staticKeyWithComments", withCa(block("tls-auth", fixture("pki/static.key"))), true, false, false, ""},
        FlagCase{"staticKeyUpperCaseHex", withCa(block("tls-crypt", staticKeyOfBytes(256, "F0"))), true, false, false,
                 ""}),
    [](const auto& info) { return info.param.label; });

// The same profile gives the same result with every line break, CR LF and lone CR included: the
// blocks are joined again with LF before OpenSSL reads them.
TEST(Evaluation, EveryLineBreakGivesTheSameResult) {
    const std::string profile = fixture("profiles/encrypted-key.ovpn") + "auth-user-pass\n";
    for (const std::string lineBreak : {"\n", "\r\n", "\r", "\u2028", "\u2029", "\u0085", "\v", "\f"}) {
        const EvalConfig result = evaluate(withBreaks(profile, lineBreak));
        ASSERT_FALSE(result.error) << result.message;
        EXPECT_EQ(result.remoteHost, "vpn.example.test");
        EXPECT_TRUE(result.privateKeyPasswordRequired);
        EXPECT_FALSE(result.autologin);
    }
}

// Every profile fixture evaluates: the validator's and store's tests rely on them.
TEST(Evaluation, EveryProfileFixtureEvaluates) {
    for (const char* name : {"typical", "user-pass", "encrypted-key", "external-key", "pkcs12", "pkcs12-password"}) {
        const EvalConfig result = evaluate(fixture(std::string("profiles/") + name + ".ovpn"));
        EXPECT_FALSE(result.error) << name << ": " << result.message;
        EXPECT_EQ(result.remoteHost, "vpn.example.test") << name;
    }
}

// Helpers on several threads share the process-wide initialisation and its library context,
// which the last helper to go releases and the next one creates again.
TEST(Evaluation, HelpersOnSeveralThreads) {
    const std::string legacy = "remote a\n" + block("pkcs12", base64(fixture("pki/client-legacy.p12")));
    std::vector<std::thread> threads;
    std::vector<int> failures(4, 0);
    for (std::size_t t = 0; t < failures.size(); ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 10; ++i) {
                if (evaluate(legacy).error) ++failures[t];
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_THAT(failures, ::testing::Each(0));
}

TEST(Evaluation, NeverThrowsOnArbitraryBytes) {
    std::string bytes;
    for (int i = 0; i < 4096; ++i) bytes.push_back(static_cast<char>((i * 7919) % 256));
    for (std::size_t length = 0; length < bytes.size(); length += 97) {
        EXPECT_NO_THROW(evaluate(bytes.substr(0, length)));
    }
}

}  // namespace
}  // namespace ovpn::ClientAPI
