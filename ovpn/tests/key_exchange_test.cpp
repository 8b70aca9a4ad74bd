// Key method 2 messages byte for byte, the classic key expansion against an independent TLS 1.0
// PRF, peer info, static challenge passwords and control message keywords.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <numeric>
#include <string>
#include <vector>

#include "ovpn/negotiation/Negotiation.h"

namespace ovpn::negotiation {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Takes the left operand by value and appends the right one, so tests can build expected byte
// sequences by chaining `+` without changing any operand.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Copies the characters as they are, with no NUL added; `field` adds the terminator itself.
Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

// A 16-bit length (counting the NUL), the text, its NUL.
Bytes field(std::string_view text) {
    // The length counts the terminating NUL and is written high byte first, so "V4" becomes {0, 3,
    // 'V', '4', 0}.
    const std::size_t length = text.size() + 1;
    return Bytes{static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)} + bytesOf(text) +
           Bytes{0};
}

template <std::size_t N>
std::array<std::uint8_t, N> counting(std::uint8_t start) {
    // `iota` writes start, start+1, … into the bytes, so counting<4>(0x50) is {0x50, 0x51, 0x52,
    // 0x53}; every array is distinct and easy to spot in a failing dump.
    std::array<std::uint8_t, N> bytes{};
    std::iota(bytes.begin(), bytes.end(), start);
    return bytes;
}

template <std::size_t N>
Bytes bytesOf(const std::array<std::uint8_t, N>& array) {
    return Bytes(array.begin(), array.end());
}

ClientKeySource fixedClientSource() {
    // A deterministic source of three counting runs (48 bytes from 0x10, 32 from 0x50, 32 from
    // 0x80), so the expected encodings can be built byte for byte.
    return {counting<48>(0x10), counting<32>(0x50), counting<32>(0x80)};
}

// Four zero bytes, then the key method number 2; the malformed cases below show that the parser
// refuses a nonzero prefix and method 1.
const Bytes kHeader{0, 0, 0, 0, 2};

TEST(KeyMethod, ClientMessageLayoutWithCredentials) {
    const ClientKeyMessage message{fixedClientSource(), "V4,dev-type tun,cipher AES-256-GCM", "alice", "s3cret",
                                   "IV_VER=1\nIV_PLAT=linux\n"};
    const auto& source = message.keySource;
    // The client layout is: header, pre-master, both randoms, then four length-prefixed texts in a
    // fixed order: options, username, password and peer info.
    const Bytes expected = kHeader + bytesOf(source.preMaster) + bytesOf(source.random1) +
                           bytesOf(source.random2) + field("V4,dev-type tun,cipher AES-256-GCM") + field("alice") +
                           field("s3cret") + field("IV_VER=1\nIV_PLAT=linux\n");
    EXPECT_EQ(encodeClientKeyMessage(message), expected);
}

TEST(KeyMethod, ClientMessageWithoutCredentialsHasTwoEmptyTexts) {
    const ClientKeyMessage message{fixedClientSource(), "V4", std::nullopt, std::nullopt, "IV_PROTO=2\n"};
    const Bytes encoded = encodeClientKeyMessage(message);
    // Absent credentials are written as two zero lengths with no NUL, not as `field("")`, which
    // would give {0, 1, 0}.
    const Bytes tail = field("V4") + Bytes{0, 0, 0, 0} + field("IV_PROTO=2\n");
    // 5 header bytes + 48 pre-master bytes + 64 random bytes come before the texts.
    ASSERT_EQ(encoded.size(), 5 + 48 + 64 + tail.size());
    EXPECT_EQ(Bytes(encoded.end() - static_cast<std::ptrdiff_t>(tail.size()), encoded.end()), tail);
}

TEST(KeyMethod, TextsThatDoNotFitAreRefused) {
    const std::string huge(70000, 'x');
    // The explicit length keeps the embedded NUL, which a C string literal would end at.
    const std::string withNul("pass\0word", 9);
    // The cases are an options string longer than a 16-bit length allows, a password with an inner
    // NUL, and oversized peer info; each makes the encoder return no bytes at all rather than a
    // truncated message.
    const std::vector<ClientKeyMessage> cases = {
        {fixedClientSource(), huge, std::nullopt, std::nullopt, ""},
        {fixedClientSource(), "V4", "alice", withNul, ""},
        {fixedClientSource(), "V4", "alice", "pw", huge},
    };
    for (const auto& message : cases) EXPECT_TRUE(encodeClientKeyMessage(message).empty());
}

// Without its pre-master secret the client's message has the server's layout, so the parser
// reads back every text the encoder wrote.
TEST(KeyMethod, ServerParserReadsTheSharedLayoutBack) {
    const ClientKeyMessage message{fixedClientSource(), "V4,dev-type tun", "alice", "s3cret", "IV_VER=1\n"};
    Bytes encoded = encodeClientKeyMessage(message);
    // Removes the 48 pre-master bytes that follow the 5-byte header. The parser then skips the
    // username and password texts and reads the peer info after them.
    encoded.erase(encoded.begin() + 5, encoded.begin() + 5 + 48);
    const auto parsed = parseServerKeyMessage(encoded);
    ASSERT_TRUE(std::holds_alternative<ServerKeyMessage>(parsed)) << std::get<std::string>(parsed);
    const auto& server = std::get<ServerKeyMessage>(parsed);
    EXPECT_EQ(server.keySource.random1, message.keySource.random1);
    EXPECT_EQ(server.keySource.random2, message.keySource.random2);
    EXPECT_EQ(server.optionsString, "V4,dev-type tun");
    EXPECT_EQ(server.peerInfo, "IV_VER=1\n");
}

TEST(KeyMethod, ServerMessagesAsServersWriteThem) {
    const Bytes randoms = bytesOf(counting<32>(1)) + bytesOf(counting<32>(100));
    const std::string options = "V4,dev-type tun,link-mtu 1559,tun-mtu 1500,proto UDPv4,cipher AES-256-GCM,tls-server";
    struct Case {
        const char* name;
        Bytes tail;
        std::string peerInfo;
        // Bytes that follow the key message must be left alone; the parser stops where the message
        // ends.
        Bytes following;  // a text message in the same record
    };
    // The cases cover three ways servers write empty texts: zero lengths, a lone NUL, or nothing
    // at all after the options string.
    const std::vector<Case> cases = {
        {"empty credentials and peer info as lengths 0", field(options) + Bytes{0, 0, 0, 0, 0, 0}, "", {}},
        {"empty texts as a lone NUL", field(options) + field("") + field("") + field(""), "", {}},
        {"ends after the options string", field(options), "", {}},
        {"with peer info", field(options) + Bytes{0, 0, 0, 0} + field("IV_PROTO=2\n"), "IV_PROTO=2\n", {}},
        {"a renewed token after it", field(options) + Bytes{0, 0, 0, 0, 0, 0}, "", bytesOf("PUSH_REPLY,auth-token T1") + Bytes{0}},
    };
    for (const auto& c : cases) {
        const Bytes message = kHeader + randoms + c.tail;
        const auto parsed = parseServerKeyMessage(message + c.following);
        ASSERT_TRUE(std::holds_alternative<ServerKeyMessage>(parsed)) << c.name;
        const auto& parsedMessage = std::get<ServerKeyMessage>(parsed);
        EXPECT_EQ(parsedMessage.keySource.random1, counting<32>(1)) << c.name;
        EXPECT_EQ(parsedMessage.keySource.random2, counting<32>(100)) << c.name;
        EXPECT_EQ(parsedMessage.optionsString, options) << c.name;
        EXPECT_EQ(parsedMessage.peerInfo, c.peerInfo) << c.name;
        // `length` excludes `following`, so a caller can find the text message that comes next in
        // the record.
        EXPECT_EQ(parsedMessage.length, message.size()) << c.name;
    }
}

TEST(KeyMethod, MalformedServerMessagesGiveReasons) {
    const Bytes randoms(64, 7);
    // "text without its NUL" shows that the last counted byte must be NUL. The peer-info case
    // declares 0x0100 = 256 bytes with none present. Only the options string is required; the
    // later texts are optional.
    const std::vector<std::pair<const char*, Bytes>> cases = {
        {"empty", {}},
        {"short header", {0, 0, 0}},
        {"nonzero prefix", Bytes{0, 0, 1, 0, 2} + randoms + field("V4")},
        {"key method 1", Bytes{0, 0, 0, 0, 1} + randoms + field("V4")},
        {"truncated randoms", kHeader + Bytes(40, 7)},
        {"no options string", kHeader + randoms},
        {"length past the end", kHeader + randoms + Bytes{0, 9, 'V', '4', 0}},
        {"text without its NUL", kHeader + randoms + Bytes{0, 2, 'V', '4'}},
        {"half a length after the options", kHeader + randoms + field("V4") + Bytes{0}},
        {"peer info past the end", kHeader + randoms + field("V4") + Bytes{0, 0, 0, 0, 1, 0}},
    };
    for (const auto& [name, bytes] : cases) {
        const auto parsed = parseServerKeyMessage(bytes);
        ASSERT_TRUE(std::holds_alternative<std::string>(parsed)) << name;
        // Every failure must carry a non-empty reason, so the caller can report why it refused the
        // message.
        EXPECT_FALSE(std::get<std::string>(parsed).empty()) << name;
    }
}

TEST(KeyMethod, GeneratedSourcesDiffer) {
    const auto a = ClientKeySource::generate();
    const auto b = ClientKeySource::generate();
    // Each field comes from fresh randomness; two draws of 32 or more bytes matching would mean
    // the generator is not being used.
    EXPECT_NE(a.preMaster, b.preMaster);
    EXPECT_NE(a.random1, b.random1);
    EXPECT_NE(a.random2, b.random2);
}

// The TLS 1.0 PRF from RFC 2246, written out with HMAC: P_MD5 over the first half of the secret
// xor P_SHA1 over the second half.
Bytes pHash(const EVP_MD* md, const Bytes& secret, const Bytes& seed, std::size_t length) {
    Bytes out;
    unsigned int size = 0;
    std::array<std::uint8_t, EVP_MAX_MD_SIZE> a{}, block{};
    // Computes A(1) = HMAC(secret, seed). Each loop pass then emits HMAC(secret, A(i) + seed) and
    // advances A in place.
    HMAC(md, secret.data(), static_cast<int>(secret.size()), seed.data(), seed.size(), a.data(), &size);
    while (out.size() < length) {
        const Bytes input = Bytes(a.begin(), a.begin() + size) + seed;
        unsigned int blockSize = 0;
        HMAC(md, secret.data(), static_cast<int>(secret.size()), input.data(), input.size(), block.data(), &blockSize);
        out.insert(out.end(), block.begin(), block.begin() + blockSize);
        HMAC(md, secret.data(), static_cast<int>(secret.size()), a.data(), size, a.data(), &size);
    }
    // Drops the overshoot of the last block. For example, 104 bytes from MD5's 16-byte blocks
    // takes 7 blocks (112 bytes), cut to 104.
    out.resize(length);
    return out;
}

Bytes tls10Prf(const Bytes& secret, std::string_view label, const Bytes& seed, std::size_t length) {
    // Rounds up, so an odd-length secret gives both halves its middle byte; the 48-byte secrets
    // here split 24/24 with no overlap.
    const std::size_t half = (secret.size() + 1) / 2;
    // The label is prepended to the seed with no separator or terminator.
    const Bytes labelled = bytesOf(label) + seed;
    const Bytes md5 = pHash(EVP_md5(), Bytes(secret.begin(), secret.begin() + half), labelled, length);
    const Bytes sha1 = pHash(EVP_sha1(), Bytes(secret.end() - half, secret.end()), labelled, length);
    Bytes out(length);
    for (std::size_t i = 0; i < length; ++i) out[i] = md5[i] ^ sha1[i];
    return out;
}

Bytes fromHex(std::string_view hex) {
    Bytes out;
    // Reads two hex digits at a time; a trailing odd digit is ignored.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return out;
}

TEST(KeyExpansion, ReferencePrfMatchesThePublishedTls10Vector) {
    const Bytes expected = fromHex(
        "d3d4d1e349b5d515044666d51de32bab258cb521b6b053463e354832fd976754443bcf9a296519bc289abcbc1187e4ebd31e60"
        "2353776c408aafb74cbc85eff69255f9788faa184cbb957a9819d84a5d7eb006eb459d3ae8de9810454b8b2d8f1afbc655a8c9"
        "a013");
    // Checking the helper against a published vector first means a mismatch in the next test
    // points at `prfKeyExpansion` and not at the reference PRF.
    EXPECT_EQ(tls10Prf(Bytes(48, 0xab), "PRF Testvector", Bytes(64, 0xcd), expected.size()), expected);
}

TEST(KeyExpansion, MatchesTheReferencePrf) {
    const ClientKeySource client = fixedClientSource();
    const ServerKeySource server{counting<32>(0xA0), counting<32>(0xC0)};
    const std::array<std::uint8_t, 8> clientSession{1, 2, 3, 4, 5, 6, 7, 8};
    const std::array<std::uint8_t, 8> serverSession{9, 10, 11, 12, 13, 14, 15, 16};

    // The 48-byte master secret is seeded with both first randoms, client first.
    const Bytes master = tls10Prf(bytesOf(client.preMaster), "OpenVPN master secret",
                                  bytesOf(client.random1) + bytesOf(server.random1), 48);
    // The expansion seed is both second randoms, then the client and server session ids, giving
    // 256 bytes of key material.
    const Bytes expected = tls10Prf(master, "OpenVPN key expansion",
                                    bytesOf(client.random2) + bytesOf(server.random2) + bytesOf(clientSession) +
                                        bytesOf(serverSession),
                                    256);
    const auto keys = prfKeyExpansion(client, server, clientSession, serverSession);
    ASSERT_TRUE(keys.has_value());
    EXPECT_EQ(bytesOf(*keys), expected);

    // Each session id takes part: swapping them changes every key.
    const auto swapped = prfKeyExpansion(client, server, serverSession, clientSession);
    ASSERT_TRUE(swapped.has_value());
    // Session ids enter the seed in a fixed order, so passing them swapped must produce different
    // keys.
    EXPECT_NE(*swapped, *keys);
}

TEST(PeerInfo, LinesInOrder) {
    // The flags sum to 2 + 4 + 8 + 16 + 128 = 158, the IV_PROTO value expected below.
    const PeerInfoInput input{"Quorvi VPN 0.1.3", {"AES-256-GCM", "AES-128-GCM", "CHACHA20-POLY1305"}, 1600,
                              ProtoFlag::dataV2 | ProtoFlag::requestPush | ProtoFlag::tlsKeyExport |
                                  ProtoFlag::authPendingKeywords | ProtoFlag::ccExitNotify};
    // Ciphers are joined with colons, IV_NCP is always 2 here, and the GUI version comes last.
    EXPECT_EQ(buildPeerInfo(input), "IV_VER=" + std::string(kLibraryVersion) +
                                        "\nIV_PLAT=linux\nIV_PROTO=158\n"
                                        "IV_CIPHERS=AES-256-GCM:AES-128-GCM:CHACHA20-POLY1305\nIV_NCP=2\n"
                                        "IV_MTU=1600\nIV_GUI_VER=Quorvi VPN 0.1.3\n");
}

TEST(PeerInfo, CallerTextsCannotAddLines) {
    // Newlines are removed from caller texts, so "gui\nIV_PLAT=win" stays inside one IV_GUI_VER
    // line and cannot add an IV_PLAT line. A flag set of 0 gives IV_PROTO=0.
    const PeerInfoInput input{"gui\nIV_PLAT=win", {"AES-256-GCM\n"}, 1500, 0};
    EXPECT_EQ(buildPeerInfo(input), "IV_VER=" + std::string(kLibraryVersion) +
                                        "\nIV_PLAT=linux\nIV_PROTO=0\nIV_CIPHERS=AES-256-GCM\nIV_NCP=2\n"
                                        "IV_MTU=1500\nIV_GUI_VER=guiIV_PLAT=win\n");
}

TEST(PeerInfo, ProtoFlagValues) {
    // These pin the bit values sent in IV_PROTO; bits 1, 32 and 64 are not checked here.
    EXPECT_EQ(ProtoFlag::dataV2, 2u);
    EXPECT_EQ(ProtoFlag::requestPush, 4u);
    EXPECT_EQ(ProtoFlag::tlsKeyExport, 8u);
    EXPECT_EQ(ProtoFlag::authPendingKeywords, 16u);
    EXPECT_EQ(ProtoFlag::ccExitNotify, 128u);
    EXPECT_EQ(ProtoFlag::authFailTemp, 256u);
    EXPECT_EQ(ProtoFlag::dynamicTlsCrypt, 512u);
    EXPECT_EQ(ProtoFlag::dataV3, 1024u);
    EXPECT_EQ(ProtoFlag::dnsOption, 2048u);
    EXPECT_EQ(ProtoFlag::pushUpdate, 4096u);
}

TEST(StaticChallenge, PasswordAndResponseInBase64) {
    // The result is "SCRV1:" + base64(password) + ":" + base64(response). Base64 hides the colon
    // in "a:b", so the separators stay unambiguous, and an empty password leaves an empty middle
    // field.
    EXPECT_EQ(staticChallengePassword("pass", "123"), "SCRV1:cGFzcw==:MTIz");
    EXPECT_EQ(staticChallengePassword("", "a:b"), "SCRV1::YTpi");
}

TEST(ControlMessage, KeywordsAndTheirTexts) {
    using K = ControlMessageKind;
    // A keyword matches only as an exact, case-sensitive prefix that ends the message or is
    // followed by a comma, and the text is what follows that comma. A trailing NUL is dropped. An
    // unknown message keeps its whole text.
    const std::vector<std::tuple<std::string, K, std::string>> cases = {
        {"PUSH_REPLY,route-gateway 10.8.0.1,ping 10", K::pushReply, "route-gateway 10.8.0.1,ping 10"},
        {std::string("PUSH_REPLY,ping 10\0", 19), K::pushReply, "ping 10"},
        {"AUTH_FAILED", K::authFailed, ""},
        {"AUTH_FAILED,TEMP[backoff 30]: try later", K::authFailed, "TEMP[backoff 30]: try later"},
        {"AUTH_PENDING,timeout 300", K::authPending, "timeout 300"},
        {"RESTART,server restarting", K::restart, "server restarting"},
        {"HALT", K::halt, ""},
        {"EXIT", K::exit, ""},
        {"INFO,hello", K::info, "hello"},
        {"INFO_PRE,WEB_AUTH::https://example.com/", K::infoPre, "WEB_AUTH::https://example.com/"},
        {"PUSH_REPLYX,ping 10", K::unknown, "PUSH_REPLYX,ping 10"},
        {"push_reply,ping 10", K::unknown, "push_reply,ping 10"},
        {"", K::unknown, ""},
    };
    for (const auto& [message, kind, text] : cases) {
        const ControlMessage classified = classifyControlMessage(message);
        EXPECT_EQ(classified.kind, kind) << message;
        EXPECT_EQ(classified.text, text) << message;
    }
}

}  // namespace
}  // namespace ovpn::negotiation
