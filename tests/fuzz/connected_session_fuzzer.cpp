// Drives the client's session past CONNECTED. For each input a server of the fuzzer's own
// (tests/fuzz/SessionServer.h) completes the handshake, the fixed key message and the options
// that the input's first byte picks from a small table (ciphers, key derivations, compression
// framings, keepalive). The rest of the input is a run of parts, each behind a two-byte length,
// whose first byte chooses what happens next and whose other bytes are its argument:
//   data       a data packet with the argument as its payload, sealed with one of the server's
//              keys (argument byte 0 picks which; its top bit sends the packet twice)
//   text       a TLS record of control messages on the server's newest key
//   ciphertext the argument in the server's control stream on its newest key, in place of TLS
//   soft reset the server renegotiates
//   hard reset the server forgets the session and starts a new one
//   time       the clock moves on by the 16-bit count of tenths of a second in argument bytes
//              1-2, waking the session as its driver would; argument byte 0's lowest bit cuts
//              the path both ways meanwhile
//   tunnel     a packet from the tunnel, which must reach the server as it was sent
//   datagram   the argument as a datagram from the server: a control packet in its cleartext
//              layout goes under the server's protection (its acks for the client's session),
//              anything else goes as it is
//   stop       the client says goodbye, and the input ends
// After every action the two sides exchange datagrams until both are quiet. The clock is the
// fuzzer's; the library draws its session ids and key material from OpenSSL's generator, which
// has no seam, so those bytes differ from run to run while every decision stays the input's.
#include <chrono>

#include "tests/fuzz/SessionServer.h"

namespace {

using namespace ovpn;
using namespace std::chrono_literals;

struct Server {
    fuzzing::ServerOptions options;
    std::chrono::seconds renegotiateAfter;
    std::uint64_t renegotiatePackets;
};

const Server kServers[] = {
    {{"PUSH_REPLY,route-gateway 10.8.0.1,topology subnet,ping 10,ping-restart 60,ifconfig 10.8.0.2 255.255.255.0,"
      "peer-id 7,cipher AES-256-GCM,protocol-flags cc-exit tls-ekm,auth-token T0",
      data::Cipher::aes256gcm, "SHA1", 7, true, data::CompressionFraming::none, 10s},
     120s, 0},
    {{"PUSH_REPLY,topology subnet,ping 5,ping-restart 30,ifconfig 10.8.0.2 255.255.255.0,cipher AES-128-GCM,"
      "compress stub-v2",
      data::Cipher::aes128gcm, "SHA1", std::nullopt, false, data::CompressionFraming::compressV2, 5s},
     300s, 0},
    {{"PUSH_REPLY,topology subnet,ifconfig 10.8.0.2 255.255.255.0,peer-id 1,cipher CHACHA20-POLY1305,"
      "key-derivation tls-ekm,comp-lzo no",
      data::Cipher::chacha20poly1305, "SHA1", 1, true, data::CompressionFraming::compLzo, 0s},
     3600s, 48},
    {{"PUSH_REPLY,topology subnet,ping 10,ping-restart 40,ifconfig 10.8.0.2 255.255.255.0,peer-id 3,"
      "cipher AES-256-CBC,auth SHA256,compress,protocol-flags cc-exit",
      data::Cipher::aes256cbc, "SHA256", 3, false, data::CompressionFraming::compressV1, 10s},
     90s, 0},
};

enum class Action : std::uint8_t { data, text, softReset, hardReset, time, tunnel, datagram, stop, ciphertext, count };

// Far more rounds than any exchange takes; two sides that keep talking are cut off here.
constexpr int kMaxRounds = 64;
// What one input may spend: key negotiations (each a TLS handshake, some tens of milliseconds
// under the sanitizers) and time on the session's clock (woken every second). Past either, the
// input ends, so that no input comes near the fuzz run's timeout.
constexpr int kMaxNegotiations = 16;
constexpr auto kMaxSessionTime = 4h;

class Session {
public:
    explicit Session(const Server& server) : channel_(config(server), link_), server_(server.options) {}

    bool connect() {
        channel_.start(now_);
        exchange();
        return channel_.connected() && !channel_.end();
    }

    // False once the session has ended.
    bool act(Action action, std::span<const std::uint8_t> argument) {
        switch (action) {
            case Action::data: {
                fuzzing::Bytes packet;
                const std::uint8_t choice = argument.empty() ? 0 : argument[0];
                if (server_.sealData(choice & 0x7f, argument.subspan(std::min<std::size_t>(1, argument.size())), packet)) {
                    channel_.receive(packet, now_);
                    if (choice & 0x80) channel_.receive(packet, now_);
                }
                break;
            }
            case Action::text: server_.writeText(argument, now_); break;
            case Action::ciphertext: server_.sendCiphertext(argument, now_); break;
            case Action::softReset: server_.renegotiate(now_); break;
            case Action::hardReset: server_.restart(now_); break;
            case Action::time: wait(argument); break;
            case Action::tunnel: sendTunnelPacket(argument); break;
            case Action::datagram: receiveDatagram(argument); break;
            case Action::stop:
                channel_.notifyExit(now_);
                exchange();
                return false;
            case Action::count: break;
        }
        exchange();
        return !channel_.end() && !spent();
    }

private:
    static session::ChannelConfig config(const Server& server) {
        session::ChannelConfig config = fuzzing::clientConfig();
        config.settings.renegotiateAfter = server.renegotiateAfter;
        config.settings.renegotiatePackets = server.renegotiatePackets;
        return config;
    }

    void exchange() {
        for (int round = 0; round < kMaxRounds; ++round) {
            const auto toServer = std::exchange(link_.sent, {});
            if (!pathCut_) {
                for (const auto& datagram : toServer) server_.receive(datagram, now_);
            }
            const auto toClient = server_.take();
            if (!pathCut_) {
                for (const auto& datagram : toClient) channel_.receive(datagram, now_);
            }
            if (toServer.empty() && toClient.empty()) return;
        }
    }

    void wait(std::span<const std::uint8_t> argument) {
        const auto byte = [&](std::size_t at) { return at < argument.size() ? argument[at] : std::uint8_t{0}; };
        const auto until = std::min(now_ + std::chrono::milliseconds(100) * ((byte(1) << 8) | byte(2)), kStart + kMaxSessionTime);
        pathCut_ = byte(0) & 1;
        while (now_ < until && !channel_.end() && !spent()) {
            now_ = std::min(until, channel_.nextWake(now_));
            server_.tick(now_);
            channel_.tick(now_);
            // A driver sleeps until the session's next wake: one already past would spin it.
            if (!channel_.end() && channel_.nextWake(now_) <= now_) __builtin_trap();
            exchange();
        }
        pathCut_ = false;
    }

    void receiveDatagram(std::span<const std::uint8_t> datagram) {
        static wire::ControlChannelCodec reader = wire::ControlChannelCodec::plain();
        auto read = reader.unwrap(datagram);
        if (auto* packet = std::get_if<wire::ControlPacket>(&read)) {
            channel_.receive(server_.wrap(std::move(*packet), now_), now_);
        } else {
            channel_.receive(datagram, now_);
        }
    }

    // What the tunnel hands the session goes out at once, and the server reads it back intact.
    void sendTunnelPacket(std::span<const std::uint8_t> packet) {
        const std::size_t before = link_.sent.size();
        channel_.sendTunnelPacket(packet, now_);
        if (link_.sent.size() == before) return;  // no data key yet, or more than a packet carries
        const auto opened = server_.openData(link_.sent.back());
        if (link_.sent.size() != before + 1 || !opened || !std::ranges::equal(*opened, packet)) __builtin_trap();
        link_.sent.pop_back();
    }

    bool spent() const { return server_.negotiations() > kMaxNegotiations || now_ >= kStart + kMaxSessionTime; }

    static constexpr session::Clock::time_point kStart = session::Clock::time_point{} + 1h;

    fuzzing::ServerLink link_;
    session::Channel channel_;
    fuzzing::SessionServer server_;
    session::Clock::time_point now_ = kStart;
    bool pathCut_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    Session session(kServers[data[0] % std::size(kServers)]);
    if (!session.connect()) __builtin_trap();  // every input needs a connected session
    for (const auto part : fuzzing::lengthPrefixedParts({data + 1, size - 1})) {
        if (part.empty()) continue;
        const auto action = static_cast<Action>(part[0] % static_cast<std::uint8_t>(Action::count));
        if (!session.act(action, part.subspan(1))) break;
    }
    return 0;
}
