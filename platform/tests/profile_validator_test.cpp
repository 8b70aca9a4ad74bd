/*
 * Tests ProfileValidator, which turns the raw text of an .ovpn file and a proposed name into a
 * profile record plus the text to keep. Validation has two steps: checkText applies encoding, size
 * and line rules and appends a server certificate check when none is present, then evaluate passes
 * that text to the engine and fills host, port, protocol, credential needs, scope and fingerprint;
 * validate runs both. The tests fix the message for each refused rule, the suffix, line-break and
 * byte order mark handling, the size limit, name cutting, and the bound on key derivation work.
 */
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/QVOpenVPN.h"
#include "ovpn/KeyDerivationBudget.h"
#include "ovpn/tests/KeyDerivationFixtures.h"
#include "platform/profiles/ProfileValidator.h"
#include "platform/records/Clock.h"

namespace quorvi {
namespace {

// Evaluates without a CA file, so the whole text, and with it the fingerprint, is fixed here.
const std::string kBase =
    "client\n"
    "dev tun\n"
    "remote vpn.example.test 1194\n"
    "peer-fingerprint 5E:0D:3A:7C:12:AB:34:CD:56:EF:78:90:12:34:56:78:9A:BC:DE:F0:12:34:56:78:9A:BC:DE:F0:12:34:56:78\n";
// Appended when the text has no remote-cert-tls server line; it starts with a newline, so it
// always stands on its own line, leaving an empty line after a text that already ends in one.
const std::string kSuffix = "\nremote-cert-tls server\n";

// Reads a file from the source tree's tests/fixtures folder; a missing file gives an empty string,
// which ReadsTheEvaluationOfRealProfiles guards against.
std::string fixture(const std::string& relative) {
    std::ifstream file(std::string(QV_SOURCE_DIR) + "/tests/fixtures/" + relative, std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
}

// Folds a result into one string so cases compare accepted and refused texts with a single
// EXPECT_EQ; "(accepted)" never equals a refusal message.
std::string failureOf(const std::string& text) {
    auto validated = ProfileValidator::validate(text, "Office");
    return validated.ok() ? "(accepted)" : validated.failure().description;
}

TEST(ProfileValidator, BuildsTheProfileAndTheTextToKeep) {
    // Timestamps taken before and after validation bound createdAt, which must be set at
    // validation time.
    const double before = now();
    auto validated = ProfileValidator::validate(kBase, "Office");
    ASSERT_TRUE(validated.ok()) << validated.failure().description;

    EXPECT_EQ(validated->text, kBase + kSuffix);
    const VPNProfile& profile = validated->profile;
    EXPECT_TRUE(std::regex_match(profile.id, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}")))
        << profile.id;
    EXPECT_EQ(profile.name, "Office");
    EXPECT_EQ(profile.host, "vpn.example.test");
    EXPECT_EQ(profile.port, "1194");
    EXPECT_EQ(profile.protocol, "udp");
    EXPECT_FALSE(profile.requiresCredentials);
    EXPECT_FALSE(profile.requiresKeyPassword);
    EXPECT_EQ(profile.challenge, "");
    EXPECT_EQ(profile.scope, "Server-defined routes");
    // SHA-256 of exactly the kept text (sha256sum of kBase + kSuffix).
    EXPECT_EQ(profile.fingerprint, "5ce1584439ae4b971ba38edae16f646b28c560586d1b99347ba4598dc51cd889");
    EXPECT_GE(profile.createdAt, before);
    EXPECT_LE(profile.createdAt, now());
}

TEST(ProfileValidator, SameFileTwiceGivesNewIdsAndTheSameFingerprint) {
    auto first = ProfileValidator::validate(kBase, "a");
    auto second = ProfileValidator::validate(kBase, "a");
    ASSERT_TRUE(first.ok() && second.ok());
    // Ids are new on each validation while the fingerprint depends only on the kept text.
    EXPECT_NE(first->profile.id, second->profile.id);
    EXPECT_EQ(first->profile.fingerprint, second->profile.fingerprint);
}

TEST(ProfileValidator, RefusesWithTheMessageOfTheFirstFailingRule) {
    const std::string separateCa =
        "The profile references a separate ca file. Export a profile with embedded certificates and keys.";
    const std::string tunOnly = "Only routed TUN profiles are supported. TAP profiles cannot use this VPN extension.";
    const std::string serverCertificate = "The profile must verify the remote certificate as a server.";
    const std::string section = "This profile contains an unsupported inline section.";
    const std::string unclosed = "The profile has an unclosed certificate or key section.";
    const std::string optional = "This profile contains an unsupported optional directive.";
    const std::string credentialFile = "Remove the credential file path; the app will request credentials securely.";
    const std::string encoding = "Choose a UTF-8 .ovpn file smaller than 1 MB.";

    struct Case {
        std::string text;
        std::string message;
    };
    // Directive names are compared exactly after a leading -- is dropped, so Client and a bare --
    // are refused by name; tags are known only in lower case without spaces; setenv opt needs a
    // known option; ca, cert and tls-crypt-v2 with any argument, [INLINE] included, name a
    // separate file; dev and dev-type refuse tap and TUN; remote-cert-tls must say server with
    // nothing after it; a section left open or closed by another tag is unclosed; text must be
    // valid UTF-8 without NUL.
    const std::vector<Case> cases = {
        {kBase + "script-security 2\n", "Unsupported or unsafe profile directive: script-security."},
        {kBase + "--up /bin/sh\n", "Unsupported or unsafe profile directive: up."},
        {kBase + "Client\n", "Unsupported or unsafe profile directive: Client."},
        {kBase + "--\n", "Unsupported or unsafe profile directive: ."},
        {kBase + "<foo>\n</foo>\n", section},
        {kBase + "</ca>\n", section},
        {kBase + "<CA>\nx\n</CA>\n", section},
        {kBase + "<>\n", section},
        {kBase + "< ca>\nx\n</ ca>\n", section},
        {kBase + "setenv opt\n", optional},
        {kBase + "setenv OPT some-option\n", optional},
        {kBase + "setenv opt Block-Outside-Dns\n", optional},
        {kBase + "ca ca.crt\n", separateCa},
        {kBase + "ca [INLINE]\n", separateCa},
        {kBase + "--cert client.crt\n", "The profile references a separate cert file. Export a profile with embedded certificates and keys."},
        {kBase + "tls-crypt-v2 client.key\n", "The profile references a separate tls-crypt-v2 file. Export a profile with embedded certificates and keys."},
        {kBase + "auth-user-pass credentials.txt\n", credentialFile},
        {kBase + "dev tap\n", tunOnly},
        {kBase + "dev-type tap\n", tunOnly},
        {kBase + "--dev-type tap\n", tunOnly},
        {kBase + "--dev tap\n", tunOnly},
        {kBase + "dev TUN\n", tunOnly},
        {kBase + "remote-cert-tls\n", serverCertificate},
        {kBase + "remote-cert-tls client\n", serverCertificate},
        {kBase + "remote-cert-tls server # verified\n", serverCertificate},
        {kBase + "remote-cert-tls Server\n", serverCertificate},
        {kBase + "<key>\nsecret\n", unclosed},
        {kBase + "<ca>\nx\n</ca >\n", unclosed},
        {kBase + "<ca>\nx\n</key>\n", unclosed},
        {kBase + "<connection>\ndev tap\n</connection>\n", tunOnly},
        // The walk stops at the first failing line.
        {kBase + "dev tap\nscript-security 2\n", tunOnly},
        {kBase + "# fine\n; fine\n<foo>\ndev tap\n", section},
        // A lone CR is kept but ends a line: "dev tap" is a line of its own.
        {kBase + "client\rdev tap\n", tunOnly},
        // Line breaks beyond CR and LF end lines too.
        {kBase + "client\xC2\x85" "dev tap\n", tunOnly},
        {kBase + "client\xE2\x80\xA8" "dev tap\n", tunOnly},
        {"client\ndev tun\npeer-fingerprint 5E:0D:3A:7C:12:AB:34:CD:56:EF:78:90:12:34:56:78:9A:BC:DE:F0:12:34:56:78:9A:BC:DE:F0:12:34:56:78\n",
         "This profile does not contain a VPN server."},
        {kBase + "\xC3\x28\n", encoding},
        {kBase + "\xC0\xAF\n", encoding},
        {kBase + "\xED\xA0\x80\n", encoding},
        {kBase + "\xF4\x90\x80\x80\n", encoding},
        {kBase + std::string("# nul \0 here\n", 13), encoding},
    };
    // Apart from the no-server case each text is kBase plus one addition, so the message comes
    // from that addition alone.
    for (const auto& c : cases) {
        EXPECT_EQ(failureOf(c.text), c.message) << c.text;
    }
}

TEST(ProfileValidator, AcceptsWhatThePolicyAllows) {
    const std::string defaultRoute = "Default route requested";
    const std::string serverRoutes = "Server-defined routes";
    struct Case {
        std::string extra;
        bool suffixAdded;
        std::string scope;
    };
    // Spaces, tabs and wide spaces around words are allowed; a remote-cert-tls server line
    // anywhere, even inside a connection block, stops the suffix; any redirect-gateway makes the
    // scope the default route; bare ca, dev, setenv and auth-user-pass, lower-case [inline], and
    // dev tun0 all pass.
    const std::vector<Case> cases = {
        {"", true, serverRoutes},
        {"remote-cert-tls server\n", false, serverRoutes},
        {" \t remote-cert-tls \t  server \xE3\x80\x80\n", false, serverRoutes},
        {"--remote-cert-tls server\n", false, serverRoutes},
        {"<connection>\nremote vpn3.example.test 1195\nremote-cert-tls server\n</connection>\n", false, serverRoutes},
        {"redirect-gateway def1 bypass-dhcp\n", true, defaultRoute},
        {"--redirect-gateway\n", true, defaultRoute},
        {"setenv opt block-outside-dns\n", true, serverRoutes},
        {"setenv OPT block-outside-dns\n", true, serverRoutes},
        {"setenv CLIENT_NAME laptop\n", true, serverRoutes},
        {"setenv\n", true, serverRoutes},
        {"ca\n", true, serverRoutes},
        {"ca [inline]\n", true, serverRoutes},
        {"auth-user-pass\n", true, serverRoutes},
        {"auth-user-pass [inline]\n", true, serverRoutes},
        {"dev\n", true, serverRoutes},
        {"dev tun0\n", true, serverRoutes},
        {"dev-type tun\n", true, serverRoutes},
        {"--dev tun\n", true, serverRoutes},
        // Section content is skipped unchecked: directives, comments, a near-miss closing tag.
        {"<ca>\nup /bin/sh\n# script-security 2\ndev tap\n</ca >\n" + fixture("pki/root-ca.crt") + "</ca>\n", true, serverRoutes},
        {"  # dev tap\n; up /bin/sh\n\n   \n", true, serverRoutes},
        {"<connection>\n</connection>\n", true, serverRoutes},
    };
    for (const auto& c : cases) {
        const std::string text = kBase + c.extra;
        auto validated = ProfileValidator::validate(text, "Office");
        ASSERT_TRUE(validated.ok()) << c.extra << ": " << validated.failure().description;
        // The suffix is appended exactly when the case says so, and nothing else in the text
        // changes.
        EXPECT_EQ(validated->text, c.suffixAdded ? text + kSuffix : text) << c.extra;
        EXPECT_EQ(validated->profile.scope, c.scope) << c.extra;
    }
}

TEST(ProfileValidator, EvaluationFailurePassesTheEnginesErrorUnchanged) {
    const std::string cases[] = {
        kBase + "remote vpn.example.test 70000\n",
        // Tags inside a section pass the line checks; only the engine refuses them.
        kBase + "<ca>\n<foo>\n</key>\n</ca>\n",
        // An empty file is evaluated as the suffix alone, which names no CA.
        "",
    };
    for (const auto& text : cases) {
        EngineError expected;
        // The engine is asked directly, with the same suffix appended, for the error the validator
        // must pass through unchanged.
        ASSERT_FALSE(QVOpenVPN::evaluate(text + kSuffix, &expected).has_value()) << text;
        auto validated = ProfileValidator::validate(text, "Office");
        ASSERT_FALSE(validated.ok()) << text;
        EXPECT_EQ(validated.failure(), expected) << text;
        EXPECT_EQ(validated.failure().domain, "com.quorvi.vpn.engine");
        EXPECT_EQ(validated.failure().code, 1);
    }
}

// Import runs on the application's main thread: what a profile may cost in key derivations is
// bounded for the whole profile, an encrypted key's count included, and weighed before anything
// is derived (the counts are written into the DER; deriving them would take minutes).
TEST(ProfileValidator, RefusesProfilesThatAskForTooMuchKeyDerivation) {
    const std::string withCert = kBase + "<cert>\n" + fixture("pki/client.crt") + "</cert>\n";
    std::string manyBundles = kBase;
    // A test bundle made with .mac = 5000; each copy is within the bound by itself, but 120
    // together are refused.
    const std::string bundle = "<pkcs12>\n" + ovpn::testing::base64Lines(ovpn::testing::der(*ovpn::testing::makeBundle({.mac = 5000}))) + "</pkcs12>\n";
    // Each within the bound, and the whole well within the size limit.
    for (int i = 0; i < 120; ++i) manyBundles += bundle;
    // The first key asks for the largest signed 32-bit count; the second is made with no count
    // given.
    const std::string cases[] = {
        withCert + "<key>\n" + ovpn::testing::encryptedKeyPem("pw", 2147483647) + "</key>\n",
        withCert + "<key>\n" + ovpn::testing::encryptedKeyPem("pw", std::nullopt) + "</key>\n",
        manyBundles,
    };
    for (const auto& text : cases) {
        auto validated = ProfileValidator::validate(text, "Office");
        ASSERT_FALSE(validated.ok()) << text.substr(0, 200);
        // All three are refused with the engine's general message rather than one about
        // derivation.
        EXPECT_EQ(validated.failure().description,
                  "OpenVPN could not validate this profile. Check its configuration and certificates.");
    }
    // A count of 2048 is within the bound, and the encrypted key makes the profile need a key
    // password.
    const std::string withinTheBound = withCert + "<key>\n" + ovpn::testing::encryptedKeyPem("pw", 2048) + "</key>\n";
    auto accepted = ProfileValidator::validate(withinTheBound, "Office");
    ASSERT_TRUE(accepted.ok()) << accepted.failure().description;
    EXPECT_TRUE(accepted->profile.requiresKeyPassword);
}

// The tunnel host runs the two steps apart: the text's checks on its loop, the evaluation off it.
TEST(ProfileValidator, CheckingTheTextThenEvaluatingItIsTheWholeValidation) {
    // checkText already appends the suffix, so evaluate receives the text that will be kept and
    // validate gives the same text and fingerprint.
    auto checked = ProfileValidator::checkText(kBase + "redirect-gateway def1\n");
    ASSERT_TRUE(checked.ok());
    EXPECT_EQ(checked->text, kBase + "redirect-gateway def1\n" + kSuffix);
    auto evaluated = ProfileValidator::evaluate(std::move(*checked), "Office");
    auto whole = ProfileValidator::validate(kBase + "redirect-gateway def1\n", "Office");
    ASSERT_TRUE(evaluated.ok() && whole.ok());
    EXPECT_EQ(evaluated->text, whole->text);
    EXPECT_EQ(evaluated->profile.fingerprint, whole->profile.fingerprint);
    EXPECT_EQ(evaluated->profile.scope, "Default route requested");
    // checkText alone refuses by the line rules, with no evaluation needed.
    EXPECT_EQ(ProfileValidator::checkText("up /bin/sh\n").failure().description,
              "Unsupported or unsafe profile directive: up.");
}

TEST(ProfileValidator, CRLFAndLFGiveTheSameTextAndFingerprint) {
    std::string crlf;
    // Each LF becomes CR LF, so the two inputs differ only in line endings.
    for (char c : kBase) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    auto fromCRLF = ProfileValidator::validate(crlf, "a");
    auto fromLF = ProfileValidator::validate(kBase, "a");
    ASSERT_TRUE(fromCRLF.ok() && fromLF.ok());
    EXPECT_EQ(fromCRLF->text, fromLF->text);
    EXPECT_EQ(fromCRLF->profile.fingerprint, fromLF->profile.fingerprint);

    // A lone CR is no CR LF: it stays, and so the fingerprint differs.
    auto withLoneCR = ProfileValidator::validate("client\r" + kBase, "a");
    ASSERT_TRUE(withLoneCR.ok());
    EXPECT_EQ(withLoneCR->text, "client\r" + kBase + kSuffix);
    EXPECT_NE(withLoneCR->profile.fingerprint, fromLF->profile.fingerprint);
}

TEST(ProfileValidator, ALeadingByteOrderMarkIsNeitherCheckedNorKept) {
    const std::string mark = "\xEF\xBB\xBF";
    // With the remote line first, a mark left on that line would become part of its directive name
    // and be refused.
    const std::string remoteFirst = "remote vpn.example.test 1194\n" + kBase;
    auto withMark = ProfileValidator::validate(mark + remoteFirst, "a");
    auto plain = ProfileValidator::validate(remoteFirst, "a");
    ASSERT_TRUE(withMark.ok()) << withMark.failure().description;
    ASSERT_TRUE(plain.ok());
    EXPECT_EQ(withMark->text, plain->text);
    EXPECT_EQ(withMark->profile.fingerprint, plain->profile.fingerprint);

    // Only a leading mark is the file's: one inside a line is part of what it says.
    EXPECT_EQ(failureOf(kBase + mark + "remote b.example.test\n"),
              "Unsupported or unsafe profile directive: " + mark + "remote.");
}

TEST(ProfileValidator, SuffixStandsOnItsOwnLineWithoutAFinalLineBreak) {
    std::string text = kBase;
    // Drops the final newline, so the suffix's leading newline is all that separates it from the
    // last line.
    text.pop_back();
    auto validated = ProfileValidator::validate(text, "a");
    ASSERT_TRUE(validated.ok());
    EXPECT_EQ(validated->text, text + "\nremote-cert-tls server\n");
}

TEST(ProfileValidator, SizeLimitIsOneMebibyteInclusive) {
    const std::size_t limit = 1'048'576;
    std::string text = kBase + "# ";
    // Same padding as in the store test: "# ", then limit minus the current length minus 1 x's,
    // then a newline, so the text is exactly 1,048,576 bytes.
    text += std::string(limit - text.size() - 1, 'x') + "\n";
    ASSERT_EQ(text.size(), limit);
    auto atLimit = ProfileValidator::validate(text, "a");
    EXPECT_TRUE(atLimit.ok()) << (atLimit.ok() ? "" : atLimit.failure().description);

    // Inserting one x before the final newline makes the text 1,048,577 bytes, one over the limit.
    text.insert(text.size() - 1, "x");
    EXPECT_EQ(failureOf(text), "Choose a UTF-8 .ovpn file smaller than 1 MB.");
}

TEST(ProfileValidator, NameIsCutToEightyUserPerceivedCharacters) {
    std::string eightyLetters;
    for (int i = 0; i < 80; ++i) eightyLetters += static_cast<char>('a' + i % 26);
    std::string eightyAccented;  // "e" + combining acute accent, one character each
    std::string eightyThumbs;    // thumbs up + skin tone modifier
    std::string eightyFamilies;  // a ZWJ sequence of four people
    for (int i = 0; i < 80; ++i) {
        eightyAccented += "e\xCC\x81";
        eightyThumbs += "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD";
        eightyFamilies += "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7\xE2\x80\x8D\xF0\x9F\x91\xA6";
    }
    struct Case {
        std::string proposed;
        std::string expected;
    };
    // Names are cut, not trimmed or refused: padding spaces stay, an empty name stays empty, and a
    // byte that is not UTF-8 is replaced so the name is valid.
    const std::vector<Case> cases = {
        {eightyLetters + std::string(20, 'z'), eightyLetters},
        {eightyLetters, eightyLetters},
        {eightyAccented + "e\xCC\x81", eightyAccented},
        {eightyThumbs + "\xF0\x9F\x91\x8D", eightyThumbs},
        {eightyFamilies + "x", eightyFamilies},
        {"  spaced name  ", "  spaced name  "},
        {"", ""},
        // A file name that is not UTF-8 still gives a name that can be shown and written as JSON.
        {"caf\xE9", "caf\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        auto validated = ProfileValidator::validate(kBase, c.proposed);
        ASSERT_TRUE(validated.ok());
        EXPECT_EQ(validated->profile.name, c.expected) << c.proposed;
    }
}

TEST(ProfileValidator, ReadsTheEvaluationOfRealProfiles) {
    struct Case {
        const char* file;
        bool requiresCredentials;
        bool requiresKeyPassword;
        const char* challenge;
        const char* scope;
    };
    // The fixture profiles differ in credentials, key password, challenge text and routing while
    // all share host, port and protocol.
    const Case cases[] = {
        {"typical.ovpn", false, false, "", "Default route requested"},
        {"user-pass.ovpn", true, false, "Enter the code from your authenticator", "Server-defined routes"},
        {"encrypted-key.ovpn", false, true, "", "Server-defined routes"},
        {"pkcs12-password.ovpn", false, true, "", "Server-defined routes"},
    };
    for (const auto& c : cases) {
        const std::string text = fixture(std::string("profiles/") + c.file);
        ASSERT_FALSE(text.empty()) << c.file;
        // The file name with its extension is the proposed name here; the name itself is not
        // checked.
        auto validated = ProfileValidator::validate(text, c.file);
        ASSERT_TRUE(validated.ok()) << c.file << ": " << validated.failure().description;
        const VPNProfile& profile = validated->profile;
        EXPECT_EQ(profile.host, "vpn.example.test") << c.file;
        EXPECT_EQ(profile.port, "1194") << c.file;
        EXPECT_EQ(profile.protocol, "udp") << c.file;
        EXPECT_EQ(profile.requiresCredentials, c.requiresCredentials) << c.file;
        EXPECT_EQ(profile.requiresKeyPassword, c.requiresKeyPassword) << c.file;
        EXPECT_EQ(profile.challenge, c.challenge) << c.file;
        EXPECT_EQ(profile.scope, c.scope) << c.file;
    }
}

}  // namespace
}  // namespace quorvi
