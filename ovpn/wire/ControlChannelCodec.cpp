/*
 * Frames control packets into datagrams and back under one of three protections chosen by the
 * factory functions: plain, tls-auth (an HMAC tag beside a cleartext body) or tls-crypt (an HMAC
 * tag over the cleartext, then the body encrypted with AES-256-CTR using the tag's first 16 bytes
 * as IV). tls-crypt-v2 is tls-crypt plus a wrapped key appended to two opcodes. The factories fill
 * the send and receive key slots from a static key. wrap stamps each protected packet with a
 * replay id built from a per-codec counter and a time fixed at the first wrap, while unwrap
 * authenticates first and only then consults and updates the replay window.
 */
#include "ovpn/wire/ControlChannelCodec.h"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>

#include "ovpn/wire/ByteOrder.h"
#include "ovpn/wire/ControlCrypto.h"

namespace ovpn::wire {
namespace {

// Every datagram starts with one opcode byte and the sender's eight-byte session id.
constexpr std::size_t kOpcodeAndSession = 1 + 8;
constexpr std::size_t kReplayIdSize = 8;
constexpr std::size_t kTlsCryptTagSize = 32;
constexpr std::size_t kTlsCryptKeySize = 32;
constexpr std::size_t kTlsCryptIvSize = 16;
// The largest cleartext body any peer of ours may send: full acks, peer session id, packet id
// and the largest payload we accept. Anything longer is refused before any cryptography.
constexpr std::size_t kMaxBody = 1 + kMaxAcksPerPacket * 4 + 8 + 4 + kMaxControlPayload;
constexpr std::string_view kTlsCryptDigest = "SHA256";

// Example: if the first four bytes load as counter 5 and the last four as time T, the value is T *
// 2^32 + 5, so under one sender time each new counter compares higher.
std::uint64_t replayValue(std::span<const std::uint8_t, kReplayIdSize> id) {
    // The counter comes first on the wire but the time is the more significant half.
    return std::uint64_t{loadU32(id.last<4>())} << 32 | loadU32(id.first<4>());
}

// Joins byte ranges in order into one new buffer; it builds both the bytes a tag covers and the
// datagram itself.
std::vector<std::uint8_t> concatenated(std::initializer_list<std::span<const std::uint8_t>> parts) {
    std::vector<std::uint8_t> out;
    for (const auto part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

}  // namespace

ControlChannelCodec ControlChannelCodec::plain() { return ControlChannelCodec(Kind::plain); }

std::optional<ControlChannelCodec> ControlChannelCodec::tlsAuth(const StaticKeyBytes& key, std::string_view digest,
                                                                std::optional<int> keyDirection) {
    // Only 0 and 1 name a half of the key; any other given direction makes the factory fail.
    if (keyDirection && *keyDirection != 0 && *keyDirection != 1) return std::nullopt;
    ControlChannelCodec codec(Kind::tlsAuth);
    codec.digest_ = std::string(digest);
    codec.setSlots(key, keyDirection);
    // The HMAC key is as long as the digest, so the digest has to fit in a key slot; computing
    // one tag also refuses names OpenSSL knows but cannot use for an HMAC.
    const std::unique_ptr<EVP_MD, decltype(&EVP_MD_free)> md(EVP_MD_fetch(nullptr, codec.digest_.c_str(), nullptr),
                                                             &EVP_MD_free);
    if (!md) return std::nullopt;
    const int size = EVP_MD_get_size(md.get());
    // SHA512's 64 bytes still fit the 64-byte slot; a longer digest would need more key than the
    // slot holds.
    if (size <= 0 || static_cast<std::size_t>(size) > codec.send_.hmac.size()) return std::nullopt;
    codec.macSize_ = static_cast<std::size_t>(size);
    if (hmac(codec.digest_, std::span(codec.send_.hmac).first(codec.macSize_), {}).size() != codec.macSize_) {
        return std::nullopt;
    }
    return codec;
}

ControlChannelCodec ControlChannelCodec::tlsCrypt(const StaticKeyBytes& key, Side side) {
    ControlChannelCodec codec(Kind::tlsCrypt);
    codec.digest_ = std::string(kTlsCryptDigest);
    codec.macSize_ = kTlsCryptTagSize;
    // The server uses the key the normal way round (direction 0), the client inversely.
    codec.setSlots(key, side == Side::client ? 1 : 0);
    return codec;
}

ControlChannelCodec ControlChannelCodec::tlsCryptV2(const TlsCryptV2ClientKey& key) {
    // Kc is used exactly as a client tls-crypt key; only the kept WKc differs, which also makes
    // hardResetOpcode pick V3.
    ControlChannelCodec codec = tlsCrypt(key.key, Side::client);
    codec.wrappedKey_ = key.wrappedKey;
    return codec;
}

void ControlChannelCodec::setSlots(const StaticKeyBytes& key, std::optional<int> sendSlot) {
    const auto slot = [&key](int index) {
        KeySlot s;
        // Each half is 128 bytes: slot 0 is bytes 0-127, slot 1 bytes 128-255, and within a slot
        // the cipher key precedes the HMAC key.
        const auto base = key.begin() + index * 128;
        std::copy_n(base, 64, s.cipher.begin());
        std::copy_n(base + 64, 64, s.hmac.begin());
        return s;
    };
    send_ = slot(sendSlot.value_or(0));
    // Without a direction both slots come from half 0; with direction d, sending uses half d and
    // receiving half 1 - d, so peers with opposite directions match. Example: direction 1 signs
    // with bytes 128-255 and checks with 0-127.
    receive_ = slot(sendSlot ? 1 - *sendSlot : 0);
}

Opcode ControlChannelCodec::hardResetOpcode() const {
    return wrappedKey_.empty() ? Opcode::controlHardResetClientV2 : Opcode::controlHardResetClientV3;
}

// tls-auth adds its tag (20 bytes for SHA1) plus the 8-byte replay id; tls-crypt adds 32 + 8 = 40
// bytes.
std::size_t ControlChannelCodec::overhead() const { return kind_ == Kind::plain ? 0 : macSize_ + kReplayIdSize; }

std::size_t ControlChannelCodec::headerSize() const { return kOpcodeAndSession + overhead(); }

std::array<std::uint8_t, 8> ControlChannelCodec::nextReplayId(std::uint32_t nowSeconds) {
    // Later calls ignore nowSeconds; the counter, starting at 1, is what makes each id new.
    if (!replayTime_) replayTime_ = nowSeconds;
    std::vector<std::uint8_t> bytes;
    appendU32(bytes, nextReplayCounter_++);
    appendU32(bytes, *replayTime_);
    std::array<std::uint8_t, 8> id{};
    std::copy_n(bytes.begin(), id.size(), id.begin());
    return id;
}

std::vector<std::uint8_t> ControlChannelCodec::wrap(const ControlPacket& packet, std::uint32_t nowSeconds) {
    const std::array<std::uint8_t, 1> opcode{opcodeByte(packet.opcode, packet.keyId)};
    std::vector<std::uint8_t> body;
    appendControlBody(body, packet);

    // Plain packets carry no replay id and no tag.
    if (kind_ == Kind::plain) return concatenated({opcode, packet.sessionId.bytes, body});

    // Every protected wrap consumes a replay id, even for an identical packet, so two wraps never
    // share one.
    const auto replayId = nextReplayId(nowSeconds);
    if (kind_ == Kind::tlsAuth) {
        // The tag covers replay id, opcode, session id and body in that order, though on the wire
        // the tag and replay id sit between session id and body; unwrap rebuilds the signed order.
        const auto tag = hmac(digest_, std::span(send_.hmac).first(macSize_),
                              concatenated({replayId, opcode, packet.sessionId.bytes, body}));
        // A tag of the wrong length means OpenSSL failed, and the empty datagram signals it.
        if (tag.size() != macSize_) return {};
        return concatenated({opcode, packet.sessionId.bytes, tag, replayId, body});
    }

    // tls-crypt signs the cleartext with the first 32 bytes of the HMAC slot, then uses the tag's
    // first 16 bytes as the counter-mode IV, so a receiver must decrypt before it can check the
    // tag.
    const auto tag = hmac(digest_, std::span(send_.hmac).first(kTlsCryptKeySize),
                          concatenated({opcode, packet.sessionId.bytes, replayId, body}));
    if (tag.size() != kTlsCryptTagSize) return {};
    const auto ciphertext = aes256Ctr(std::span(send_.cipher).first<kTlsCryptKeySize>(),
                                      std::span(tag).first<kTlsCryptIvSize>(), body);
    auto datagram = concatenated({opcode, packet.sessionId.bytes, replayId, tag, ciphertext});
    // WKc follows the ciphertext outside both tag and encryption; a codec without a wrapped key
    // appends nothing.
    if (packet.opcode == Opcode::controlHardResetClientV3 || packet.opcode == Opcode::controlWkcV1) {
        datagram.insert(datagram.end(), wrappedKey_.begin(), wrappedKey_.end());
    }
    return datagram;
}

std::variant<ControlPacket, UnwrapFailure> ControlChannelCodec::unwrap(std::span<const std::uint8_t> datagram) {
    const auto opcode = peekOpcode(datagram);
    // An empty datagram counts as truncated; a first byte naming no known opcode, or a data
    // opcode, is badOpcode.
    if (!opcode || !isControlOpcode(*opcode)) return datagram.empty() ? UnwrapFailure::truncated : UnwrapFailure::badOpcode;
    // headerSize already counts tag and replay id, so after this check the take calls below cannot
    // run short and are dereferenced untested.
    if (datagram.size() < headerSize()) return UnwrapFailure::truncated;
    // Example for tls-auth with SHA1: the header is 9 + 20 + 8 = 37 bytes, so anything above 37 +
    // 2093 = 2130 bytes is refused before any HMAC.
    if (datagram.size() > headerSize() + kMaxBody) return UnwrapFailure::oversized;

    ControlPacket packet;
    packet.opcode = *opcode;
    packet.keyId = peekKeyId(datagram);
    // The reader starts after the opcode byte, so the session id is the first field taken.
    ByteReader reader(datagram.subspan(1));
    reader.copyTo(packet.sessionId.bytes);
    const auto header = datagram.first(kOpcodeAndSession);

    std::vector<std::uint8_t> body;
    std::uint64_t replay = 0;
    switch (kind_) {
    case Kind::plain:
        body.assign(reader.rest().begin(), reader.rest().end());
        break;
    case Kind::tlsAuth: {
        const auto tag = *reader.take(macSize_);
        const auto replayId = reader.take(kReplayIdSize)->first<kReplayIdSize>();
        const auto expected = hmac(digest_, std::span(receive_.hmac).first(macSize_),
                                   concatenated({replayId, header, reader.rest()}));
        if (!constantTimeEqual(tag, expected)) return UnwrapFailure::authentication;
        replay = replayValue(replayId);
        body.assign(reader.rest().begin(), reader.rest().end());
        break;
    }
    case Kind::tlsCrypt: {
        const auto replayId = reader.take(kReplayIdSize)->first<kReplayIdSize>();
        const auto tag = *reader.take(kTlsCryptTagSize);
        // The received tag doubles as the IV, so decryption comes first; a tampered packet
        // decrypts to garbage and then fails the tag check.
        body = aes256Ctr(std::span(receive_.cipher).first<kTlsCryptKeySize>(), tag.first<kTlsCryptIvSize>(),
                         reader.rest());
        const auto expected =
            hmac(digest_, std::span(receive_.hmac).first(kTlsCryptKeySize), concatenated({header, replayId, body}));
        if (!constantTimeEqual(tag, expected)) return UnwrapFailure::authentication;
        replay = replayValue(replayId);
        break;
    }
    }

    // Freshness is tested only after the tag matched, and recorded only once fresh, so
    // unauthenticated datagrams cannot move the window.
    if (kind_ != Kind::plain) {
        if (!replayWindow_.isFresh(replay)) return UnwrapFailure::replay;
        replayWindow_.record(replay);
    }
    // An authenticated body that fails to parse still leaves its replay id recorded.
    if (const auto failure = readControlBody(body, packet)) return *failure;
    return packet;
}

}  // namespace ovpn::wire
