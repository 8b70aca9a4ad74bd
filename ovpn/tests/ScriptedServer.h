// A server for driving `Channel` directly, without network or root: its own TLS over memory
// buffers, reliable delivery, key messages, pushed options and tokens, and data keys; with a host
// that records what the channel hands out. The test moves the clock. Single-threaded, as the
// channel is.
#pragma once

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "ovpn/InitProcess.h"
#include "ovpn/ProfileParser.h"
#include "ovpn/session/Channel.h"
#include "ovpn/tests/DataTestKeys.h"
#include "ovpn/tests/FixtureText.h"
#include "ovpn/tls/OpenSslObjects.h"

namespace ovpn::session {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kChunk = 1000;  // TLS output per control packet
constexpr std::size_t kClientKeyHeader = 5 + 48 + 32 + 32;
constexpr const char* kFirstPush =
    "PUSH_REPLY,ifconfig 10.8.0.2 255.255.255.0,topology subnet,route-gateway 10.8.0.1,cipher AES-256-GCM,"
    "peer-id 0,protocol-flags tls-ekm,auth-token T0";

// The client's key message up to its password; nullopt while incomplete.
inline std::optional<std::string> passwordOf(const std::string& plaintext) {
    std::size_t at = kClientKeyHeader;
    std::string fields[3];
    for (std::string& field : fields) {
        if (plaintext.size() < at + 2) return std::nullopt;
        const std::size_t length = (static_cast<std::uint8_t>(plaintext[at]) << 8) | static_cast<std::uint8_t>(plaintext[at + 1]);
        if (plaintext.size() < at + 2 + length) return std::nullopt;
        field = plaintext.substr(at + 2, length > 0 ? length - 1 : 0);
        at += 2 + length;
    }
    return fields[2];
}

// One key id of the server: the TLS session over memory buffers and its reliable delivery.
struct ServerKey {
    explicit ServerKey(SSL_CTX* context) : ssl(SSL_new(context)) {
        incoming = BIO_new(BIO_s_mem());
        outgoing = BIO_new(BIO_s_mem());
        BIO_set_mem_eof_return(incoming, -1);
        SSL_set_bio(ssl.get(), incoming, outgoing);
        SSL_set_accept_state(ssl.get());
    }

    tls::SslPointer ssl;
    BIO* incoming;  // owned by ssl
    BIO* outgoing;
    wire::ReliableSender sender;
    wire::ReliableReceiver receiver;
    std::string plaintext;                // what the client wrote
    std::optional<std::string> password;  // from its key message, once that is whole
    std::optional<std::string> heldToken;
    std::optional<data::DataChannelKey> data;  // what the server seals with, once asked
    bool active = false;  // the client acknowledged our key message
};

// What the scripted server does beyond the plain protocol.
struct ServerBehaviour {
    // It behaves as the 2.6 server at times does: it queues a renewed token once the client has
    // acknowledged its key message and sends it only when the client speaks again on that key.
    bool holdsToken = false;
    // It sends its options with its first key message, without waiting for the client to ask.
    bool pushesUnasked = true;
    // As the 2.6 server does, it keeps nothing of a client until a packet acknowledges its reset,
    // and never sends that reset again: whatever comes before that ack is dropped.
    bool waitsForResetAck = false;
};

// The server's side of one session: answers the client's resets and key messages, pushes a new
// token after every key, and starts renegotiations when the test says.
class ScriptedServer {
public:
    explicit ScriptedServer(ServerBehaviour behaviour = {})
        : behaviour_(behaviour), context_(SSL_CTX_new(TLS_server_method())) {
        const std::string certificate = fixture("pki/server.crt");
        const std::string key = fixture("pki/server.key");
        SSL_CTX_use_certificate(context_.get(), tls::readCertificates(certificate, nullptr).at(0).get());
        const std::string chain = fixture("pki/intermediate-ca.crt");
        for (auto& extra : tls::readCertificates(chain, nullptr)) SSL_CTX_add1_chain_cert(context_.get(), extra.get());
        const tls::BioPointer keyBio = tls::memoryBio(key);
        const tls::KeyPointer privateKey(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr));
        SSL_CTX_use_PrivateKey(context_.get(), privateKey.get());
    }

    void receive(std::span<const std::uint8_t> datagram, Clock::time_point now) {
        auto unwrapped = codec_.unwrap(datagram);
        auto* packet = std::get_if<wire::ControlPacket>(&unwrapped);
        ASSERT_TRUE(packet) << "the client sent a datagram that is no control packet";
        // A reset of the session already open is a repeat: reliable delivery answers it.
        if (packet->opcode == wire::Opcode::controlHardResetClientV2 && client_ != packet->sessionId) {
            // A new session of the server's for each session of the client's.
            id_ = wire::SessionId::random();
            client_ = packet->sessionId;
            resetAcked_ = false;
            open(0, wire::Opcode::controlHardResetServerV2, now);
        } else if (packet->opcode == wire::Opcode::controlSoftResetV1 && packet->keyId != current_) {
            open(packet->keyId, wire::Opcode::controlSoftResetV1, now);  // the client renegotiates
        }
        if (packet->sessionId != client_) return;  // of a session the server has left
        if (behaviour_.waitsForResetAck && !resetAcked_ && packet->opcode != wire::Opcode::controlHardResetClientV2) {
            if (packet->remoteSessionId != id_ || std::find(packet->acks.begin(), packet->acks.end(), 0u) == packet->acks.end()) {
                return;
            }
            resetAcked_ = true;
        }
        const auto found = keys_.find(packet->keyId);
        if (found == keys_.end()) return;
        ServerKey& key = *found->second;
        if (key.heldToken && key.active) write(key, *std::exchange(key.heldToken, std::nullopt));
        for (const std::uint32_t id : packet->acks) key.sender.acknowledge(id);
        if (key.heldToken && key.sender.allAcknowledged()) key.active = true;
        if (packet->packetId) key.receiver.receive({*packet->packetId, packet->opcode, std::move(packet->payload)});
        while (auto message = key.receiver.takeNext()) {
            if (message->opcode == wire::Opcode::controlV1) {
                BIO_write(key.incoming, message->payload.data(), static_cast<int>(message->payload.size()));
            }
        }
        advance(packet->keyId, key, now);
    }

    // A renegotiation of the server's own on the next key id.
    void renegotiate(Clock::time_point now) {
        const std::uint8_t keyId = current_ >= 7 ? 1 : current_ + 1;
        flush(keyId, open(keyId, wire::Opcode::controlSoftResetV1, now), now);
    }

    // Starts the session over, as the 2.6 server does when a renegotiation misses its handshake
    // window: a hard reset of key id 0 under a new session id, which takes up nothing but a
    // client's new session.
    void startOver(Clock::time_point now) {
        id_ = wire::SessionId::random();
        client_.reset();
        flush(0, open(0, wire::Opcode::controlHardResetServerV2, now), now);
    }

    std::vector<Bytes> take() { return std::exchange(out_, {}); }

    // Sends again what the client has not acknowledged in time, as a server's own timer does.
    void tick(Clock::time_point now) {
        for (auto& [keyId, key] : keys_) {
            if (keyId == 0 && behaviour_.waitsForResetAck && !resetAcked_) continue;
            flush(keyId, *key, now);
        }
    }

    // The password the latest negotiation of `keyId` signed in with.
    std::optional<std::string> passwordFor(std::uint8_t keyId) const {
        const auto found = keys_.find(keyId);
        return found == keys_.end() ? std::nullopt : found->second->password;
    }

    // Everything the client wrote on `keyId`'s TLS session.
    std::string plaintextOf(std::uint8_t keyId) const {
        const auto found = keys_.find(keyId);
        return found == keys_.end() ? std::string() : found->second->plaintext;
    }

    // A data packet sealed with `keyId`'s data keys, derived as the pushed tls-ekm says.
    Bytes sealData(std::uint8_t keyId, std::span<const std::uint8_t> payload) {
        ServerKey& key = *keys_.at(keyId);
        if (!key.data) {
            data::KeyMaterial material{};
            const char* label = "EXPORTER-OpenVPN-datakeys";
            EXPECT_EQ(SSL_export_keying_material(key.ssl.get(), material.data(), material.size(), label, std::strlen(label),
                                                 nullptr, 0, 0),
                      1);
            key.data = data::DataChannelKey::create({data::Cipher::aes256gcm, "SHA1", keyId, 0}, data::serverView(material));
        }
        Bytes packet;
        EXPECT_TRUE(key.data && key.data->seal(payload, packet));
        return packet;
    }

    // A control message of `keyId` with any payload, as reliable delivery sends it.
    void sendControl(std::uint8_t keyId, Bytes payload, Clock::time_point now) {
        ServerKey& key = *keys_.at(keyId);
        key.sender.send(wire::Opcode::controlV1, std::move(payload), now);
        flush(keyId, key, now);
    }

private:
    // A reset that answers the client's goes out with the ack of the client's reset, as the 2.6
    // server sends it.
    ServerKey& open(std::uint8_t keyId, wire::Opcode reset, Clock::time_point now) {
        current_ = keyId;
        auto& key = keys_[keyId] = std::make_unique<ServerKey>(context_.get());
        key->sender.send(reset, {}, now);
        return *key;
    }

    void advance(std::uint8_t keyId, ServerKey& key, Clock::time_point now) {
        if (SSL_is_init_finished(key.ssl.get()) || SSL_do_handshake(key.ssl.get()) == 1) {
            char buffer[16384];
            std::size_t read = 0;
            while (SSL_read_ex(key.ssl.get(), buffer, sizeof buffer, &read) == 1) key.plaintext.append(buffer, read);
            if (!key.password && (key.password = passwordOf(key.plaintext))) {
                std::string message{0, 0, 0, 0, 2};
                message.append(64, '\x5a');
                const std::string options = "V4,dev-type tun";
                message += {static_cast<char>(0), static_cast<char>(options.size() + 1)};
                message += options + '\0';
                message.append(6, '\0');  // empty user name, password and peer info
                const std::string push =
                    (keyId == 0 && !pushed_ ? std::string(kFirstPush) : "PUSH_REPLY,auth-token T" + std::to_string(tokens_)) + '\0';
                if (keyId == 0 && !behaviour_.pushesUnasked) {
                    write(key, message);
                } else if (behaviour_.holdsToken && pushed_) {
                    write(key, message);
                    key.heldToken = push;
                } else {
                    // The key message and the token in one record: nothing keeps a server
                    // from writing both at once.
                    write(key, message + push);
                }
                pushed_ = true;
                ++tokens_;
            }
        }
        ERR_clear_error();
        Bytes records(BIO_ctrl_pending(key.outgoing));
        if (!records.empty()) BIO_read(key.outgoing, records.data(), static_cast<int>(records.size()));
        for (std::size_t at = 0; at < records.size(); at += kChunk) {
            const auto end = records.begin() + static_cast<std::ptrdiff_t>(std::min(records.size(), at + kChunk));
            key.sender.send(wire::Opcode::controlV1, Bytes(records.begin() + static_cast<std::ptrdiff_t>(at), end), now);
        }
        flush(keyId, key, now);
    }

    static void write(ServerKey& key, const std::string& text) {
        std::size_t written = 0;
        EXPECT_EQ(SSL_write_ex(key.ssl.get(), text.data(), text.size(), &written), 1);
    }

    void flush(std::uint8_t keyId, ServerKey& key, Clock::time_point now) {
        for (wire::ReliableMessage& message : key.sender.takeDue(now)) {
            wire::ControlPacket packet{message.opcode, keyId, id_, key.receiver.takeAcks(4), {}, message.packetId,
                                       std::move(message.payload)};
            if (!packet.acks.empty()) packet.remoteSessionId = client_;
            out_.push_back(codec_.wrap(packet, 0));
        }
        while (key.receiver.hasPendingAcks()) {
            wire::ControlPacket ack{wire::Opcode::ackV1, keyId, id_, key.receiver.takeAcks(8), client_, std::nullopt, {}};
            out_.push_back(codec_.wrap(ack, 0));
        }
    }

    const ServerBehaviour behaviour_;
    tls::SslContextPointer context_;
    wire::ControlChannelCodec codec_ = wire::ControlChannelCodec::plain();
    wire::SessionId id_ = wire::SessionId::random();
    std::optional<wire::SessionId> client_;
    std::map<std::uint8_t, std::unique_ptr<ServerKey>> keys_;  // a new negotiation replaces its id's
    std::uint8_t current_ = 0;
    bool resetAcked_ = false;
    bool pushed_ = false;
    int tokens_ = 0;
    std::vector<Bytes> out_;
};

class RecordingHost final : public ChannelHost {
public:
    void sendToServer(std::span<const std::uint8_t> packet) override { toServer.emplace_back(packet.begin(), packet.end()); }
    void sendToTunnel(std::span<const std::uint8_t> packet) override { toTunnel.emplace_back(packet.begin(), packet.end()); }
    void progress(const std::string& event) override { events.push_back(event); }
    void log(const std::string& text) override { lines.push_back(text); }
    bool establishTunnel(const negotiation::PushedOptions&) override { return true; }

    std::vector<Bytes> toServer;
    std::vector<Bytes> toTunnel;
    std::vector<std::string> events;
    std::vector<std::string> lines;
};

// Packets go back and forth until both sides are quiet, with the clock standing still.
inline void exchange(Channel& channel, RecordingHost& host, ScriptedServer& server, Clock::time_point now) {
    for (int round = 0; round < 100; ++round) {
        std::vector<Bytes> toServer = std::exchange(host.toServer, {});
        for (const Bytes& packet : toServer) server.receive(packet, now);
        std::vector<Bytes> toClient = server.take();
        for (const Bytes& packet : toClient) channel.receive(packet, now);
        if (toServer.empty() && toClient.empty()) return;
    }
    ADD_FAILURE() << "the two sides kept talking";
}

// A channel's settings against the scripted server: its PKI, a password, AES-256-GCM.
inline ChannelConfig scriptedServerConfig(const InitProcess::Init& init) {
    const ProfileParse parse = parseProfile("client\n<ca>\n" + fixture("pki/ca-chain.crt") + "</ca>\n<cert>\n" +
                                            fixture("pki/client.crt") + "</cert>\n<key>\n" + fixture("pki/client.key") +
                                            "</key>\n");
    EXPECT_TRUE(parse.ok()) << parse.error;
    auto context = tls::TlsContext::fromProfile(parse.list, "", init.cryptoContext());
    return ChannelConfig{.codec = wire::ControlChannelCodec::plain(),
                         .tls = std::get<std::shared_ptr<tls::TlsContext>>(context),
                         .optionsString = "V4,dev-type tun",
                         .peerInfo = "IV_PROTO=2190\n",
                         .username = "alice",
                         .password = "the password",
                         .ciphers = {"AES-256-GCM"},
                         .fallbackCipher = "AES-256-GCM",
                         .retransmit = {}};
}

}  // namespace ovpn::session
