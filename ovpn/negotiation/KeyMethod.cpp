/*
 * Builds the client's key method 2 message and parses the server's, both in the same framing: a
 * five-byte header, fixed-size random material, then texts with a 16-bit big-endian length that
 * counts a closing NUL. appendText and appendEmpty write those texts, and Reader consumes the
 * server's bytes front to back, shrinking its span after each successful read.
 */
#include "ovpn/negotiation/KeyMethod.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <string_view>

#include <openssl/rand.h>

namespace ovpn::negotiation {
namespace {

constexpr std::uint8_t kKeyMethod = 2;
constexpr std::size_t kHeaderSize = 5;  // four zero bytes and the method byte

void fillRandom(std::span<std::uint8_t> bytes) {
    // RAND_bytes only fails when the generator cannot be seeded; nothing sensible can run then.
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) std::abort();
}

bool appendText(std::vector<std::uint8_t>& out, std::string_view text) {
    // The size limit keeps text.size() + 1 within 16 bits: a 65534-byte text gives length 65535,
    // the largest value that fits.
    if (text.find('\0') != std::string_view::npos || text.size() >= std::numeric_limits<std::uint16_t>::max()) {
        return false;
    }
    const std::size_t length = text.size() + 1;
    // Example: a 5-byte text has length 6, written as the bytes 0x00 0x06.
    out.push_back(static_cast<std::uint8_t>(length >> 8));
    out.push_back(static_cast<std::uint8_t>(length & 0xFF));
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0);
    return true;
}

void appendEmpty(std::vector<std::uint8_t>& out) {
    out.push_back(0);
    out.push_back(0);
}

// Reads the byte span front to back; every read says whether the bytes were there.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    bool atEnd() const { return bytes_.empty(); }
    std::size_t remaining() const { return bytes_.size(); }

    template <std::size_t N>
    bool read(std::array<std::uint8_t, N>& into) {
        if (bytes_.size() < N) return false;
        std::copy_n(bytes_.begin(), N, into.begin());
        bytes_ = bytes_.subspan(N);
        return true;
    }

    // A length-prefixed text; nothing when it runs past the end or lacks its closing NUL.
    std::optional<std::string> text() {
        if (bytes_.size() < 2) return std::nullopt;
        const std::size_t length = (std::size_t{bytes_[0]} << 8) | bytes_[1];
        bytes_ = bytes_.subspan(2);
        if (length == 0) return std::string();
        // A non-zero length must fit in the bytes left and end on a NUL; an earlier NUL inside
        // cuts the returned string there, while the whole length is still consumed.
        if (bytes_.size() < length || bytes_[length - 1] != 0) return std::nullopt;
        const auto* begin = reinterpret_cast<const char*>(bytes_.data());
        std::string value(begin, std::find(begin, begin + length - 1, '\0'));
        bytes_ = bytes_.subspan(length);
        return value;
    }

private:
    std::span<const std::uint8_t> bytes_;
};

}  // namespace

ClientKeySource ClientKeySource::generate() {
    ClientKeySource source;
    fillRandom(source.preMaster);
    fillRandom(source.random1);
    fillRandom(source.random2);
    return source;
}

std::vector<std::uint8_t> encodeClientKeyMessage(const ClientKeyMessage& message) {
    const auto& source = message.keySource;
    std::vector<std::uint8_t> out(kHeaderSize - 1, 0);
    out.push_back(kKeyMethod);
    out.insert(out.end(), source.preMaster.begin(), source.preMaster.end());
    out.insert(out.end(), source.random1.begin(), source.random1.end());
    out.insert(out.end(), source.random2.begin(), source.random2.end());
    bool fits = appendText(out, message.optionsString);
    // Credentials are written only when both are present; otherwise two zero lengths keep the peer
    // info at the position the server expects.
    if (message.username && message.password) {
        fits = fits && appendText(out, *message.username) && appendText(out, *message.password);
    } else {
        appendEmpty(out);
        appendEmpty(out);
    }
    fits = fits && appendText(out, message.peerInfo);
    if (!fits) {
        // The && chain skips appends after the first text that fails, but the texts before it are
        // already in out.
        std::fill(out.begin(), out.end(), 0);  // it may already hold the user name or password
        return {};
    }
    return out;
}

std::variant<ServerKeyMessage, std::string> parseServerKeyMessage(std::span<const std::uint8_t> bytes) {
    // Five bytes is the minimum here; a message that is exactly the header still fails below, at
    // the random material.
    if (bytes.size() < kHeaderSize) return std::string("key message is too short");
    if (bytes[0] != 0 || bytes[1] != 0 || bytes[2] != 0 || bytes[3] != 0) {
        return std::string("key message does not start with four zero bytes");
    }
    if (bytes[4] != kKeyMethod) return std::string("key message uses a key method other than 2");
    Reader reader(bytes.subspan(kHeaderSize));
    ServerKeyMessage message;
    if (!reader.read(message.keySource.random1) || !reader.read(message.keySource.random2)) {
        return std::string("key message ends inside its random material");
    }
    auto options = reader.text();
    if (!options) return std::string("key message has a malformed options string");
    message.optionsString = std::move(*options);
    // What follows is optional: servers before peer info ended here.
    for (int field = 0; field < 3 && !reader.atEnd(); ++field) {
        auto text = reader.text();
        if (!text) return std::string("key message has a malformed text after its options string");
        if (field == 2) message.peerInfo = std::move(*text);
    }
    // Counts the bytes consumed from the start, header included. Example: 5 header bytes + 64
    // random bytes + an options text of length 10 (12 bytes with its prefix), and nothing more,
    // gives 81.
    message.length = bytes.size() - reader.remaining();
    return message;
}

}  // namespace ovpn::negotiation
