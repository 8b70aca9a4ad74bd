// One OpenVPN session with one server over one transport link, without any I/O of its own: the
// driver hands it the packets the link received, the packets the tunnel produced and the time,
// and it answers through `ChannelHost` with packets for the server and for the tunnel, progress
// and the tunnel to build. Inside: the control channel (protection, reliable delivery, one TLS
// session per key id), the key exchange, the pushed options, the data channel keys with their
// renegotiation (and a new session when the server starts over), keepalive and the session's
// end. Owned by the connection's event loop thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ovpn/data/CompressionFraming.h"
#include "ovpn/data/DataChannel.h"
#include "ovpn/negotiation/PushReplyCollector.h"
#include "ovpn/transport/Protocol.h"
#include "ovpn/session/ChannelSettings.h"
#include "ovpn/session/KeyState.h"
#include "ovpn/tls/TlsSession.h"
#include "ovpn/wire/ControlChannelCodec.h"

namespace ovpn::session {

using Clock = std::chrono::steady_clock;

class ChannelHost {
public:
    virtual ~ChannelHost() = default;
    virtual void sendToServer(std::span<const std::uint8_t> packet) = 0;
    virtual void sendToTunnel(std::span<const std::uint8_t> packet) = 0;
    // A step of the connection ("GET_CONFIG", "ASSIGN_IP").
    virtual void progress(const std::string& event) = 0;
    // A line for developers; never a secret.
    virtual void log(const std::string& text) = 0;
    // The server's options are complete: describe the tunnel and establish it. False: no tunnel.
    virtual bool establishTunnel(const negotiation::PushedOptions& options) = 0;
};

struct ChannelConfig {
    wire::ControlChannelCodec codec;
    std::shared_ptr<tls::TlsContext> tls;
    transport::Protocol transport = transport::Protocol::udp;
    std::string optionsString;  // the compatibility string of the key exchange
    std::string peerInfo;
    std::optional<std::string> username;  // with `password` when the server checks them
    std::optional<std::string> password;
    std::vector<std::string> ciphers;  // offered data ciphers
    std::string fallbackCipher;        // when the server negotiates none
    ChannelSettings settings;          // the session plan's
    wire::RetransmitTimeouts retransmit;
    const OptionList* profile = nullptr;  // its pull-filter and route-nopull lines; outlives the channel
};

// How and why the session ended, one constructor per kind of end. `event` is the name the client
// reports, empty for an end that reports none; `fatal` ends the whole connection; otherwise the
// driver connects again (`sameServer`: to the same address).
struct ChannelEnd {
    // Nothing a new attempt could change: the connection ends.
    static ChannelEnd fatalError(const char* event, std::string info) { return {event, true, false, std::move(info)}; }
    // This server failed us: the driver goes on with the next address or server.
    static ChannelEnd tryNextServer(const char* event, std::string info) { return {event, false, false, std::move(info)}; }
    // The server is fine but this session is not: a new one with the same server.
    static ChannelEnd retrySameServer(const char* event, std::string info) { return {event, false, true, std::move(info)}; }
    // A session that ran out its course (the server fell silent past ping-restart, or refused a
    // token it gave): a new session with the same server, and the "RECONNECTING" that the driver
    // reports is the whole story; an error event would stand as the tunnel's last error.
    static ChannelEnd restartQuietly(std::string info) { return {{}, false, true, std::move(info)}; }
    // The TLS layer's failure: its own kinds end the connection; any other failure of the
    // exchange ends only this server's turn.
    static ChannelEnd tlsFailure(const tls::TlsFailure& failure);

    std::string event;
    bool fatal = false;
    bool sameServer = false;
    std::string info;  // for developers; never a secret
};

// The event that reports a TLS failure, wherever it happens (building the context or in a
// handshake).
const char* tlsFailureEvent(const tls::TlsFailure& failure);

class Channel {
public:
    Channel(ChannelConfig config, ChannelHost& host);
    ~Channel();

    void start(Clock::time_point now);
    void receive(std::span<const std::uint8_t> packet, Clock::time_point now);
    void sendTunnelPacket(std::span<const std::uint8_t> packet, Clock::time_point now);
    void tick(Clock::time_point now);
    // Says goodbye to the server (a stop): the control channel's EXIT or the data channel's
    // exit message, as the server understands.
    void notifyExit(Clock::time_point now);

    // When `tick` must run next at the latest, seen from `now`.
    Clock::time_point nextWake(Clock::time_point now) const;
    bool answered() const { return answered_; }
    bool connected() const { return connected_; }
    const std::optional<ChannelEnd>& end() const { return end_; }
    std::uint64_t droppedPackets() const { return dropped_; }

private:
    KeyState* keyState(std::uint8_t keyId);
    KeyState& primary() { return *keys_.front(); }
    KeyState* sendingKey();
    void finish(ChannelEnd end);
    void receiveControl(std::span<const std::uint8_t> packet, Clock::time_point now);
    void beginNewSession(Clock::time_point now);
    // Opens key id 0 of a session with our hard reset, which the server answers with its own.
    void sendHardReset(Clock::time_point now);
    void receiveData(std::span<const std::uint8_t> packet, Clock::time_point now);
    void pump(KeyState& key, Clock::time_point now);
    void handleRecord(KeyState& key, std::span<const std::uint8_t> record, Clock::time_point now);
    void acceptServerKey(KeyState& key, Clock::time_point now);
    void handleMessage(KeyState& key, std::string_view message, Clock::time_point now);
    void handlePushReply(std::string_view options, Clock::time_point now);
    bool installDataKey(KeyState& key, Clock::time_point now);
    void flushTls(KeyState& key, Clock::time_point now);
    void sendControlPackets(KeyState& key, Clock::time_point now);
    void sendAck(const KeyState& key, std::vector<std::uint32_t> acks, Clock::time_point now);
    void sendText(KeyState& key, std::string_view text, Clock::time_point now);
    void sendData(std::span<const std::uint8_t> payload, Clock::time_point now);
    void startRenegotiation(std::uint8_t keyId, Clock::time_point now);
    bool renegotiationDue(Clock::time_point now) const;
    std::uint32_t wallSeconds() const;

    ChannelConfig config_;
    ChannelHost& host_;
    wire::SessionId sessionId_;
    std::optional<wire::SessionId> remoteSessionId_;
    // Newest first: the key that sends, then the one retiring (receives only until it expires).
    std::vector<std::unique_ptr<KeyState>> keys_;
    Clock::time_point started_{};
    Clock::time_point lastSent_{};
    Clock::time_point lastReceived_{};
    Clock::time_point nextPushRequest_{};
    bool answered_ = false;
    bool pushRequested_ = false;
    bool connected_ = false;
    bool ekm_ = false;
    bool ccExit_ = false;
    std::string cipher_;
    std::optional<std::uint32_t> peerId_;
    data::CompressionFraming compression_ = data::CompressionFraming::none;
    negotiation::PushReplyCollector pushReply_;
    std::optional<std::string> authToken_;
    std::optional<std::string> authTokenUser_;
    std::chrono::seconds ping_{0};
    std::chrono::seconds pingRestart_{0};
    std::optional<ChannelEnd> end_;
    std::uint64_t dropped_ = 0;
    std::vector<std::uint8_t> scratch_;
    std::vector<std::uint8_t> framed_;
};

}  // namespace ovpn::session
