#include <gtest/gtest.h>

#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <algorithm>
#include <numeric>
#include <string>
#include <tuple>
#include <vector>

#include "ovpn/data/DataChannel.h"
#include "ovpn/tests/DataTestKeys.h"

namespace ovpn::data {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kPeerId = 0x0A0B0C;

Bytes payloadOf(std::size_t size) {
    Bytes payload(size);
    std::iota(payload.begin(), payload.end(), std::uint8_t{0x41});
    return payload;
}

struct CipherCase {
    Cipher cipher;
    const char* digest;
};

class DataChannelTest : public testing::TestWithParam<std::tuple<CipherCase, bool>> {
protected:
    DataKeyParams params(std::uint8_t keyId = 0) const {
        const auto& [cipherCase, v2] = GetParam();
        return DataKeyParams{cipherCase.cipher, cipherCase.digest, keyId,
                             v2 ? std::optional<std::uint32_t>(kPeerId) : std::nullopt};
    }
    bool aead() const { return isAead(std::get<0>(GetParam()).cipher); }
    bool v2() const { return std::get<1>(GetParam()); }
    std::size_t headerSize() const { return v2() ? 4 : 1; }

    DataChannelKey client() const { return *DataChannelKey::create(params(), testKeyMaterial()); }
    DataChannelKey server() const { return *DataChannelKey::create(params(), serverView(testKeyMaterial())); }

    Bytes sealed(DataChannelKey& key, const Bytes& payload) const {
        Bytes packet;
        EXPECT_TRUE(key.seal(payload, packet));
        return packet;
    }
};

TEST_P(DataChannelTest, PayloadsOfEverySizeClassCrossBothWays) {
    DataChannelKey ours = client();
    DataChannelKey theirs = server();
    std::uint64_t bytes = 0;
    for (const std::size_t size : {0, 1, 15, 16, 17, 100, 1400}) {
        const Bytes payload = payloadOf(size);
        Bytes opened;
        ASSERT_EQ(theirs.open(sealed(ours, payload), opened), std::nullopt) << size;
        EXPECT_EQ(opened, payload);
        ASSERT_EQ(ours.open(sealed(theirs, payload), opened), std::nullopt) << size;
        EXPECT_EQ(opened, payload);
        bytes += size;
    }
    EXPECT_EQ(ours.packetsSealed(), 7u);
    EXPECT_EQ(ours.packetsOpened(), 7u);
    EXPECT_EQ(ours.bytesSealed(), bytes);
    EXPECT_EQ(ours.bytesOpened(), bytes);
}

TEST_P(DataChannelTest, HeaderCarriesOpcodeKeyIdAndPeerId) {
    DataChannelKey key = *DataChannelKey::create(params(5), testKeyMaterial());
    const Bytes packet = sealed(key, payloadOf(20));
    EXPECT_EQ(packet[0], v2() ? (9 << 3 | 5) : (6 << 3 | 5));
    if (v2()) {
        EXPECT_EQ(Bytes(packet.begin() + 1, packet.begin() + 4), (Bytes{0x0A, 0x0B, 0x0C}));
    }
}

TEST_P(DataChannelTest, EveryTamperedByteIsRefused) {
    DataChannelKey ours = client();
    DataChannelKey theirs = server();
    const Bytes packet = sealed(ours, payloadOf(100));
    for (std::size_t i = 0; i < packet.size(); ++i) {
        Bytes tampered = packet;
        tampered[i] ^= 0x01;
        Bytes opened;
        const auto failure = theirs.open(tampered, opened);
        const bool peerIdByte = v2() && i >= 1 && i < 4;
        if (peerIdByte && !aead()) {
            // CBC's HMAC covers neither opcode nor peer id, and a client does not read the peer id.
            EXPECT_EQ(failure, std::nullopt) << i;
            theirs = server();
            continue;
        }
        EXPECT_EQ(failure, i == 0 ? OpenFailure::wrongKeyId : OpenFailure::authentication) << i;
        EXPECT_TRUE(opened.empty());
    }
    Bytes opened;
    EXPECT_EQ(theirs.open(packet, opened), std::nullopt) << "a refused forgery leaves the window untouched";
}

TEST_P(DataChannelTest, ReplayedPacketIsRefused) {
    DataChannelKey ours = client();
    DataChannelKey theirs = server();
    const Bytes packet = sealed(ours, payloadOf(40));
    Bytes opened;
    ASSERT_EQ(theirs.open(packet, opened), std::nullopt);
    EXPECT_EQ(theirs.open(packet, opened), OpenFailure::replay);
    EXPECT_TRUE(opened.empty());
    EXPECT_EQ(theirs.packetsOpened(), 1u);
}

TEST_P(DataChannelTest, ReorderedPacketsWithinTheWindowOpenOnce) {
    DataChannelKey ours = client();
    DataChannelKey theirs = server();
    std::vector<Bytes> packets;
    for (int i = 0; i < 70; ++i) {
        packets.push_back(sealed(ours, payloadOf(30)));
    }
    Bytes opened;
    ASSERT_EQ(theirs.open(packets[69], opened), std::nullopt);  // id 70
    for (int i = 68; i >= 6; --i) {                              // ids 69 .. 7: within 64 of 70
        EXPECT_EQ(theirs.open(packets[i], opened), std::nullopt) << i;
    }
    EXPECT_EQ(theirs.open(packets[5], opened), OpenFailure::replay) << "id 6 is 64 behind";
    EXPECT_EQ(theirs.open(packets[30], opened), OpenFailure::replay);
}

TEST_P(DataChannelTest, OtherKeyIdIsRefused) {
    DataChannelKey ours = client();
    DataChannelKey theirs = *DataChannelKey::create(params(1), serverView(testKeyMaterial()));
    Bytes opened;
    EXPECT_EQ(theirs.open(sealed(ours, payloadOf(40)), opened), OpenFailure::wrongKeyId);
}

TEST_P(DataChannelTest, EveryShorterPrefixIsRefused) {
    DataChannelKey ours = client();
    DataChannelKey theirs = server();
    const Bytes packet = sealed(ours, payloadOf(50));
    // Header, packet id and tag; or header, HMAC, IV and one cipher block.
    const std::size_t smallest =
        aead() ? headerSize() + 4 + 16 : headerSize() + EVP_MD_get_size(EVP_get_digestbyname(std::get<0>(GetParam()).digest)) + 32;
    for (std::size_t length = 0; length < packet.size(); ++length) {
        Bytes opened;
        const auto failure = theirs.open(std::span(packet).first(length), opened);
        ASSERT_TRUE(failure.has_value()) << length;
        if (length < smallest) {
            EXPECT_EQ(failure, OpenFailure::truncated) << length;
        }
    }
}

TEST_P(DataChannelTest, AnotherClientWithTheSameKeysCannotOpen) {
    // Both directions are keyed from different slots: what a client sends is not what it accepts.
    DataChannelKey ours = client();
    DataChannelKey sibling = client();
    Bytes opened;
    EXPECT_EQ(sibling.open(sealed(ours, payloadOf(40)), opened), OpenFailure::authentication);
}

const CipherCase kCipherCases[] = {
    {Cipher::aes128gcm, ""},       {Cipher::aes256gcm, ""},         {Cipher::chacha20poly1305, ""},
    {Cipher::aes128cbc, "SHA1"},   {Cipher::aes256cbc, "SHA256"},   {Cipher::aes256cbc, "sha512"},
};

std::string caseName(const testing::TestParamInfo<std::tuple<CipherCase, bool>>& info) {
    const CipherCase& cipherCase = std::get<0>(info.param);
    std::string name = std::string(cipherName(cipherCase.cipher)) + cipherCase.digest +
                       (std::get<1>(info.param) ? "V2" : "V1");
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}

INSTANTIATE_TEST_SUITE_P(CiphersAndHeaders, DataChannelTest,
                         testing::Combine(testing::ValuesIn(kCipherCases), testing::Bool()), caseName);

// An AEAD packet computed here with plain EVP calls from the documented layout must equal
// what the key seals, byte for byte.
Bytes expectedAeadPacket(Cipher cipher, std::optional<std::uint32_t> peerId, std::uint32_t packetId,
                         const Bytes& payload) {
    const KeyMaterial material = testKeyMaterial();
    Bytes header;
    if (peerId) {
        header = {static_cast<std::uint8_t>(9 << 3), static_cast<std::uint8_t>(*peerId >> 16),
                  static_cast<std::uint8_t>(*peerId >> 8), static_cast<std::uint8_t>(*peerId)};
    } else {
        header = {static_cast<std::uint8_t>(6 << 3)};
    }
    const std::array<std::uint8_t, 4> id{static_cast<std::uint8_t>(packetId >> 24), static_cast<std::uint8_t>(packetId >> 16),
                                         static_cast<std::uint8_t>(packetId >> 8), static_cast<std::uint8_t>(packetId)};
    std::array<std::uint8_t, 12> nonce;  // packet id, then the first 8 bytes of the client-to-server HMAC key
    std::copy(id.begin(), id.end(), nonce.begin());
    std::copy(material.begin() + 64, material.begin() + 72, nonce.begin() + 4);
    // The V1 opcode byte is not authenticated; the V2 header is.
    Bytes additional(header.begin() + (peerId ? 0 : 1), header.end());
    additional.insert(additional.end(), id.begin(), id.end());

    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    EVP_CIPHER* evpCipher = EVP_CIPHER_fetch(nullptr, cipher == Cipher::aes256gcm ? "AES-256-GCM" : "ChaCha20-Poly1305",
                                             nullptr);
    Bytes cipherText(payload.size());
    Bytes tag(16);
    int length = 0;
    EXPECT_EQ(EVP_EncryptInit_ex2(context, evpCipher, material.data(), nonce.data(), nullptr), 1);
    EXPECT_EQ(EVP_EncryptUpdate(context, nullptr, &length, additional.data(), static_cast<int>(additional.size())), 1);
    EXPECT_EQ(EVP_EncryptUpdate(context, cipherText.data(), &length, payload.data(), static_cast<int>(payload.size())), 1);
    EXPECT_EQ(EVP_EncryptFinal_ex(context, cipherText.data() + length, &length), 1);
    EXPECT_EQ(EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_AEAD_GET_TAG, 16, tag.data()), 1);
    EVP_CIPHER_free(evpCipher);
    EVP_CIPHER_CTX_free(context);

    Bytes packet = header;
    packet.insert(packet.end(), id.begin(), id.end());
    packet.insert(packet.end(), tag.begin(), tag.end());
    packet.insert(packet.end(), cipherText.begin(), cipherText.end());
    return packet;
}

TEST(DataChannelLayout, AeadPacketMatchesAnIndependentComputation) {
    for (const Cipher cipher : {Cipher::aes256gcm, Cipher::chacha20poly1305}) {
        for (const auto peerId : {std::optional<std::uint32_t>{}, std::optional<std::uint32_t>{kPeerId}}) {
            DataChannelKey key = *DataChannelKey::create({cipher, "", 0, peerId}, testKeyMaterial());
            const Bytes payload = payloadOf(77);
            for (std::uint32_t packetId : {1u, 2u}) {
                Bytes packet;
                ASSERT_TRUE(key.seal(payload, packet));
                EXPECT_EQ(packet, expectedAeadPacket(cipher, peerId, packetId, payload))
                    << cipherName(cipher) << " peer id " << peerId.has_value() << " packet " << packetId;
            }
        }
    }
}

TEST(DataChannelLayout, CbcPacketIsHmacThenIvThenEncryptedIdAndPayload) {
    const KeyMaterial material = testKeyMaterial();
    DataChannelKey key = *DataChannelKey::create({Cipher::aes256cbc, "SHA256", 2, kPeerId}, material);
    const Bytes payload = payloadOf(33);
    Bytes packet;
    ASSERT_TRUE(key.seal(payload, packet));
    ASSERT_EQ(packet.size(), 4 + 32 + 16 + 48u);  // 4 + 33 bytes padded to three blocks
    const std::span<const std::uint8_t> hmac(packet.data() + 4, 32);
    const std::span<const std::uint8_t> ivAndCipherText(packet.data() + 36, packet.size() - 36);

    std::array<std::uint8_t, 64> expectedHmac;
    std::size_t hmacLength = 0;
    ASSERT_NE(EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, material.data() + 64, 32,
                        ivAndCipherText.data(), ivAndCipherText.size(), expectedHmac.data(), expectedHmac.size(),
                        &hmacLength),
              nullptr);
    EXPECT_TRUE(std::equal(hmac.begin(), hmac.end(), expectedHmac.begin(), expectedHmac.begin() + hmacLength));

    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    Bytes plain(48);
    int length = 0;
    int finalLength = 0;
    ASSERT_EQ(EVP_DecryptInit_ex2(context, EVP_aes_256_cbc(), material.data(), ivAndCipherText.data(), nullptr), 1);
    ASSERT_EQ(EVP_DecryptUpdate(context, plain.data(), &length, ivAndCipherText.data() + 16, 48), 1);
    ASSERT_EQ(EVP_DecryptFinal_ex(context, plain.data() + length, &finalLength), 1);
    EVP_CIPHER_CTX_free(context);
    plain.resize(length + finalLength);
    Bytes expected{0, 0, 0, 1};
    expected.insert(expected.end(), payload.begin(), payload.end());
    EXPECT_EQ(plain, expected);
}

TEST(DataChannelKeyCreation, RefusesParametersOutOfRange) {
    const KeyMaterial material = testKeyMaterial();
    const DataKeyParams refused[] = {
        {Cipher::aes256gcm, "", 8, std::nullopt},
        {Cipher::aes256gcm, "", 0, 0x1000000},
        {Cipher::aes256cbc, "", 0, std::nullopt},
        {Cipher::aes256cbc, "none", 0, std::nullopt},
        {Cipher::aes256cbc, "SHAKE256", 0, std::nullopt},
    };
    for (const DataKeyParams& params : refused) {
        EXPECT_FALSE(DataChannelKey::create(params, material).has_value()) << params.authDigest;
    }
    EXPECT_TRUE(DataChannelKey::create({Cipher::aes256gcm, "", 7, 0xFFFFFF}, material).has_value());
}

TEST(DataCipherNames, ParseAnyCaseAndPrintCanonically) {
    const std::pair<std::string_view, std::optional<Cipher>> cases[] = {
        {"AES-256-GCM", Cipher::aes256gcm},        {"aes-128-gcm", Cipher::aes128gcm},
        {"ChaCha20-Poly1305", Cipher::chacha20poly1305}, {"aes-256-cbc", Cipher::aes256cbc},
        {"AES-128-CBC", Cipher::aes128cbc},        {"BF-CBC", std::nullopt},
        {"AES-256-GCM ", std::nullopt},            {"", std::nullopt},
    };
    for (const auto& [name, cipher] : cases) {
        EXPECT_EQ(cipherFromName(name), cipher) << name;
    }
    for (const Cipher cipher : {Cipher::aes128gcm, Cipher::aes256gcm, Cipher::chacha20poly1305, Cipher::aes128cbc,
                                Cipher::aes256cbc}) {
        EXPECT_EQ(cipherFromName(cipherName(cipher)), cipher);
    }
    EXPECT_EQ(cipherName(Cipher::chacha20poly1305), "CHACHA20-POLY1305");
}

TEST(ReplayWindowTest, AcceptsEachIdOnceWithinTheWindow) {
    ReplayWindow window;
    const std::pair<std::uint32_t, bool> steps[] = {
        {0, false},  {1, true},   {1, false},  {3, true},   {2, true},   {2, false},
        {100, true}, {37, true},  {36, false}, {99, true},  {37, false}, {300, true},
        {299, true}, {237, true}, {236, false}, {0xFFFFFFFF, true}, {0xFFFFFFC0, true}, {0xFFFFFFBF, false},
    };
    for (const auto& [id, accepted] : steps) {
        EXPECT_EQ(window.accept(id), accepted) << id;
    }
}

}  // namespace
}  // namespace ovpn::data
