// What the data channel adds to the cipher itself: sealing, and sealing then opening, 1400-byte
// packets, beside plain EVP AEAD encryption and decryption of the same buffers with contexts
// that are keyed once and reused (the least any implementation has to do).
#include <benchmark/benchmark.h>

#include <openssl/evp.h>

#include <vector>

#include "ovpn/data/DataChannel.h"
#include "ovpn/tests/DataTestKeys.h"

namespace ovpn::data {
namespace {

// Every benchmark seals or encrypts a payload of this many bytes, and SetBytesProcessed counts
// only these bytes per iteration, so throughput compares payloads and leaves out the added header
// or tag.
constexpr std::size_t kPacketSize = 1400;

// The one argument is a Cipher value that ciphers() registered as an int, so this cast only
// reverses that registration.
Cipher cipherOf(const benchmark::State& state) { return static_cast<Cipher>(state.range(0)); }

// Times one seal per iteration into a reused output vector, so after the first pass its capacity
// is already in place and the loop measures sealing rather than allocation.
void Seal(benchmark::State& state) {
    // Dereferencing the result of create assumes both registered ciphers accept these parameters.
    // The same parameters and test material serve every data-channel benchmark here.
    DataChannelKey key = *DataChannelKey::create({cipherOf(state), "", 0, 7}, testKeyMaterial());
    const std::vector<std::uint8_t> payload(kPacketSize, 0x45);
    std::vector<std::uint8_t> packet;
    for (auto _ : state) {
        key.seal(payload, packet);
        benchmark::DoNotOptimize(packet.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPacketSize));
}

// Client and server keys come from the same material, the server's through serverView, so each
// packet the client seals is one the server can open.
void SealAndOpen(benchmark::State& state) {
    DataChannelKey client = *DataChannelKey::create({cipherOf(state), "", 0, 7}, testKeyMaterial());
    DataChannelKey server = *DataChannelKey::create({cipherOf(state), "", 0, 7}, serverView(testKeyMaterial()));
    const std::vector<std::uint8_t> payload(kPacketSize, 0x45);
    std::vector<std::uint8_t> packet;
    std::vector<std::uint8_t> opened;
    for (auto _ : state) {
        client.seal(payload, packet);
        // A nonzero result from open means the packet was refused. The run is marked as an error
        // and the loop left, since later timings would not cover a full round trip.
        if (server.open(packet, opened)) {
            state.SkipWithError("a sealed packet did not open");
            break;
        }
        benchmark::DoNotOptimize(opened.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPacketSize));
}

// Plain OpenSSL contexts keyed once with the test material, as the baseline. Only the nonce is set
// per packet.
struct EvpContexts {
    EVP_CIPHER_CTX* encrypt = EVP_CIPHER_CTX_new();
    EVP_CIPHER_CTX* decrypt = EVP_CIPHER_CTX_new();
    explicit EvpContexts(Cipher cipher) {
        // The cipher is fetched by the name that openSslCipherName gives for the Cipher value,
        // then freed right after both contexts are initialised with it.
        EVP_CIPHER* evp = EVP_CIPHER_fetch(nullptr, openSslCipherName(cipher), nullptr);
        const KeyMaterial material = testKeyMaterial();
        EVP_EncryptInit_ex2(encrypt, evp, material.data(), nullptr, nullptr);
        EVP_DecryptInit_ex2(decrypt, evp, material.data(), nullptr, nullptr);
        EVP_CIPHER_free(evp);
    }
    ~EvpContexts() {
        EVP_CIPHER_CTX_free(encrypt);
        EVP_CIPHER_CTX_free(decrypt);
    }
};

// The baseline's packet: 8 bytes of additional data, 16 of tag, the ciphertext.
void evpEncrypt(EVP_CIPHER_CTX* context, const std::uint8_t* nonce, const std::vector<std::uint8_t>& payload,
                std::vector<std::uint8_t>& out) {
    // For 1400 payload bytes the packet is 8 + 16 + 1400 = 1424 bytes: additional data at 0, tag
    // at 8, ciphertext from 24.
    out.resize(8 + 16 + payload.size());
    int length = 0;
    // Null cipher and key keep those from the constructor, so only the nonce is set here.
    EVP_EncryptInit_ex2(context, nullptr, nullptr, nonce, nullptr);
    // A null output makes this update take the first 8 bytes as additional data instead of
    // encrypting them.
    EVP_EncryptUpdate(context, nullptr, &length, out.data(), 8);
    EVP_EncryptUpdate(context, out.data() + 24, &length, payload.data(), static_cast<int>(payload.size()));
    EVP_EncryptFinal_ex(context, out.data() + 24 + length, &length);
    // The tag is read only after the final call and is written into the gap at offset 8.
    EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_AEAD_GET_TAG, 16, out.data() + 8);
}

bool evpDecrypt(EVP_CIPHER_CTX* context, const std::uint8_t* nonce, std::vector<std::uint8_t>& packet,
                std::vector<std::uint8_t>& out) {
    // The opened payload is the packet less its 24 bytes of additional data and tag.
    out.resize(packet.size() - 24);
    int length = 0;
    // The expected tag is set before the final call, where a mismatch fails. The chain stops at
    // the first step that does not return 1.
    return EVP_DecryptInit_ex2(context, nullptr, nullptr, nonce, nullptr) == 1 &&
           EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_AEAD_SET_TAG, 16, packet.data() + 8) == 1 &&
           EVP_DecryptUpdate(context, nullptr, &length, packet.data(), 8) == 1 &&
           EVP_DecryptUpdate(context, out.data(), &length, packet.data() + 24, static_cast<int>(out.size())) == 1 &&
           EVP_DecryptFinal_ex(context, out.data() + length, &length) == 1;
}

void EvpEncrypt(benchmark::State& state) {
    EvpContexts contexts(cipherOf(state));
    const std::vector<std::uint8_t> payload(kPacketSize, 0x45);
    // Only the first byte is 1; the same nonce serves both encryption and decryption in every
    // iteration.
    const std::array<std::uint8_t, 12> nonce{1};
    std::vector<std::uint8_t> packet;
    for (auto _ : state) {
        evpEncrypt(contexts.encrypt, nonce.data(), payload, packet);
        benchmark::DoNotOptimize(packet.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPacketSize));
}

void EvpEncryptAndDecrypt(benchmark::State& state) {
    EvpContexts contexts(cipherOf(state));
    const std::vector<std::uint8_t> payload(kPacketSize, 0x45);
    const std::array<std::uint8_t, 12> nonce{1};
    std::vector<std::uint8_t> packet;
    std::vector<std::uint8_t> opened;
    for (auto _ : state) {
        evpEncrypt(contexts.encrypt, nonce.data(), payload, packet);
        if (!evpDecrypt(contexts.decrypt, nonce.data(), packet, opened)) {
            state.SkipWithError("the baseline did not decrypt");
            break;
        }
        benchmark::DoNotOptimize(opened.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPacketSize));
}

// Runs each benchmark once per cipher and reports the enum value under the name "cipher".
void ciphers(benchmark::internal::Benchmark* benchmark) {
    benchmark->ArgName("cipher");
    benchmark->Arg(static_cast<int>(Cipher::aes256gcm));
    benchmark->Arg(static_cast<int>(Cipher::chacha20poly1305));
}

BENCHMARK(Seal)->Apply(ciphers);
BENCHMARK(EvpEncrypt)->Apply(ciphers);
BENCHMARK(SealAndOpen)->Apply(ciphers);
BENCHMARK(EvpEncryptAndDecrypt)->Apply(ciphers);

}  // namespace
}  // namespace ovpn::data
