/*
 * Checks the control-channel codec by running each protection, plain, tls-auth, tls-crypt and
 * tls-crypt-v2, in both directions. A client codec and its server counterpart must read each
 * other's datagrams byte for byte, refuse repeats, stale packets, tampering and truncation, and
 * report the matching UnwrapFailure. The plain codec is also checked against an exact wire layout
 * and against malformed datagrams. Key parsing is tested against fixture files, and the
 * tls-crypt-v2 client key is checked by unwrapping WKc with the server key through aes256Ctr and
 * hmac. Codecs carry state between wrap and unwrap calls, so each test builds fresh ones from the
 * factories.
 */
#include "ovpn/wire/ControlChannelCodec.h"
#include "ovpn/wire/ControlCrypto.h"

#include <gtest/gtest.h>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>

namespace ovpn::wire {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Fails the test if the fixture is missing, but still returns the, then empty, text.
std::string fixture(const std::string& relative) {
    std::ifstream in(std::string(QV_SOURCE_DIR) + "/tests/fixtures/" + relative, std::ios::binary);
    EXPECT_TRUE(in) << relative;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Both keys are parsed once and shared by every test. Dereferencing assumes the fixtures parse.
const StaticKeyBytes& staticKey() {
    static const StaticKeyBytes key = *parseStaticKey(fixture("pki/static.key"));
    return key;
}

const TlsCryptV2ClientKey& clientKeyV2() {
    static const TlsCryptV2ClientKey key = *parseTlsCryptV2ClientKey(fixture("pki/tls-crypt-v2-client.key"));
    return key;
}

// The PEM block `name` holding `data`, as the key generator writes it.
std::string pem(const std::string& name, const Bytes& data) {
    // Writes to a memory BIO with an empty header, then copies the BIO's text out before freeing
    // it.
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio(bio, name.c_str(), "", data.data(), static_cast<long>(data.size()));
    char* text = nullptr;
    const long length = BIO_get_mem_data(bio, &text);
    std::string out(text, static_cast<std::size_t>(length));
    BIO_free(bio);
    return out;
}

// The bytes inside a PEM block, read with OpenSSL alone.
Bytes pemData(const std::string& text) {
    BIO* bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long length = 0;
    // PEM_read_bio allocates name, header and data, which are freed below with OPENSSL_free.
    EXPECT_EQ(PEM_read_bio(bio, &name, &header, &data, &length), 1);
    Bytes out(data, data + length);
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
    BIO_free(bio);
    return out;
}

// Both ends of one protection: the client's codec as the library builds it, and the server's,
// which reads what the client sends and writes what the client reads.
struct Wrapping {
    std::string name;
    std::function<ControlChannelCodec()> client;
    std::function<ControlChannelCodec()> server;
    // Bytes the protection adds to each datagram: the digest size plus 8 for tls-auth, and 32 plus
    // 8 for both tls-crypt variants.
    std::size_t overhead;
};

// The server side takes the opposite tls-auth direction (1 against 0, or none against none) and
// Side::server for tls-crypt. For tls-crypt-v2 it uses plain tls-crypt with the client's Kc, since
// WKc is stripped before it reads.
std::vector<Wrapping> wrappings() {
    const auto tlsAuth = [](std::string digest, std::optional<int> direction) {
        return [=] { return *ControlChannelCodec::tlsAuth(staticKey(), digest, direction); };
    };
    return {
        {"plain", ControlChannelCodec::plain, ControlChannelCodec::plain, 0},
        {"tlsAuthSha1Bidirectional", tlsAuth("SHA1", std::nullopt), tlsAuth("SHA1", std::nullopt), 20 + 8},
        {"tlsAuthSha256Direction1", tlsAuth("SHA256", 1), tlsAuth("SHA256", 0), 32 + 8},
        {"tlsAuthSha512Direction0", tlsAuth("sha512", 0), tlsAuth("sha512", 1), 64 + 8},
        {"tlsCrypt", [] { return ControlChannelCodec::tlsCrypt(staticKey()); },
         [] { return ControlChannelCodec::tlsCrypt(staticKey(), Side::server); }, 32 + 8},
        {"tlsCryptV2", [] { return ControlChannelCodec::tlsCryptV2(clientKeyV2()); },
         [] { return ControlChannelCodec::tlsCrypt(clientKeyV2().key, Side::server); }, 32 + 8},
    };
}

SessionId sessionOf(std::uint8_t fill) {
    SessionId id;
    id.bytes.fill(fill);
    return id;
}

ControlPacket packetOf(Opcode opcode, std::uint8_t keyId, std::vector<std::uint32_t> acks,
                       std::optional<std::uint32_t> packetId, Bytes payload) {
    ControlPacket packet;
    packet.opcode = opcode;
    packet.keyId = keyId;
    packet.sessionId = sessionOf(0x11);
    // A peer session is set only with acks, matching the wire form, which carries it only when the
    // ack count is non-zero.
    if (!acks.empty()) packet.remoteSessionId = sessionOf(0x22);
    packet.acks = std::move(acks);
    packet.packetId = packetId;
    packet.payload = std::move(payload);
    return packet;
}

// A hard reset, a full TLS fragment with acks, an ack with the most acks a packet may hold,
// and a soft reset on a later key.
std::vector<ControlPacket> samplePackets(Opcode hardReset) {
    return {packetOf(hardReset, 0, {}, 0, {}), packetOf(Opcode::controlV1, 3, {0, 1, 7}, 5, Bytes(1250, 0x5a)),
            packetOf(Opcode::ackV1, 7, {0, 1, 2, 3, 4, 5, 6, 7}, std::nullopt, {}),
            packetOf(Opcode::controlSoftResetV1, 1, {}, 0, {})};
}

void expectSamePacket(const ControlPacket& actual, const ControlPacket& expected) {
    EXPECT_EQ(actual.opcode, expected.opcode);
    EXPECT_EQ(actual.keyId, expected.keyId);
    EXPECT_EQ(actual.sessionId, expected.sessionId);
    EXPECT_EQ(actual.acks, expected.acks);
    EXPECT_EQ(actual.remoteSessionId, expected.remoteSessionId);
    EXPECT_EQ(actual.packetId, expected.packetId);
    EXPECT_EQ(actual.payload, expected.payload);
}

// What the server reads of a client datagram: for tls-crypt-v2 the hard reset carries WKc
// verbatim at its end, which the server takes off before unwrapping the rest with Kc.
Bytes withoutWrappedKey(Bytes datagram, const ControlChannelCodec& client) {
    // Only the v3 hard reset of a tls-crypt-v2 client has WKc appended. Every other datagram
    // passes through unchanged.
    if (client.hardResetOpcode() != Opcode::controlHardResetClientV3 ||
        peekOpcode(datagram) != Opcode::controlHardResetClientV3) {
        return datagram;
    }
    const auto& wrapped = clientKeyV2().wrappedKey;
    EXPECT_GT(datagram.size(), wrapped.size());
    // WKc must be the exact last bytes, and removing them leaves what the server codec unwraps.
    EXPECT_TRUE(std::equal(wrapped.begin(), wrapped.end(), datagram.end() - static_cast<std::ptrdiff_t>(wrapped.size())));
    datagram.resize(datagram.size() - wrapped.size());
    return datagram;
}

class ControlCodecRoundTrip : public testing::TestWithParam<Wrapping> {};

TEST_P(ControlCodecRoundTrip, EachDirectionReadsWhatTheOtherWrote) {
    ControlChannelCodec client = GetParam().client();
    ControlChannelCodec server = GetParam().server();
    EXPECT_EQ(client.overhead(), GetParam().overhead);
    for (const ControlPacket& packet : samplePackets(client.hardResetOpcode())) {
        SCOPED_TRACE(static_cast<int>(packet.opcode));
        const Bytes toServer = withoutWrappedKey(client.wrap(packet, 1700000000), client);
        // The clear size is opcode byte, session, ack count, 4 per ack, peer session if any acks,
        // packet id if present, then payload. The controlV1 sample gives 1+8+1+12+8+4+1250 = 1284.
        // The ack sample gives 1+8+1+32+8 = 50.
        const std::size_t plainSize = 1 + 8 + 1 + packet.acks.size() * 4 + (packet.acks.empty() ? 0 : 8) +
                                      (packet.packetId ? 4 : 0) + packet.payload.size();
        EXPECT_EQ(toServer.size(), plainSize + client.overhead());
        EXPECT_EQ(peekOpcode(toServer), packet.opcode);
        EXPECT_EQ(peekKeyId(toServer), packet.keyId);
        const auto atServer = server.unwrap(toServer);
        ASSERT_TRUE(std::holds_alternative<ControlPacket>(atServer)) << static_cast<int>(std::get<UnwrapFailure>(atServer));
        expectSamePacket(std::get<ControlPacket>(atServer), packet);

        // The reverse direction uses a later time, and the same packet with its own session ids.
        const auto atClient = client.unwrap(server.wrap(packet, 1700000001));
        ASSERT_TRUE(std::holds_alternative<ControlPacket>(atClient)) << static_cast<int>(std::get<UnwrapFailure>(atClient));
        expectSamePacket(std::get<ControlPacket>(atClient), packet);
    }
}

INSTANTIATE_TEST_SUITE_P(Wrappings, ControlCodecRoundTrip, testing::ValuesIn(wrappings()),
                         [](const auto& info) { return info.param.name; });

TEST(ControlCodec, PlainPacketHasTheDocumentedLayout) {
    ControlChannelCodec codec = ControlChannelCodec::plain();
    // The first byte carries the opcode in its high five bits and key id 2 in its low three,
    // giving 0x22. Then come the session id, ack count 1, the big-endian ack, the peer session,
    // the big-endian packet id and the payload.
    ControlPacket packet = packetOf(Opcode::controlV1, 2, {0x01020304}, 0x0a0b0c0d, {0xde, 0xad});
    packet.sessionId = sessionOf(0xaa);
    packet.remoteSessionId = sessionOf(0xbb);
    const Bytes expected{0x22, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0x01, 0x01, 0x02, 0x03, 0x04,
                         0xbb, 0xbb, 0xbb, 0xbb, 0xbb, 0xbb, 0xbb, 0xbb, 0x0a, 0x0b, 0x0c, 0x0d, 0xde, 0xad};
    EXPECT_EQ(codec.wrap(packet, 0), expected);
}

// The halves of the key each side signs with: a tls-auth codec with one direction cannot read
// a peer configured with the same direction, and tls-crypt's client cannot read itself.
TEST(ControlCodec, KeyDirectionsMustBeOpposite) {
    // The controlV1 sample with acks and a 1250-byte payload.
    const ControlPacket packet = samplePackets(Opcode::controlHardResetClientV2)[1];
    auto one = *ControlChannelCodec::tlsAuth(staticKey(), "SHA256", 1);
    auto alsoOne = *ControlChannelCodec::tlsAuth(staticKey(), "SHA256", 1);
    EXPECT_EQ(std::get<UnwrapFailure>(alsoOne.unwrap(one.wrap(packet, 1))), UnwrapFailure::authentication);
    auto client = ControlChannelCodec::tlsCrypt(staticKey());
    auto otherClient = ControlChannelCodec::tlsCrypt(staticKey());
    EXPECT_EQ(std::get<UnwrapFailure>(otherClient.unwrap(client.wrap(packet, 1))), UnwrapFailure::authentication);
}

TEST(ControlCodec, TlsAuthRefusesUnusableSettings) {
    // Refused: an unknown digest name, a direction other than 0 or 1, and a SHAKE digest. Plain
    // SHA1 is accepted.
    EXPECT_FALSE(ControlChannelCodec::tlsAuth(staticKey(), "no-such-digest", std::nullopt));
    EXPECT_FALSE(ControlChannelCodec::tlsAuth(staticKey(), "SHA256", 2));
    EXPECT_FALSE(ControlChannelCodec::tlsAuth(staticKey(), "SHAKE256", std::nullopt));
    EXPECT_TRUE(ControlChannelCodec::tlsAuth(staticKey(), "SHA1", std::nullopt));
}

TEST(ControlCodec, OnlyTlsCryptV2UsesTheV3HardResetAndCarriesTheWrappedKey) {
    EXPECT_EQ(ControlChannelCodec::plain().hardResetOpcode(), Opcode::controlHardResetClientV2);
    EXPECT_EQ(ControlChannelCodec::tlsCrypt(staticKey()).hardResetOpcode(), Opcode::controlHardResetClientV2);
    auto v2 = ControlChannelCodec::tlsCryptV2(clientKeyV2());
    EXPECT_EQ(v2.hardResetOpcode(), Opcode::controlHardResetClientV3);
    const auto packets = samplePackets(Opcode::controlHardResetClientV3);
    const Bytes reset = v2.wrap(packets[0], 1);
    const Bytes control = v2.wrap(packets[1], 1);
    // The reset is the 8+32-byte tls-crypt overhead around its fields, with WKc appended after.
    // The control packet has no such suffix: 1+8+8+32+1+12+8+4+1250 = 1324.
    EXPECT_EQ(reset.size(), 1 + 8 + 8 + 32 + 1 + 4 + clientKeyV2().wrappedKey.size());
    EXPECT_EQ(control.size(), 1 + 8 + 8 + 32 + 1 + 3 * 4 + 8 + 4 + 1250);
}

// A receiver that is handed the same authenticated datagram twice, or one far older than what
// it has seen, refuses it; a reordered one within the window is fine.
class ControlCodecReplay : public testing::TestWithParam<Wrapping> {};

TEST_P(ControlCodecReplay, RefusesRepeatsAndStalePackets) {
    ControlChannelCodec client = GetParam().client();
    ControlChannelCodec server = GetParam().server();
    const ControlPacket packet = samplePackets(Opcode::controlHardResetClientV2)[1];
    std::vector<Bytes> sent;
    // Forty wraps of one packet, which the checks below treat as forty distinct datagrams with
    // rising ids.
    for (int i = 0; i < 40; ++i) sent.push_back(server.wrap(packet, 1700000000));

    // After 35 is accepted, 25 behind is still inside the window and 33 behind is outside it. Each
    // datagram is accepted once only, and a jump ahead to 39 still lets 36 through.
    EXPECT_TRUE(std::holds_alternative<ControlPacket>(client.unwrap(sent[35])));
    EXPECT_EQ(std::get<UnwrapFailure>(client.unwrap(sent[35])), UnwrapFailure::replay);
    EXPECT_TRUE(std::holds_alternative<ControlPacket>(client.unwrap(sent[10])));  // 25 behind
    EXPECT_EQ(std::get<UnwrapFailure>(client.unwrap(sent[10])), UnwrapFailure::replay);
    EXPECT_EQ(std::get<UnwrapFailure>(client.unwrap(sent[2])), UnwrapFailure::replay);  // 33 behind
    EXPECT_TRUE(std::holds_alternative<ControlPacket>(client.unwrap(sent[39])));
    EXPECT_TRUE(std::holds_alternative<ControlPacket>(client.unwrap(sent[36])));
}

// Any single flipped bit anywhere in a protected datagram is refused, and so is every
// truncation; nothing a forger sends gets through as a packet.
TEST_P(ControlCodecReplay, RefusesEveryTamperedOrTruncatedDatagram) {
    ControlChannelCodec client = GetParam().client();
    ControlChannelCodec server = GetParam().server();
    const ControlPacket packet = samplePackets(Opcode::controlHardResetClientV2)[1];
    const Bytes datagram = server.wrap(packet, 1700000000);
    // Byte 0 keeps its opcode bits here (a changed opcode is also refused, as a bad opcode or
    // as unauthenticated); every other byte gets its low bit flipped.
    for (std::size_t i = 0; i < datagram.size(); ++i) {
        Bytes tampered = datagram;
        // At byte 0 the flip touches only the key-id bits, so the opcode still parses and
        // authentication must catch the change.
        tampered[i] ^= i == 0 ? 0x01 : 0x80;
        const auto result = client.unwrap(tampered);
        ASSERT_TRUE(std::holds_alternative<UnwrapFailure>(result)) << "byte " << i;
        EXPECT_EQ(std::get<UnwrapFailure>(result), UnwrapFailure::authentication) << "byte " << i;
    }
    // Every proper prefix, including the empty one, must fail as truncated or unauthenticated.
    for (std::size_t length = 0; length < datagram.size(); ++length) {
        const auto result = client.unwrap(std::span(datagram).first(length));
        ASSERT_TRUE(std::holds_alternative<UnwrapFailure>(result)) << "length " << length;
        const auto failure = std::get<UnwrapFailure>(result);
        EXPECT_TRUE(failure == UnwrapFailure::truncated || failure == UnwrapFailure::authentication) << "length " << length;
    }
    // The untouched datagram still unwraps, so none of the refused attempts marked its packet as
    // seen.
    EXPECT_TRUE(std::holds_alternative<ControlPacket>(client.unwrap(datagram)));
}

// Drops the first entry, plain, which has no authentication or replay check to test.
std::vector<Wrapping> protectedWrappings() {
    auto all = wrappings();
    all.erase(all.begin());
    return all;
}

INSTANTIATE_TEST_SUITE_P(Wrappings, ControlCodecReplay, testing::ValuesIn(protectedWrappings()),
                         [](const auto& info) { return info.param.name; });

struct RefusedCase {
    std::string name;
    Bytes datagram;
    UnwrapFailure failure;
};

// An opcode byte followed by an 8-byte session id.
Bytes plainHeader(std::uint8_t firstByte) {
    Bytes bytes{firstByte};
    bytes.insert(bytes.end(), 8, 0x11);
    return bytes;
}

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class ControlCodecRefuses : public testing::TestWithParam<RefusedCase> {};

TEST_P(ControlCodecRefuses, WithTheReason) {
    ControlChannelCodec codec = ControlChannelCodec::plain();
    const auto result = codec.unwrap(GetParam().datagram);
    ASSERT_TRUE(std::holds_alternative<UnwrapFailure>(result));
    EXPECT_EQ(std::get<UnwrapFailure>(result), GetParam().failure);
}

// An ack count of 0 followed by a 4-byte packet id of 0.
const Bytes kNoAcksPacketId0{0x00, 0x00, 0x00, 0x00, 0x00};

// "ackWithoutPeerSession" claims one ack but has only one byte of peer session. "nineAcks" has
// room for every ack but exceeds the most a packet may hold. The last two exceed the payload and
// datagram limits.
INSTANTIATE_TEST_SUITE_P(
    Datagrams, ControlCodecRefuses,
    testing::Values(RefusedCase{"empty", {}, UnwrapFailure::truncated},
                    RefusedCase{"opcodeOnly", {0x20}, UnwrapFailure::truncated},
                    RefusedCase{"noAckCount", plainHeader(0x20), UnwrapFailure::truncated},
                    RefusedCase{"noPacketId", plainHeader(0x20) + Bytes{0x00, 0x00}, UnwrapFailure::truncated},
                    RefusedCase{"ackWithoutPeerSession", plainHeader(0x28) + Bytes{0x01, 0, 0, 0, 0, 0x22},
                                UnwrapFailure::truncated},
                    RefusedCase{"opcodeZero", plainHeader(0x00) + kNoAcksPacketId0, UnwrapFailure::badOpcode},
                    RefusedCase{"dataV1", plainHeader(0x30) + kNoAcksPacketId0, UnwrapFailure::badOpcode},
                    RefusedCase{"dataV2", plainHeader(0x48) + kNoAcksPacketId0, UnwrapFailure::badOpcode},
                    RefusedCase{"opcode31", plainHeader(0xf8) + kNoAcksPacketId0, UnwrapFailure::badOpcode},
                    RefusedCase{"nineAcks", plainHeader(0x28) + Bytes{0x09} + Bytes(9 * 4 + 8, 0), UnwrapFailure::malformed},
                    RefusedCase{"payloadTooLong", plainHeader(0x20) + kNoAcksPacketId0 + Bytes(2049, 0x16),
                                UnwrapFailure::oversized},
                    RefusedCase{"hugeDatagram", plainHeader(0x20) + Bytes(65000, 0), UnwrapFailure::oversized}),
    [](const auto& info) { return info.param.name; });

TEST(ControlCodec, TlsCryptRefusesAnOversizedPayloadItself) {
    auto client = ControlChannelCodec::tlsCrypt(staticKey());
    auto server = ControlChannelCodec::tlsCrypt(staticKey(), Side::server);
    // The hard-reset sample relabelled as controlV1, since that opcode carries a payload.
    ControlPacket packet = samplePackets(Opcode::controlHardResetClientV2)[0];
    packet.opcode = Opcode::controlV1;
    packet.payload = Bytes(kMaxControlPayload + 1, 0x16);
    // The limit is checked after tls-crypt decrypts, and a payload of exactly kMaxControlPayload
    // passes.
    EXPECT_EQ(std::get<UnwrapFailure>(client.unwrap(server.wrap(packet, 1))), UnwrapFailure::oversized);
    packet.payload.pop_back();
    EXPECT_TRUE(std::holds_alternative<ControlPacket>(client.unwrap(server.wrap(packet, 1))));
}

TEST(StaticKey, ReadsTheBytesOfTheKeyFile) {
    const auto key = parseStaticKey(fixture("pki/static.key"));
    ASSERT_TRUE(key);
    // The first four key bytes are pinned to the fixture, so a parse that reads from the wrong
    // offset fails.
    EXPECT_EQ((Bytes{(*key)[0], (*key)[1], (*key)[2], (*key)[3]}), (Bytes{0x36, 0x37, 0xdc, 0x44}));
    EXPECT_FALSE(parseStaticKey(fixture("pki/tls-crypt-v2-client.key")));
}

// The client key generated by the openvpn program: Kc is what the server-side unwrapping of
// WKc gives, so both halves of the file were read from the right places.
TEST(TlsCryptV2ClientKey, ReadsTheKeyTheOpenvpnProgramGenerated) {
    const auto key = parseTlsCryptV2ClientKey(fixture("pki/tls-crypt-v2-client.key"));
    ASSERT_TRUE(key);
    const Bytes serverKey = pemData(fixture("pki/tls-crypt-v2-server.key"));
    ASSERT_EQ(serverKey.size(), 128U);
    // Ke is the first 32 bytes of the 128-byte server key, and Ka is bytes 64 to 95.
    const auto ke = std::span(serverKey).first<32>();
    const auto ka = std::span(serverKey).subspan<64, 32>();

    const Bytes& wrapped = key->wrappedKey;
    // WKc is a 32-byte tag, a ciphertext of at least 256 bytes, then a 2-byte length.
    ASSERT_GE(wrapped.size(), 32U + 256U + 2U);
    const auto tag = std::span(wrapped).first<32>();
    const auto ciphertext = std::span(wrapped).subspan(32, wrapped.size() - 32 - 2);
    // The first 16 tag bytes serve as the CTR IV, and the plaintext must begin with Kc.
    const Bytes plaintext = aes256Ctr(ke, tag.first<16>(), ciphertext);
    EXPECT_TRUE(std::equal(key->key.begin(), key->key.end(), plaintext.begin()));
    Bytes authenticated(wrapped.end() - 2, wrapped.end());
    authenticated.insert(authenticated.end(), plaintext.begin(), plaintext.end());
    // The tag is the SHA256 HMAC of the length field followed by the plaintext, under Ka.
    EXPECT_EQ(hmac("SHA256", ka, authenticated), Bytes(tag.begin(), tag.end()));
}

struct KeyTextCase {
    std::string name;
    std::string text;
};

class TlsCryptV2ClientKeyRefuses : public testing::TestWithParam<KeyTextCase> {};

// Each text must make the parser return an empty optional.
TEST_P(TlsCryptV2ClientKeyRefuses, Text) { EXPECT_FALSE(parseTlsCryptV2ClientKey(GetParam().text)); }

Bytes fixtureKeyData() { return pemData(fixture("pki/tls-crypt-v2-client.key")); }

Bytes firstBytes(Bytes data, std::size_t count) {
    data.resize(count);
    return data;
}

Bytes withLengthField(Bytes data, std::uint16_t length) {
    // Overwrites the last two bytes, the length field, with the value big-endian.
    data[data.size() - 2] = static_cast<std::uint8_t>(length >> 8);
    data[data.size() - 1] = static_cast<std::uint8_t>(length);
    return data;
}

// The length field is set to the data size minus 257 and minus 255, one either side of the part
// after the 256-byte Kc, and both are refused. A self-consistent 1100-byte wrapped key is refused
// for its size alone.
INSTANTIATE_TEST_SUITE_P(
    Texts, TlsCryptV2ClientKeyRefuses,
    testing::Values(
        KeyTextCase{"empty", ""}, KeyTextCase{"staticKey", fixture("pki/static.key")},
        KeyTextCase{"serverKey", fixture("pki/tls-crypt-v2-server.key")},
        KeyTextCase{"cutShort", fixture("pki/tls-crypt-v2-client.key").substr(0, 300)},
        KeyTextCase{"onlyKc", pem("OpenVPN tls-crypt-v2 client key", firstBytes(fixtureKeyData(), 256))},
        KeyTextCase{"lengthFieldTooShort", pem("OpenVPN tls-crypt-v2 client key",
                                               withLengthField(fixtureKeyData(), static_cast<std::uint16_t>(fixtureKeyData().size() - 257)))},
        KeyTextCase{"lengthFieldTooLong", pem("OpenVPN tls-crypt-v2 client key",
                                              withLengthField(fixtureKeyData(), static_cast<std::uint16_t>(fixtureKeyData().size() - 255)))},
        KeyTextCase{"wrappedKeyTooLong", pem("OpenVPN tls-crypt-v2 client key", withLengthField(Bytes(256 + 1100, 1), 1100))}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace ovpn::wire
