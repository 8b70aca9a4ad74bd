#include "ovpn/session/Channel.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <ctime>

#include "ovpn/EventNames.h"
#include "ovpn/data/Keepalive.h"
#include "ovpn/negotiation/ControlMessage.h"
#include "ovpn/negotiation/KeyExpansion.h"

namespace ovpn::session {
namespace {

using namespace std::chrono_literals;

// The control channel's packets stay within the size every OpenVPN server accepts (1250 bytes
// with headers); TLS output is cut into pieces that fit with the largest protection.
constexpr std::size_t kControlPacketLimit = 1250;
constexpr std::size_t kPiggybackAcks = 4;
constexpr std::size_t kOpcodeSize = 1;     // opcode and key id
constexpr std::size_t kSessionIdSize = 8;
constexpr std::size_t kAckCountSize = 1;
constexpr std::size_t kPacketIdSize = 4;   // also each acknowledged id
// A control packet's header at its largest, before protection: opcode, our session id, the ack
// count, the acknowledged ids, the server's session id they answer, the packet id.
constexpr std::size_t kControlHeaderReserve =
    kOpcodeSize + kSessionIdSize + kAckCountSize + kPiggybackAcks * kPacketIdSize + kSessionIdSize + kPacketIdSize;
constexpr std::size_t kStandaloneAcks = 8;
constexpr auto kPushRequestInterval = 2s;
// How long a replaced key still opens what the server sends with it.
constexpr auto kTransitionWindow = 60s;
constexpr auto kHeartbeat = 1s;
// How long the server may take to answer our key message. A server that wants a password
// it was not sent drops the session without a word, so its silence is the only answer.
constexpr auto kKeyAnswerPatience = 10s;
// When a renegotiated key is in use, the client says it once more on that key (see tick).
constexpr auto kAckRepeatDelay = 1500ms;
constexpr const char* kDataKeysLabel = "EXPORTER-OpenVPN-datakeys";
constexpr std::string_view kPushRequest = "PUSH_REQUEST";

std::uint8_t nextKeyId(std::uint8_t keyId) { return keyId >= 7 ? 1 : static_cast<std::uint8_t>(keyId + 1); }

bool isDataOpcode(std::uint8_t opcode) {
    return opcode == static_cast<std::uint8_t>(wire::Opcode::dataV1) || opcode == static_cast<std::uint8_t>(wire::Opcode::dataV2);
}

// The framing the server's compression setting puts around packets: this client never
// compresses, but it must mark its packets as the server expects and strip the server's marks.
data::CompressionFraming compressionFraming(const negotiation::PushedOptions& pushed) {
    if (pushed.compress) {
        const std::string& kind = *pushed.compress;
        if (kind == "stub-v2" || kind == "lz4-v2") return data::CompressionFraming::compressV2;
        if (kind == "lzo") return data::CompressionFraming::compLzo;
        return data::CompressionFraming::compressV1;
    }
    if (pushed.compLzo) return data::CompressionFraming::compLzo;
    return data::CompressionFraming::none;
}

}  // namespace

const char* tlsFailureEvent(const tls::TlsFailure& failure) {
    switch (failure.kind) {
        case tls::TlsFailureKind::tlsVersionMin: return event::kTlsVersionMin;
        case tls::TlsFailureKind::privateKeyPassword: return event::kPrivateKeyPasswordWrong;
        case tls::TlsFailureKind::unsupportedFeature: return event::kUnsupportedFeature;
        // Before a connection this is the profile's own certificate, key, CA or CRL that cannot
        // be read or used; in a handshake it is mostly the server refusing our certificate (its
        // alert, or its hanging up). Either way the certificates are where the user must look:
        // the name of a network failure would send them elsewhere.
        case tls::TlsFailureKind::certVerifyFail:
        case tls::TlsFailureKind::handshake: return event::kCertVerifyFail;
    }
    return event::kCertVerifyFail;
}

ChannelEnd ChannelEnd::tlsFailure(const tls::TlsFailure& failure) {
    if (failure.kind == tls::TlsFailureKind::handshake) return tryNextServer(tlsFailureEvent(failure), "TLS: " + failure.message);
    return fatalError(tlsFailureEvent(failure), failure.message);
}

Channel::Channel(ChannelConfig config, ChannelHost& host)
    : config_(std::move(config)), host_(host), sessionId_(wire::SessionId::random()),
      pushReply_(config_.profile ? *config_.profile : OptionList{}), ping_(config_.settings.ping),
      pingRestart_(config_.settings.pingRestart) {}

Channel::~Channel() {
    for (std::optional<std::string>* secret : {&config_.password, &authToken_}) {
        if (*secret) OPENSSL_cleanse((*secret)->data(), (*secret)->size());
    }
}

std::uint32_t Channel::wallSeconds() const { return static_cast<std::uint32_t>(std::time(nullptr)); }

void Channel::finish(ChannelEnd end) {
    if (!end_) end_ = std::move(end);
}

KeyState* Channel::keyState(std::uint8_t keyId) {
    for (auto& key : keys_) {
        if (key->keyId == keyId) return key.get();
    }
    return nullptr;
}

void Channel::start(Clock::time_point now) {
    started_ = lastSent_ = lastReceived_ = now;
    sendHardReset(now);
}

void Channel::receive(std::span<const std::uint8_t> packet, Clock::time_point now) {
    if (end_ || packet.empty()) return;
    if (isDataOpcode(packet[0] >> 3)) {
        receiveData(packet, now);
    } else {
        receiveControl(packet, now);
    }
}

void Channel::receiveControl(std::span<const std::uint8_t> datagram, Clock::time_point now) {
    auto unwrapped = config_.codec.unwrap(datagram);
    auto* packet = std::get_if<wire::ControlPacket>(&unwrapped);
    if (!packet) {
        ++dropped_;
        return;
    }
    if (!remoteSessionId_) {
        // The server's reset opens its session; in a session begun anew, the one that answers
        // ours (the server may still repeat the reset that made us begin).
        if (packet->opcode != wire::Opcode::controlHardResetServerV2 || (connected_ && packet->remoteSessionId != sessionId_)) {
            ++dropped_;
            return;
        }
        remoteSessionId_ = packet->sessionId;
    } else if (packet->sessionId != *remoteSessionId_) {
        // The 2.6 server starts over when a renegotiation missed its handshake window: it sends
        // a hard reset of key id 0 under a new session id, every few seconds, and takes up only
        // a client that begins a new session. The protection checked that the server sent it.
        if (!connected_ || packet->opcode != wire::Opcode::controlHardResetServerV2 || packet->keyId != 0) {
            ++dropped_;
            return;
        }
        lastReceived_ = now;
        return beginNewSession(now);
    }
    if (!packet->acks.empty() && packet->remoteSessionId != sessionId_) {
        ++dropped_;
        return;
    }
    answered_ = true;
    lastReceived_ = now;

    KeyState* key = keyState(packet->keyId);
    if (packet->opcode == wire::Opcode::controlSoftResetV1 && connected_ && packet->keyId != 0 &&
        key != keys_.front().get()) {
        // The server renegotiates: answer with our own soft reset on its key id. Key ids come
        // round again after 7, so an older state may still hold this one: the server's reset
        // replaces it. On the newest state the reset is a repeat or crosses our own.
        startRenegotiation(packet->keyId, now);
        key = keyState(packet->keyId);
    }
    if (!key) {
        ++dropped_;
        return;
    }
    for (const std::uint32_t id : packet->acks) {
        key->sender.acknowledge(id);
        if (id != 0) key->serverAnswered = true;  // 0 is our reset
    }
    if (packet->packetId) {
        key->receiver.receive(wire::ReliableMessage{*packet->packetId, packet->opcode, std::move(packet->payload)});
        while (auto message = key->receiver.takeNext()) {
            key->lastDelivered = message->packetId;
            if (message->opcode == wire::Opcode::controlHardResetServerV2 || message->opcode == wire::Opcode::controlSoftResetV1) {
                // The server's reset opens the TLS exchange of this key id; its payload, if any,
                // is early negotiation this client does not ask for.
                if (key->phase == KeyState::Phase::reset) key->phase = KeyState::Phase::handshake;
                continue;
            }
            key->serverAnswered = true;
            if (key->phase != KeyState::Phase::reset) key->tls.feedCiphertext(message->payload);
        }
    }
    pump(*key, now);
}

void Channel::beginNewSession(Clock::time_point now) {
    host_.log("the server started the session over: a new handshake");
    // The key in use carries the tunnel until the new session's key is ready.
    sessionId_ = wire::SessionId::random();
    remoteSessionId_.reset();
    const KeyState* sending = sendingKey();
    std::erase_if(keys_, [&](const auto& key) { return key.get() != sending; });
    sendHardReset(now);
}

void Channel::sendHardReset(Clock::time_point now) {
    keys_.insert(keys_.begin(), std::make_unique<KeyState>(0, config_.tls, config_.retransmit, now));
    primary().sender.send(config_.codec.hardResetOpcode(), {}, now);
    sendControlPackets(primary(), now);
}

void Channel::pump(KeyState& key, Clock::time_point now) {
    if (end_) return;
    if (key.phase != KeyState::Phase::reset) {
        if (key.phase == KeyState::Phase::handshake && key.tls.handshakeDone()) {
            negotiation::ClientKeyMessage message;
            message.keySource = key.keySource;
            message.optionsString = config_.optionsString;
            if (config_.username && config_.password) {
                // After the first key the server's latest token stands in for the password.
                key.signedInWithToken = connected_ && authToken_.has_value();
                message.username = key.signedInWithToken && authTokenUser_ ? *authTokenUser_ : *config_.username;
                message.password = key.signedInWithToken ? *authToken_ : *config_.password;
            }
            message.peerInfo = config_.peerInfo;
            std::vector<std::uint8_t> bytes = negotiation::encodeClientKeyMessage(message);
            key.tls.writePlaintext(bytes);
            OPENSSL_cleanse(bytes.data(), bytes.size());
            if (message.password) OPENSSL_cleanse(message.password->data(), message.password->size());
            key.phase = KeyState::Phase::keyExchange;
            key.keyMessageSent = now;
        }
        while (auto record = key.tls.readRecord()) {
            handleRecord(key, *record, now);
            if (end_) return;
        }
        if (const auto& failure = key.tls.failure()) return finish(ChannelEnd::tlsFailure(*failure));
    }
    flushTls(key, now);
}

void Channel::flushTls(KeyState& key, Clock::time_point now) {
    if (end_) return;
    if (key.phase != KeyState::Phase::reset) {
        std::vector<std::uint8_t> output = key.tls.takeCiphertext();
        const std::size_t chunk = kControlPacketLimit - kControlHeaderReserve - config_.codec.overhead();
        for (std::size_t offset = 0; offset < output.size(); offset += chunk) {
            const std::size_t size = std::min(chunk, output.size() - offset);
            key.waiting.emplace_back(output.begin() + static_cast<std::ptrdiff_t>(offset),
                                     output.begin() + static_cast<std::ptrdiff_t>(offset + size));
        }
    }
    sendControlPackets(key, now);
}

void Channel::sendControlPackets(KeyState& key, Clock::time_point now) {
    if (end_) return;
    while (!key.waiting.empty() && key.sender.canSend()) {
        key.sender.send(wire::Opcode::controlV1, std::move(key.waiting.front()), now);
        key.waiting.pop_front();
    }
    for (wire::ReliableMessage& outgoing : key.sender.takeDue(now)) {
        wire::ControlPacket packet;
        packet.opcode = outgoing.opcode;
        packet.keyId = key.keyId;
        packet.sessionId = sessionId_;
        if (remoteSessionId_) {
            packet.acks = key.receiver.takeAcks(kPiggybackAcks);
            if (!key.serverAnswered) key.receiver.repeatRecentAcks(packet.acks, kPiggybackAcks);
            if (!packet.acks.empty()) packet.remoteSessionId = remoteSessionId_;
        }
        packet.packetId = outgoing.packetId;
        packet.payload = std::move(outgoing.payload);
        host_.sendToServer(config_.codec.wrap(packet, wallSeconds()));
        lastSent_ = now;
    }
    while (remoteSessionId_ && key.receiver.hasPendingAcks()) sendAck(key, key.receiver.takeAcks(kStandaloneAcks), now);
}

void Channel::sendAck(const KeyState& key, std::vector<std::uint32_t> acks, Clock::time_point now) {
    wire::ControlPacket ack;
    ack.opcode = wire::Opcode::ackV1;
    ack.keyId = key.keyId;
    ack.sessionId = sessionId_;
    ack.acks = std::move(acks);
    ack.remoteSessionId = remoteSessionId_;
    host_.sendToServer(config_.codec.wrap(ack, wallSeconds()));
    lastSent_ = now;
}

void Channel::handleRecord(KeyState& key, std::span<const std::uint8_t> record, Clock::time_point now) {
    if (!key.serverKeySource) {
        auto parsed = negotiation::parseServerKeyMessage(record);
        if (auto* reason = std::get_if<std::string>(&parsed)) {
            return finish(ChannelEnd::tryNextServer(event::kTransportError, "key exchange: " + *reason));
        }
        const auto& message = std::get<negotiation::ServerKeyMessage>(parsed);
        key.serverKeySource = message.keySource;
        acceptServerKey(key, now);
        if (end_) return;
        // A renewed token or the options may share the key message's record.
        record = record.subspan(message.length);
    }
    // Text messages, each ended by NUL; a record may hold several.
    std::string_view text(reinterpret_cast<const char*>(record.data()), record.size());
    while (!text.empty() && !end_) {
        const std::size_t end = text.find('\0');
        const std::string_view message = text.substr(0, end);
        if (!message.empty()) handleMessage(key, message, now);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
}

void Channel::acceptServerKey(KeyState& key, Clock::time_point now) {
    key.phase = KeyState::Phase::ready;
    if (key.keyId == 0 && !connected_) {
        // The first key's data keys wait for the options, which say how to derive them.
        host_.progress(event::kGetConfig);
        pushRequested_ = true;
        sendText(key, kPushRequest, now);
        nextPushRequest_ = now + kPushRequestInterval;
        return;
    }
    if (!installDataKey(key, now)) return finish(ChannelEnd::fatalError(event::kUnsupportedFeature, "data channel cipher " + cipher_));
    // The server derived this key before it answered: send with it from now on and let the
    // older keys retire.
    host_.log("data channel key " + std::to_string(key.keyId) + " in use");
    key.ackRepeatAt = now + kAckRepeatDelay;
    for (auto& other : keys_) {
        if (other.get() != &key && !other->retireAt) other->retireAt = now + kTransitionWindow;
    }
}

void Channel::handleMessage(KeyState& key, std::string_view message, Clock::time_point now) {
    const negotiation::ControlMessage parsed = negotiation::classifyControlMessage(message);
    switch (parsed.kind) {
        case negotiation::ControlMessageKind::pushReply: return handlePushReply(parsed.text, now);
        case negotiation::ControlMessageKind::authFailed:
            // A refused token (expired, or the server restarted) says nothing about the user's
            // password: a new session signs in with it again.
            if (key.signedInWithToken) return finish(ChannelEnd::restartQuietly("the server refused the session token"));
            return finish(ChannelEnd::fatalError(event::kAuthFailed, "the server refused the credentials"));
        case negotiation::ControlMessageKind::halt: return finish(ChannelEnd::fatalError(event::kClientHalt, "the server halted the session"));
        case negotiation::ControlMessageKind::restart:
        case negotiation::ControlMessageKind::exit:
            return finish(ChannelEnd::tryNextServer(event::kClientRestart, "the server restarted the session"));
        default: return;  // INFO, AUTH_PENDING and messages this client does not know
    }
}

void Channel::handlePushReply(std::string_view options, Clock::time_point now) {
    if (connected_) {
        // After a renegotiation the server renews the session's token with a reply of its own;
        // nothing else of a later reply changes a running tunnel.
        negotiation::PushReplyCollector update(config_.profile ? *config_.profile : OptionList{});
        if (update.add(options) == negotiation::PushReplyCollector::Result::complete) {
            if (update.options().authToken) authToken_ = update.options().authToken;
            if (update.options().authTokenUser) authTokenUser_ = update.options().authTokenUser;
        }
        return;
    }
    pushRequested_ = false;  // a reply is coming: asking again would only duplicate it
    switch (pushReply_.add(options)) {
        case negotiation::PushReplyCollector::Result::needMore: return;
        case negotiation::PushReplyCollector::Result::error:
            return finish(ChannelEnd::fatalError(event::kOptionsError, pushReply_.error()));
        case negotiation::PushReplyCollector::Result::complete: break;
    }
    const negotiation::PushedOptions& pushed = pushReply_.options();
    cipher_ = !pushed.cipher.empty() ? pushed.cipher : config_.fallbackCipher;
    if (!pushed.auth.empty()) config_.settings.authDigest = pushed.auth;
    peerId_ = pushed.peerId;
    ekm_ = pushed.keyDerivationTlsEkm;
    ccExit_ = pushed.ccExit;
    compression_ = compressionFraming(pushed);
    if (pushed.ping) ping_ = std::chrono::seconds(*pushed.ping);
    if (pushed.pingRestart) pingRestart_ = std::chrono::seconds(*pushed.pingRestart);
    if (pushed.authToken) authToken_ = pushed.authToken;
    if (pushed.authTokenUser) authTokenUser_ = pushed.authTokenUser;
    if (cipher_.empty() || !installDataKey(primary(), now)) {
        return finish(ChannelEnd::fatalError(event::kUnsupportedFeature, "data channel cipher " + cipher_));
    }
    host_.progress(event::kAssignIp);
    if (!host_.establishTunnel(pushed)) {
        return finish(ChannelEnd::fatalError(event::kTunSetupFailed, "the tunnel could not be set up"));
    }
    connected_ = true;
    lastReceived_ = now;
    host_.progress(event::kConnected);
}

bool Channel::installDataKey(KeyState& key, Clock::time_point now) {
    const auto cipher = data::cipherFromName(cipher_);
    if (!cipher || !remoteSessionId_ || !key.serverKeySource) return false;
    data::KeyMaterial material{};
    if (ekm_) {
        auto exported = key.tls.exportKeyingMaterial(kDataKeysLabel, material.size());
        if (!exported || exported->size() != material.size()) return false;
        std::copy(exported->begin(), exported->end(), material.begin());
        OPENSSL_cleanse(exported->data(), exported->size());
    } else {
        const auto expanded =
            negotiation::prfKeyExpansion(key.keySource, *key.serverKeySource, sessionId_.bytes, remoteSessionId_->bytes);
        if (!expanded) return false;
        material = *expanded;
    }
    data::DataKeyParams params{*cipher, config_.settings.authDigest, key.keyId, peerId_};
    key.data = data::DataChannelKey::create(params, material);
    OPENSSL_cleanse(material.data(), material.size());
    key.established = now;
    return key.data.has_value();
}

void Channel::receiveData(std::span<const std::uint8_t> packet, Clock::time_point now) {
    // Two keys share key id 0 while a new session replaces the server's earlier one: the one
    // that opens the packet is its key.
    const std::uint8_t keyId = packet[0] & 0x07;
    const auto opens = [&](const auto& key) { return key->keyId == keyId && key->data && !key->data->open(packet, scratch_); };
    if (std::none_of(keys_.begin(), keys_.end(), opens)) {
        ++dropped_;
        return;
    }
    lastReceived_ = now;
    if (data::unframeIncoming(compression_, scratch_, framed_)) {
        ++dropped_;
        return;
    }
    // Keepalive and exit notices travel like packets but never reach the tunnel.
    if (framed_.empty() || data::isPing(framed_) || data::isOccExit(framed_)) return;
    host_.sendToTunnel(framed_);
}

void Channel::sendTunnelPacket(std::span<const std::uint8_t> packet, Clock::time_point now) {
    if (end_ || !connected_) return;
    data::frameOutgoing(compression_, packet, framed_);
    sendData(framed_, now);
}

KeyState* Channel::sendingKey() {
    for (auto& key : keys_) {
        if (key->data) return key.get();
    }
    return nullptr;
}

void Channel::sendData(std::span<const std::uint8_t> payload, Clock::time_point now) {
    KeyState* key = sendingKey();
    // The newest key with data keys sends; an exhausted one waits for its renegotiation.
    if (key && key->data->seal(payload, scratch_)) {
        host_.sendToServer(scratch_);
        lastSent_ = now;
    }
}

void Channel::sendText(KeyState& key, std::string_view text, Clock::time_point now) {
    std::vector<std::uint8_t> bytes(text.begin(), text.end());
    bytes.push_back(0);
    key.tls.writePlaintext(bytes);
    flushTls(key, now);
}

void Channel::startRenegotiation(std::uint8_t keyId, Clock::time_point now) {
    // The server keeps the key it sends with until the new one is ready and no older one: this
    // side keeps the same, which also frees the id for the new state.
    const KeyState* sending = sendingKey();
    std::erase_if(keys_, [&](const auto& key) { return key.get() != sending || key->keyId == keyId; });
    auto key = std::make_unique<KeyState>(keyId, config_.tls, config_.retransmit, now);
    key->sender.send(wire::Opcode::controlSoftResetV1, {}, now);
    KeyState& added = *key;
    keys_.insert(keys_.begin(), std::move(key));
    sendControlPackets(added, now);
}

bool Channel::renegotiationDue(Clock::time_point now) const {
    const KeyState& key = *keys_.front();
    if (!key.data) return false;  // one is already under way
    const ChannelSettings& settings = config_.settings;
    if (settings.renegotiateAfter.count() > 0 && now - key.established >= settings.renegotiateAfter) return true;
    const std::uint64_t bytes = key.data->bytesSealed() + key.data->bytesOpened();
    const std::uint64_t packets = key.data->packetsSealed() + key.data->packetsOpened();
    return (settings.renegotiateBytes > 0 && bytes >= settings.renegotiateBytes) ||
           (settings.renegotiatePackets > 0 && packets >= settings.renegotiatePackets);
}

void Channel::tick(Clock::time_point now) {
    if (end_) return;
    if (!connected_) {
        if (!answered_ && now - started_ >= config_.settings.serverPollTimeout) {
            return finish(ChannelEnd::tryNextServer(event::kTransportError, "the server did not answer"));
        }
        if (now - started_ >= config_.settings.handshakeWindow) {
            return finish(ChannelEnd::tryNextServer(event::kTransportError, "the handshake did not complete in time"));
        }
        if (!config_.username && primary().phase == KeyState::Phase::keyExchange &&
            now - primary().keyMessageSent >= kKeyAnswerPatience) {
            return finish(ChannelEnd::fatalError(
                event::kAuthFailed, "the server did not answer the key exchange; it may want a user name and password, "
                                    "which the profile does not send (no auth-user-pass)"));
        }
        if (pushRequested_ && now >= nextPushRequest_) {
            nextPushRequest_ = now + kPushRequestInterval;
            sendText(primary(), kPushRequest, now);
        }
    }
    const auto overdue = std::find_if(keys_.begin(), keys_.end(), [&](const auto& key) {
        return connected_ && !key->data && now - key->created >= config_.settings.handshakeWindow;
    });
    if (overdue != keys_.end()) {
        // A renegotiation that failed (its packets lost on a bad path, or the server gave up
        // on it) is tried anew while the key in use still carries the tunnel, which the server
        // shows by having been heard since it began. A new session's handshake the server
        // repeats on its own.
        const KeyState& failed = **overdue;
        if (failed.keyId == 0 || !sendingKey() || lastReceived_ <= failed.created) {
            return finish(ChannelEnd::retrySameServer(event::kTransportError, "the key renegotiation did not complete in time"));
        }
        host_.log("the key renegotiation did not complete in time; trying again");
        startRenegotiation(nextKeyId(failed.keyId), now);
    }
    for (auto& key : keys_) {
        sendControlPackets(*key, now);
        if (key->ackRepeatAt && *key->ackRepeatAt <= now) {
            // The server renews the session's token after a renegotiation, but at times leaves
            // the renewal unsent until it hears from us again on that key; the next
            // renegotiation would then present a token past its renewal window. A repeated ack
            // (which a peer ignores) is that word.
            key->ackRepeatAt.reset();
            if (key->lastDelivered) sendAck(*key, {*key->lastDelivered}, now);
        }
    }
    std::erase_if(keys_, [&](const auto& key) { return key->retireAt && *key->retireAt <= now; });
    if (!connected_ || end_) return;
    if (renegotiationDue(now)) startRenegotiation(nextKeyId(keys_.front()->keyId), now);
    if (pingRestart_.count() > 0 && now - lastReceived_ >= pingRestart_) {
        return finish(ChannelEnd::restartQuietly("no packet from the server in the ping-restart time"));
    }
    if (ping_.count() > 0 && now - lastSent_ >= ping_) {
        data::frameOutgoing(compression_, data::kPingMessage, framed_);
        sendData(framed_, now);
    }
}

void Channel::notifyExit(Clock::time_point now) {
    if (!connected_ || end_) return;
    if (ccExit_) {
        for (auto& key : keys_) {
            if (key->data) return sendText(*key, "EXIT", now);
        }
    } else if (config_.transport == transport::Protocol::udp) {
        data::frameOutgoing(compression_, data::occExitMessage(), framed_);
        sendData(framed_, now);
    }
}

Clock::time_point Channel::nextWake(Clock::time_point now) const {
    Clock::time_point wake = now + kHeartbeat;
    for (const auto& key : keys_) {
        if (const auto deadline = key->sender.nextDeadline()) wake = std::min(wake, *deadline);
    }
    if (pushRequested_) wake = std::min(wake, nextPushRequest_);
    return wake;
}

}  // namespace ovpn::session
