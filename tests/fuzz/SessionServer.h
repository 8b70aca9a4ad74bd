// The server's half of a whole session, for the fuzz target that drives a connected session: a
// TLS session of its own over memory buffers per key id, reliable delivery with retransmission,
// a fixed key message and fixed options, renegotiations it starts and ones the client starts, a
// restart of the session under a new session id, and data keys derived as its options say, so
// that it seals data packets the client opens and opens the ones the client sends. Everything
// belongs to libFuzzer's one thread; the fuzz target moves the clock.
#pragma once

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ovpn/data/CompressionFraming.h"
#include "ovpn/data/DataChannel.h"
#include "ovpn/data/Keepalive.h"
#include "ovpn/negotiation/KeyExpansion.h"
#include "ovpn/tests/DataTestKeys.h"
#include "tests/fuzz/ChannelFuzzing.h"

namespace ovpn::fuzzing {

using Bytes = std::vector<std::uint8_t>;

// What the server pushes (without the closing NUL) and the data channel that follows from it.
struct ServerOptions {
    const char* pushReply;
    data::Cipher cipher;
    const char* authDigest;
    std::optional<std::uint32_t> peerId;
    bool tlsEkm;
    data::CompressionFraming framing;
    std::chrono::seconds ping;
};

class SessionServer {
public:
    explicit SessionServer(const ServerOptions& options) : options_(options) {}

    // A datagram from the client.
    void receive(std::span<const std::uint8_t> datagram, session::Clock::time_point now) {
        if (datagram.empty()) return;
        if (const std::uint8_t opcode = datagram[0] >> 3;
            opcode == static_cast<std::uint8_t>(wire::Opcode::dataV1) || opcode == static_cast<std::uint8_t>(wire::Opcode::dataV2)) {
            (void)openData(datagram);  // keepalives and exit notices: opened as a server would, then dropped
            return;
        }
        auto unwrapped = codec_.unwrap(datagram);
        auto* packet = std::get_if<wire::ControlPacket>(&unwrapped);
        if (!packet) return;
        if (packet->opcode == wire::Opcode::controlHardResetClientV2 && (awaitingClient_ || packet->sessionId != client_)) {
            // A client that starts over gets a session of its own, unless it answers the
            // reset this server sent when it restarted.
            if (!awaitingClient_) startSession(wire::Opcode::controlHardResetServerV2, now);
            client_ = packet->sessionId;
            awaitingClient_ = false;
        }
        if (awaitingClient_ || packet->sessionId != client_) return;
        if (!packet->acks.empty() && packet->remoteSessionId != id_) return;  // for a session this server left
        if (packet->opcode == wire::Opcode::controlSoftResetV1 && packet->keyId != current_) {
            open(packet->keyId, wire::Opcode::controlSoftResetV1, now);  // the client renegotiates
        }
        const auto found = keys_.find(packet->keyId);
        if (found == keys_.end()) return;
        Key& key = *found->second;
        for (const std::uint32_t id : packet->acks) key.sender.acknowledge(id);
        if (packet->packetId) key.receiver.receive({*packet->packetId, packet->opcode, std::move(packet->payload)});
        while (auto message = key.receiver.takeNext()) {
            if (message->opcode == wire::Opcode::controlV1) {
                BIO_write(key.incoming, message->payload.data(), static_cast<int>(message->payload.size()));
            }
        }
        advance(packet->keyId, key, now);
    }

    // Repeats what the client has not acknowledged in time, and keeps the data channel alive.
    void tick(session::Clock::time_point now) {
        for (auto& [keyId, key] : keys_) flush(keyId, *key, now);
        if (options_.ping.count() > 0 && now - lastDataSent_ >= options_.ping) {
            std::vector<std::uint8_t> framed;
            data::frameOutgoing(options_.framing, data::kPingMessage, framed);
            sendData(0, framed, now);
        }
    }

    // A renegotiation of the server's own, on the next key id.
    void renegotiate(session::Clock::time_point now) {
        if (client_ && !awaitingClient_) open(current_ >= 7 ? 1 : current_ + 1, wire::Opcode::controlSoftResetV1, now);
    }

    // The server forgets the session, as after a renegotiation that missed its window: a hard
    // reset of a new session on key id 0, which only a client's hard reset answers. Its data
    // keys stay until new ones replace them.
    void restart(session::Clock::time_point now) {
        startSession(wire::Opcode::controlHardResetServerV2, now);
        awaitingClient_ = true;
    }

    // One TLS record on the newest key whose handshake is done.
    void writeText(std::span<const std::uint8_t> text, session::Clock::time_point now) {
        const auto found = keys_.find(current_);
        if (found == keys_.end() || !SSL_is_init_finished(found->second->ssl.get()) || text.empty()) return;
        write(*found->second, {reinterpret_cast<const char*>(text.data()), text.size()});
        advance(current_, *found->second, now);
    }

    // The bytes as a control message on the newest key, where its TLS output would go.
    void sendCiphertext(std::span<const std::uint8_t> bytes, session::Clock::time_point now) {
        const auto found = keys_.find(current_);
        if (found == keys_.end() || awaitingClient_) return;
        found->second->waiting.emplace_back(bytes.begin(), bytes.end());
        flush(current_, *found->second, now);
    }

    // A data packet with the payload as it is (compression framing included), sealed with one of
    // the server's data keys, newest first; false when it has none or the payload cannot go.
    bool sealData(std::size_t choice, std::span<const std::uint8_t> payload, Bytes& packet) {
        if (dataKeys_.empty()) return false;
        return dataKeys_[choice % dataKeys_.size()].second.seal(payload, packet);
    }

    // What a data packet of the client holds once unframed; nullopt when no key of the server
    // opens it.
    std::optional<Bytes> openData(std::span<const std::uint8_t> packet) {
        for (auto& [keyId, key] : dataKeys_) {
            Bytes opened, unframed;
            if (keyId != (packet[0] & 0x07) || key.open(packet, opened) ||
                data::unframeIncoming(options_.framing, opened, unframed)) {
                continue;
            }
            return unframed;
        }
        return std::nullopt;
    }

    // A control packet of any content under the server's protection, its acks (if any) for the
    // client's session.
    Bytes wrap(wire::ControlPacket packet, session::Clock::time_point now) {
        if (!packet.acks.empty()) packet.remoteSessionId = client_;
        // A session's replay ids carry the time it began; each session of this server begins a
        // second later at least than the one before, as a real server's restart does.
        const auto seconds = static_cast<std::uint32_t>(now.time_since_epoch() / std::chrono::seconds(1));
        return codec_.wrap(packet, kServerClock + seconds + id_.bytes.back());
    }

    std::vector<Bytes> take() { return std::exchange(out_, {}); }

    // The key negotiations begun so far, each a TLS handshake.
    int negotiations() const { return negotiations_; }

private:
    struct Key {
        Key() {
            SSL_set_bio(ssl.get(), incoming, outgoing);
            SSL_set_accept_state(ssl.get());
        }
        tls::SslPointer ssl{SSL_new(serverContext())};
        BIO* incoming = BIO_new(BIO_s_mem());  // owned by ssl
        BIO* outgoing = BIO_new(BIO_s_mem());  // owned by ssl
        wire::ReliableSender sender;
        wire::ReliableReceiver receiver;
        std::deque<Bytes> waiting;  // TLS output waiting for room in the reliable window
        std::string plaintext;      // what the client wrote and the server has not read yet
        bool keyMessageSent = false;
    };

    // The client's key message: the method's header, its random material, then four texts each
    // behind a two-byte length. Its length once whole.
    static std::optional<std::size_t> clientKeyMessageLength(const std::string& plaintext) {
        std::size_t at = kClientKeyHeader;
        for (int text = 0; text < 4; ++text) {
            if (plaintext.size() < at + 2) return std::nullopt;
            at += 2 + ((static_cast<std::size_t>(static_cast<std::uint8_t>(plaintext[at])) << 8) |
                       static_cast<std::uint8_t>(plaintext[at + 1]));
        }
        if (plaintext.size() < at) return std::nullopt;
        return at;
    }

    // A session of its own: a new session id (the same ones for every input), the control
    // channel's protection with its replay state anew, and no keys.
    void startSession(wire::Opcode reset, session::Clock::time_point now) {
        ++id_.bytes.back();
        codec_ = serverCodec();
        keys_.clear();
        pushed_ = false;
        open(0, reset, now);
    }

    void open(std::uint8_t keyId, wire::Opcode reset, session::Clock::time_point now) {
        ++negotiations_;
        current_ = keyId;
        auto& key = keys_[keyId] = std::make_unique<Key>();
        key->sender.send(reset, {}, now);
        flush(keyId, *key, now);
    }

    // Moves the key's handshake on, answers what the client said, and sends what TLS wrote.
    void advance(std::uint8_t keyId, Key& key, session::Clock::time_point now) {
        if (SSL_is_init_finished(key.ssl.get()) || SSL_do_handshake(key.ssl.get()) == 1) {
            char buffer[4096];
            std::size_t read = 0;
            while (SSL_read_ex(key.ssl.get(), buffer, sizeof buffer, &read) == 1) key.plaintext.append(buffer, read);
            if (!key.keyMessageSent) answerKeyMessage(keyId, key);
            for (std::size_t end; key.keyMessageSent && (end = key.plaintext.find('\0')) != std::string::npos;) {
                if (keyId == 0 && !pushed_ && key.plaintext.compare(0, end, "PUSH_REQUEST") == 0) {
                    write(key, std::string(options_.pushReply) + '\0');
                    pushed_ = true;
                }
                key.plaintext.erase(0, end + 1);
            }
        }
        ERR_clear_error();
        std::uint8_t chunk[kChunk];
        for (std::size_t read = 0; BIO_read_ex(key.outgoing, chunk, sizeof chunk, &read) == 1;) {
            key.waiting.emplace_back(chunk, chunk + read);
        }
        flush(keyId, key, now);
    }

    // Once the client's key message is whole: the server's own, with a renewed token after a
    // renegotiation, and the data keys of this key id.
    void answerKeyMessage(std::uint8_t keyId, Key& key) {
        const std::optional<std::size_t> length = clientKeyMessageLength(key.plaintext);
        if (!length) return;
        negotiation::ClientKeySource client;
        const auto* random = reinterpret_cast<const std::uint8_t*>(key.plaintext.data()) + 5;
        std::copy_n(random, client.preMaster.size(), client.preMaster.begin());
        std::copy_n(random + client.preMaster.size(), client.random1.size(), client.random1.begin());
        std::copy_n(random + client.preMaster.size() + client.random1.size(), client.random2.size(), client.random2.begin());
        key.plaintext.erase(0, *length);
        key.keyMessageSent = true;

        negotiation::ServerKeySource server;
        server.random1.fill(0x5a);
        server.random2.fill(0xa5);
        std::string message{0, 0, 0, 0, 2};
        message.append(server.random1.begin(), server.random1.end());
        message.append(server.random2.begin(), server.random2.end());
        const std::string options = "V4,dev-type tun";
        message += {'\0', static_cast<char>(options.size() + 1)};
        message += options + '\0';
        message.append(6, '\0');  // empty user name, password and peer info
        if (keyId != 0) message += "PUSH_REPLY,auth-token T" + std::to_string(++tokens_) + '\0';
        write(key, message);

        data::KeyMaterial material{};
        if (options_.tlsEkm) {
            const char* label = "EXPORTER-OpenVPN-datakeys";
            SSL_export_keying_material(key.ssl.get(), material.data(), material.size(), label, std::strlen(label), nullptr, 0, 0);
        } else if (const auto expanded = negotiation::prfKeyExpansion(client, server, client_->bytes, id_.bytes)) {
            material = *expanded;
        }
        auto made = data::DataChannelKey::create({options_.cipher, options_.authDigest, keyId, options_.peerId},
                                                 data::serverView(material));
        if (!made) __builtin_trap();  // the options name a data channel the library speaks
        std::erase_if(dataKeys_, [&](const auto& entry) { return entry.first == keyId; });
        dataKeys_.insert(dataKeys_.begin(), {keyId, std::move(*made)});
    }

    void sendData(std::size_t choice, std::span<const std::uint8_t> payload, session::Clock::time_point now) {
        Bytes packet;
        if (sealData(choice, payload, packet)) out_.push_back(std::move(packet));
        lastDataSent_ = now;
    }

    static void write(Key& key, std::string_view text) {
        std::size_t written = 0;
        SSL_write_ex(key.ssl.get(), text.data(), text.size(), &written);
    }

    void flush(std::uint8_t keyId, Key& key, session::Clock::time_point now) {
        while (!key.waiting.empty() && key.sender.canSend()) {
            key.sender.send(wire::Opcode::controlV1, std::move(key.waiting.front()), now);
            key.waiting.pop_front();
        }
        for (wire::ReliableMessage& message : key.sender.takeDue(now)) {
            wire::ControlPacket packet{message.opcode, keyId, id_, {}, {}, message.packetId, std::move(message.payload)};
            if (client_) packet.acks = key.receiver.takeAcks(4);
            out_.push_back(wrap(std::move(packet), now));
        }
        while (client_ && key.receiver.hasPendingAcks()) {
            out_.push_back(wrap({wire::Opcode::ackV1, keyId, id_, key.receiver.takeAcks(8), {}, std::nullopt, {}}, now));
        }
    }

    static constexpr std::size_t kClientKeyHeader = 5 + 48 + 32 + 32;
    static constexpr std::size_t kChunk = 1000;  // TLS output per control packet
    static constexpr std::uint32_t kServerClock = 1'700'000'000;

    static wire::ControlChannelCodec serverCodec() { return wire::ControlChannelCodec::tlsCrypt(testKey(), wire::Side::server); }

    const ServerOptions& options_;
    wire::ControlChannelCodec codec_ = serverCodec();
    wire::SessionId id_{{0x5e, 0x72, 0x76, 0x65, 0x72, 0x00, 0x00, 0x00}};
    std::optional<wire::SessionId> client_;
    bool awaitingClient_ = false;  // restarted: only a client's hard reset is heard
    std::map<std::uint8_t, std::unique_ptr<Key>> keys_;  // a new negotiation replaces its id's
    std::uint8_t current_ = 0;
    bool pushed_ = false;
    int tokens_ = 0;
    int negotiations_ = 0;
    std::vector<std::pair<std::uint8_t, data::DataChannelKey>> dataKeys_;  // newest first
    session::Clock::time_point lastDataSent_{};
    std::vector<Bytes> out_;
};

}  // namespace ovpn::fuzzing
