// Feeds the client's key exchange and control messages what a server may send inside TLS. For
// each input a server side of the fuzzer's own answers the client's hard reset, acks what it
// receives and completes a real TLS handshake with the fixture server certificate (under the
// fixed tls-crypt key, so that nothing stops at authentication); then it sends the input, a run
// of parts each behind a two-byte length, as one TLS record per part. The client reads the first
// record as the server's key method message and the later ones as text messages (PUSH_REPLY,
// AUTH_FAILED, ...), a second apart, answering as it would a real server.
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <chrono>
#include <optional>
#include <utility>

#include "tests/fuzz/ChannelFuzzing.h"

namespace {

using namespace ovpn;
using namespace std::chrono_literals;

constexpr std::uint32_t kServerClock = 1'700'000'000;
// TLS records are cut into control packets of at most this much, as servers do.
constexpr std::size_t kFragment = 1200;
// Far more rounds than a handshake takes; a client that keeps talking is cut off here.
constexpr int kMaxRounds = 64;

// The server's half of the control channel, as much as the client needs to reach its key
// exchange: it answers the hard reset, acks every message, and sends its TLS records in order
// without ever losing one.
class ServerSide {
public:
    ServerSide(session::Channel& channel, fuzzing::ServerLink& link) : channel_(channel), link_(link) {
        SSL_set_bio(ssl_.get(), incoming_, outgoing_);
        SSL_set_accept_state(ssl_.get());
    }

    // Takes what the client sent and answers it, until neither side has more to say.
    void exchange(session::Clock::time_point now) {
        for (int round = 0; round < kMaxRounds; ++round) {
            const auto received = std::exchange(link_.sent, {});
            for (const auto& datagram : received) take(datagram, now);
            runTls();
            const bool answered = sendRecords(now);
            if (!answered && !acks_.empty()) send(wire::Opcode::ackV1, {}, now);
            if (received.empty() && !answered) return;
        }
    }

    bool handshakeDone() const { return SSL_is_init_finished(ssl_.get()) == 1; }

    void write(std::span<const std::uint8_t> plaintext) {
        std::size_t written = 0;
        if (!plaintext.empty()) SSL_write_ex(ssl_.get(), plaintext.data(), plaintext.size(), &written);
    }

private:
    void take(std::span<const std::uint8_t> datagram, session::Clock::time_point now) {
        auto unwrapped = codec_.unwrap(datagram);
        const auto* packet = std::get_if<wire::ControlPacket>(&unwrapped);
        if (!packet) return;
        client_ = packet->sessionId;
        if (!packet->packetId) return;
        acks_.push_back(*packet->packetId);
        if (packet->opcode == wire::Opcode::controlHardResetClientV2) {
            send(wire::Opcode::controlHardResetServerV2, {}, now);
        } else if (packet->opcode == wire::Opcode::controlV1) {
            BIO_write(incoming_, packet->payload.data(), static_cast<int>(packet->payload.size()));
        }
    }

    // Moves the handshake on, and reads (and drops) what the client says inside TLS.
    void runTls() {
        if (!handshakeDone() && SSL_do_handshake(ssl_.get()) != 1) return ERR_clear_error();
        char buffer[4096];
        std::size_t read = 0;
        while (SSL_read_ex(ssl_.get(), buffer, sizeof buffer, &read) == 1) {
        }
        ERR_clear_error();
    }

    bool sendRecords(session::Clock::time_point now) {
        std::vector<std::uint8_t> records(BIO_ctrl_pending(outgoing_));
        if (records.empty()) return false;
        BIO_read(outgoing_, records.data(), static_cast<int>(records.size()));
        for (std::size_t offset = 0; offset < records.size(); offset += kFragment) {
            const std::size_t length = std::min(kFragment, records.size() - offset);
            send(wire::Opcode::controlV1, {records.begin() + offset, records.begin() + offset + length}, now);
        }
        return true;
    }

    void send(wire::Opcode opcode, std::vector<std::uint8_t> payload, session::Clock::time_point now) {
        wire::ControlPacket packet{.opcode = opcode, .sessionId = session_, .payload = std::move(payload)};
        const std::size_t acked = std::min(acks_.size(), wire::kMaxAcksPerPacket);
        packet.acks.assign(acks_.begin(), acks_.begin() + static_cast<std::ptrdiff_t>(acked));
        acks_.erase(acks_.begin(), acks_.begin() + static_cast<std::ptrdiff_t>(acked));
        if (!packet.acks.empty()) packet.remoteSessionId = client_;
        if (opcode != wire::Opcode::ackV1) packet.packetId = nextPacketId_++;
        channel_.receive(codec_.wrap(packet, kServerClock), now);
    }

    session::Channel& channel_;
    fuzzing::ServerLink& link_;
    wire::ControlChannelCodec codec_ = wire::ControlChannelCodec::tlsCrypt(fuzzing::testKey(), wire::Side::server);
    wire::SessionId session_{{0x5e, 0x72, 0x76, 0x65, 0x72, 0x00, 0x00, 0x01}};
    std::optional<wire::SessionId> client_;
    std::vector<std::uint32_t> acks_;
    std::uint32_t nextPacketId_ = 0;
    tls::SslPointer ssl_{SSL_new(fuzzing::serverContext())};
    BIO* incoming_ = BIO_new(BIO_s_mem());  // owned by ssl_
    BIO* outgoing_ = BIO_new(BIO_s_mem());  // owned by ssl_
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzing::ServerLink link;
    session::Channel channel(fuzzing::clientConfig(), link);
    ServerSide server(channel, link);
    auto now = session::Clock::time_point{} + 1h;
    channel.start(now);
    server.exchange(now);
    if (!server.handshakeDone() || channel.end()) __builtin_trap();  // every input needs the handshake

    for (const auto part : fuzzing::lengthPrefixedParts({data, size})) {
        server.write(part);
        server.exchange(now);
        now += 1s;
        channel.tick(now);
        server.exchange(now);
        if (channel.end()) break;
    }
    return 0;
}
