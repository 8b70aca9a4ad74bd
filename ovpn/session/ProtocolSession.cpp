#include "ovpn/session/ProtocolSession.h"

#include <asio.hpp>
#include <openssl/crypto.h>

#include <cstring>
#include <optional>
#include <system_error>

#include "ovpn/DatagramBatch.h"
#include "ovpn/DatagramQueue.h"
#include "ovpn/EventNames.h"
#include "ovpn/PacketFraming.h"
#include "ovpn/ProfileParser.h"
#include "ovpn/StaticKey.h"
#include "ovpn/negotiation/PeerInfo.h"
#include "ovpn/negotiation/TunnelDescription.h"
#include "ovpn/session/Channel.h"
#include "ovpn/session/SessionPlan.h"
#include "ovpn/session/TlsPreparation.h"
#include "ovpn/transport/Link.h"
#include "ovpn/transport/Resolver.h"

namespace ovpn::session {
namespace {

using namespace std::chrono_literals;
using ClientAPI::Status;

// Room for a batch of packets to the tunnel, whatever their size: every datagram fits once the
// queue is sent.
constexpr std::size_t kTunnelQueueBytes = 256 * 1024;

constexpr const char* kDefaultCiphers[] = {"AES-256-GCM", "AES-128-GCM", "CHACHA20-POLY1305"};

// What this client does of the protocol's extensions: DATA_V2 with a peer id, a push reply
// without waiting for the request, data keys from keying-material export, the EXIT message and
// the protocol flags, and the `dns` option.
constexpr unsigned kProtocolFeatures = negotiation::ProtoFlag::dataV2 | negotiation::ProtoFlag::requestPush |
                                       negotiation::ProtoFlag::tlsKeyExport | negotiation::ProtoFlag::ccExitNotify |
                                       negotiation::ProtoFlag::dnsOption;

// What the 2.6 server writes as its own link-mtu for an AEAD data channel, over the tun-mtu
// (1549 for 1500): it compares the two strings and only warns when they differ, so the value
// keeps its log quiet rather than deciding anything.
constexpr int kLinkMtuOverhead = 49;

std::string optionsString(transport::Protocol transport, int mtu) {
    return "V4,dev-type tun,link-mtu " + std::to_string(mtu + kLinkMtuOverhead) + ",tun-mtu " + std::to_string(mtu) +
           ",proto " + (transport == transport::Protocol::tcp ? "TCPv4_CLIENT" : "UDPv4") + ",keysize 256,key-method 2,tls-client";
}

// Everything one connect needs, built before any socket opens; the failure is the event that
// ends the connection at once.
struct Prepared {
    OptionList options;
    SessionPlan plan;
    std::shared_ptr<tls::TlsContext> tls;
    std::optional<wire::ControlChannelCodec> codec;
    std::optional<std::string> username;
    std::optional<std::string> password;
    std::string peerInfo;
    std::vector<std::string> ciphers;
};

class Driver final : public ChannelHost {
public:
    Driver(ClientAPI::OpenVPNClient& client, SessionControl& control, const ClientAPI::Config& config, Prepared& prepared)
        : client_(client), control_(control), config_(config), prepared_(prepared),
          io_(std::make_shared<asio::io_context>(1)), reconnectWait_(*io_), nextRemoteWait_(*io_), linkOpenTimeout_(*io_),
          channelWake_(*io_), attemptDeadline_(*io_) {}

    ~Driver() override {
        OPENSSL_cleanse(prepared_.password ? prepared_.password->data() : nullptr, prepared_.password ? prepared_.password->size() : 0);
    }

    Status run() {
        control_.setWakeup([io = io_, this] { asio::post(*io, [this] { takeRequests(); }); });
        asio::post(*io_, [this] {
            if (!takeRequests()) beginAttempt();
        });
        // A paused connection has nothing in flight but must still hear the reconnect: the loop
        // runs until the connection finishes.
        const auto keepRunning = asio::make_work_guard(*io_);
        io_->run();
        control_.setWakeup(nullptr);
        return status_;
    }

    // ChannelHost
    void sendToServer(std::span<const std::uint8_t> packet) override {
        if (link_) link_->send(packet);
    }

    void sendToTunnel(std::span<const std::uint8_t> packet) override {
        if (!tunnel_ || packet.empty()) return;
        std::uint8_t* slot = tunnelQueue_.appendSendingFirst(kPacketHeaderSize + packet.size(), tunnel_->native_handle(), {});
        if (slot == nullptr) return;  // longer than any datagram the socket carries
        const std::uint32_t family = (packet[0] >> 4) == 6 ? kPacketFamilyIPv6 : kPacketFamilyIPv4;
        const auto header = packetHeader(family);
        std::memcpy(slot, header.data(), header.size());
        std::memcpy(slot + header.size(), packet.data(), packet.size());
        if (tunnelFlushPosted_) return;
        // The packets of one received batch go to the tunnel together when the pass ends.
        tunnelFlushPosted_ = true;
        asio::post(*io_, [this] {
            tunnelFlushPosted_ = false;
            flushTunnel();
        });
    }

    void progress(const std::string& step) override {
        if (step == event::kConnected) {
            attemptDeadline_.cancel();
            lastWorkingAddresses_[remoteIndex_] = remoteAddress_;
        }
        emit(step, false, false);
    }

    bool establishTunnel(const negotiation::PushedOptions& options) override {
        closeTunnel(false);
        if (const auto failure = negotiation::describeTunnel(options, prepared_.options, remoteAddress_.to_string(),
                                                             remoteAddress_.is_v6(), client_)) {
            log("tunnel: " + *failure);
            return false;
        }
        client_.tun_builder_set_event_loop(io_);
        const int descriptor = client_.tun_builder_establish();
        if (descriptor < 0) return false;
        tunnel_.emplace(*io_, descriptor);
        // Slots for the tunnel's MTU: the owner's interface hands on no longer packet.
        const std::size_t slot = static_cast<std::size_t>(negotiation::tunnelMtu(options)) + kPacketHeaderSize;
        if (!tunnelBatch_ || tunnelBatch_->slotSize() != slot) tunnelBatch_.emplace(kPacketBatch, slot);
        readTunnel();
        return true;
    }

private:
    void emit(const std::string& name, bool error, bool fatal, std::string info = {}) {
        client_.event(ClientAPI::Event{error, fatal, name, std::move(info)});
    }

    void log(const std::string& text) override { client_.log(ClientAPI::LogInfo{text}); }

    // Follows what other threads asked; true when the connection ends (a stop).
    bool takeRequests() {
        if (finished_) return true;
        if (control_.stopped()) {
            finishConnection({}, event::kDisconnected);
            return true;
        }
        while (auto request = control_.takeRequest()) {
            if (request->kind == SessionControl::Request::Kind::pause) {
                pause();
            } else {
                resumeAfter(std::chrono::seconds(std::max(0, request->seconds)));
            }
        }
        return false;
    }

    void pause() {
        if (paused_) return;
        dropChannel(true);
        closeTunnel(false);
        paused_ = true;
        attemptDeadline_.cancel();
        ++resolution_;
        emit(event::kPause, false, false);
    }

    void resumeAfter(std::chrono::seconds delay) {
        if (!paused_) {
            // Connected or connecting: start over with the current server.
            emit(event::kReconnecting, false, false);
            dropChannel(true);
            closeTunnel(false);
            scheduleAttempt(delay);
            return;
        }
        paused_ = false;
        emit(event::kResume, false, false);
        scheduleAttempt(delay);
    }

    void scheduleAttempt(std::chrono::steady_clock::duration delay) {
        cancelWaits();
        reconnectWait_.expires_after(delay);
        reconnectWait_.async_wait([this](asio::error_code error) {
            if (!error && !finished_ && !paused_) beginAttempt();
        });
    }

    // One attempt: the remotes from the current one on, until a channel connects or the
    // configured time runs out.
    void beginAttempt() {
        if (config_.connTimeout > 0) {
            attemptDeadline_.expires_after(std::chrono::seconds(config_.connTimeout));
            attemptDeadline_.async_wait([this](asio::error_code error) {
                if (!error && !finished_ && !paused_) connectionTimedOut();
            });
        }
        tryRemote();
    }

    void connectionTimedOut() {
        dropChannel(false);
        ++resolution_;
        if (client_.pause_on_connection_timeout()) {
            emit(event::kConnectionTimeout, true, false);
            paused_ = true;
            emit(event::kPause, false, false);
            return;
        }
        emit(event::kConnectionTimeout, true, true);
        finishConnection(Status{true, event::kConnectionTimeout, "no server answered in time"}, {});
    }

    void tryRemote() {
        if (finished_ || paused_) return;
        const Remote& remote = prepared_.plan.remotes[remoteIndex_];
        emit(event::kResolve, false, false);
        const auto family = remote.family;
        const std::uint64_t attempt = ++resolution_;
        transport::resolveHost(io_, remote.host, [this, family, attempt](std::vector<asio::ip::address> found) {
            // An answer for an attempt that a pause or a newer attempt replaced is dropped.
            if (attempt != resolution_ || finished_ || paused_) return;
            addresses_.clear();
            for (const asio::ip::address& address : found) {
                if (family == Remote::Family::v4 && !address.is_v4()) continue;
                if (family == Remote::Family::v6 && !address.is_v6()) continue;
                addresses_.push_back(address);
            }
            if (addresses_.empty()) {
                // While reconnecting, the name servers may well be the tunnel's, which are away
                // with the server: the address that last worked is the best guess there is.
                const auto& lastWorking = lastWorkingAddresses_[remoteIndex_];
                if (!lastWorking) return remoteFailed("the server's name did not resolve");
                log("the server's name did not resolve; trying the address that last worked, " + lastWorking->to_string());
                addresses_.push_back(*lastWorking);
            }
            addressIndex_ = 0;
            tryAddress();
        });
    }

    void tryAddress() {
        if (finished_ || paused_) return;
        if (addressIndex_ >= addresses_.size()) return remoteFailed("no address of the server answered");
        const Remote& remote = prepared_.plan.remotes[remoteIndex_];
        remoteAddress_ = addresses_[addressIndex_];
        transport::LinkCallbacks callbacks;
        callbacks.protect = [this](int socket, const asio::ip::address& address) {
            const bool protectedSocket = client_.socket_protect(socket, address.to_string(), address.is_v6());
            if (protectedSocket) remoteTriedThisCycle_ = true;
            return protectedSocket;
        };
        callbacks.opened = [this] { linkOpened(); };
        callbacks.received = [this](std::span<const std::uint8_t> packet) {
            if (!channel_) return;
            channel_->receive(packet, Clock::now());
            afterChannel();
        };
        callbacks.failed = [this](std::string reason) {
            channelFailed(ChannelEnd::tryNextServer(event::kTransportError, std::move(reason)));
        };
        callbacks.countIn = [this](std::size_t bytes) { control_.countIn(bytes); };
        callbacks.countOut = [this](std::size_t bytes) { control_.countOut(bytes); };
        callbacks.log = [this](std::string line) { log(line); };
        link_ = transport::Link::create(*io_, remote.transport, std::move(callbacks));
        emit(event::kWait, false, false);
        // A TCP connect that hangs is bounded like a silent UDP server.
        cancelWaits();
        linkOpenTimeout_.expires_after(prepared_.plan.channel.serverPollTimeout);
        linkOpenTimeout_.async_wait([this, link = link_](asio::error_code error) {
            if (!error && link_ == link && !channel_) {
                channelFailed(ChannelEnd::tryNextServer(event::kTransportError, "connecting timed out"));
            }
        });
        link_->open(remoteAddress_, remote.port);
    }

    void linkOpened() {
        linkOpenTimeout_.cancel();
        const Remote& remote = prepared_.plan.remotes[remoteIndex_];
        const SessionPlan& plan = prepared_.plan;
        ChannelConfig config{
            .codec = *prepared_.codec,
            .tls = prepared_.tls,
            .transport = remote.transport,
            .optionsString = optionsString(remote.transport, plan.tunMtu),
            .peerInfo = prepared_.peerInfo,
            .username = prepared_.username,
            .password = prepared_.password,
            .ciphers = prepared_.ciphers,
            .fallbackCipher = plan.fallbackCipher,
            .settings = plan.channel,
            .retransmit = {},
            .profile = &prepared_.options,
        };
        announcedConnecting_ = false;
        channel_ = std::make_unique<Channel>(std::move(config), *this);
        channel_->start(Clock::now());
        afterChannel();
    }

    // After every step of the channel: report, end or set its next timer.
    void afterChannel() {
        if (!channel_) return;
        if (channel_->answered() && !announcedConnecting_) {
            announcedConnecting_ = true;
            emit(event::kConnecting, false, false);
        }
        if (const auto& end = channel_->end()) return channelFailed(*end);
        // Re-arming a timer is a system call: on the packet path it happens only when the
        // channel needs to wake earlier than already planned.
        const Clock::time_point wake = channel_->nextWake(Clock::now());
        if (channelWakeArmed_ && wake >= channelWakeAt_) return;
        channelWakeArmed_ = true;
        channelWakeAt_ = wake;
        channelWake_.expires_at(wake);
        channelWake_.async_wait([this, channel = channel_.get()](asio::error_code error) {
            if (error || channel_.get() != channel) return;
            channelWakeArmed_ = false;
            channel_->tick(Clock::now());
            afterChannel();
        });
    }

    void channelFailed(ChannelEnd end) {
        const bool wasConnected = channel_ && channel_->connected();
        if (!end.info.empty()) log(end.info);
        dropChannel(false);
        if (end.fatal) {
            emit(end.event, true, true, end.info);
            return finishConnection(Status{true, end.event, end.info}, {});
        }
        if (!end.event.empty()) emit(end.event, true, false, end.info);
        if (wasConnected) {
            closeTunnel(false);
            emit(event::kReconnecting, false, false);
            if (!end.sameServer) remoteIndex_ = (remoteIndex_ + 1) % prepared_.plan.remotes.size();
            scheduleAttempt(prepared_.plan.remotes.size() > 1 ? 0s : 1s);
            return;
        }
        ++addressIndex_;
        tryAddress();
    }

    void remoteFailed(std::string why) {
        const bool last = remoteIndex_ + 1 >= prepared_.plan.remotes.size();
        if (last && !remoteTriedThisCycle_) {
            // Not one remote could even be tried (no name resolved, every socket refused by the
            // owner): trying again changes nothing.
            emit(event::kTransportError, true, true, why);
            return finishConnection(Status{true, event::kTransportError, why}, {});
        }
        if (last) remoteTriedThisCycle_ = false;
        emit(event::kTransportError, true, false, why);
        remoteIndex_ = last ? 0 : remoteIndex_ + 1;
        // After the last remote, begin again from the first after the retry pause; the
        // connection time-out bounds it all.
        cancelWaits();
        nextRemoteWait_.expires_after(last ? std::chrono::steady_clock::duration(prepared_.plan.connectRetry) : 0s);
        nextRemoteWait_.async_wait([this](asio::error_code error) {
            if (!error && !finished_ && !paused_) tryRemote();
        });
    }

    void dropChannel(bool sayGoodbye) {
        if (channel_ && sayGoodbye) channel_->notifyExit(Clock::now());
        channel_.reset();
        if (link_) link_->close();
        link_.reset();
        cancelWaits();
        channelWake_.cancel();
        channelWakeArmed_ = false;
    }

    // A connection waits for one thing at a time: a new step replaces what the last one waited for.
    void cancelWaits() {
        reconnectWait_.cancel();
        nextRemoteWait_.cancel();
        linkOpenTimeout_.cancel();
    }

    void flushTunnel() {
        // A full socket drops the packets, as a full interface queue would.
        if (tunnel_) tunnelQueue_.send(tunnel_->native_handle(), {});
        tunnelQueue_.clear();
    }

    void readTunnel() {
        tunnel_->async_wait(asio::posix::stream_descriptor::wait_read, [this](asio::error_code error) {
            if (error == asio::error::operation_aborted || !tunnel_) return;
            if (error) {
                log("tunnel: " + error.message());
                return;
            }
            // Under load more packets are already waiting: one call takes up to a batch of them,
            // and the loop's poll comes round again only after they are through the channel.
            const auto received = tunnelBatch_->receive(tunnel_->native_handle());
            if (received.error != 0 && received.error != EAGAIN && received.error != EWOULDBLOCK) {
                log("tunnel: " + std::generic_category().message(received.error));
                return;
            }
            for (std::size_t i = 0; i < received.count && channel_; ++i) {
                // A datagram longer than the tunnel's MTU comes back empty and is dropped.
                const auto datagram = tunnelBatch_->datagram(i);
                if (datagram.size() > kPacketHeaderSize) {
                    channel_->sendTunnelPacket(datagram.subspan(kPacketHeaderSize), Clock::now());
                }
            }
            afterChannel();
            if (tunnel_) readTunnel();
        });
    }

    void closeTunnel(bool disconnect) {
        if (!tunnel_) return;
        tunnelQueue_.clear();
        asio::error_code ignored;
        tunnel_->close(ignored);
        tunnel_.reset();
        client_.tun_builder_teardown(disconnect);
    }

    void finishConnection(Status status, const char* event) {
        if (finished_) return;
        finished_ = true;
        dropChannel(true);
        if (tunnel_) closeTunnel(true);
        attemptDeadline_.cancel();
        ++resolution_;
        if (event) emit(event, false, false);
        status_ = std::move(status);
        io_->stop();
    }

    ClientAPI::OpenVPNClient& client_;
    SessionControl& control_;
    const ClientAPI::Config& config_;
    Prepared& prepared_;
    // Run by this one thread, so work it posts to itself never wakes the reactor.
    std::shared_ptr<asio::io_context> io_;
    asio::steady_timer reconnectWait_;    // until the next attempt begins
    asio::steady_timer nextRemoteWait_;   // until the next remote is tried
    asio::steady_timer linkOpenTimeout_;  // until a link that does not open counts as failed
    asio::steady_timer channelWake_;      // until the channel's next timer is due
    Clock::time_point channelWakeAt_{};
    bool channelWakeArmed_ = false;
    asio::steady_timer attemptDeadline_;  // until the attempt has taken the configured connection time
    std::uint64_t resolution_ = 0;  // the current name resolution; earlier answers are stale
    std::size_t remoteIndex_ = 0;
    // Of each remote, the address of its last connected channel.
    std::vector<std::optional<asio::ip::address>> lastWorkingAddresses_{prepared_.plan.remotes.size()};
    std::vector<asio::ip::address> addresses_;
    std::size_t addressIndex_ = 0;
    asio::ip::address remoteAddress_;
    std::shared_ptr<transport::Link> link_;
    std::unique_ptr<Channel> channel_;
    std::optional<asio::posix::stream_descriptor> tunnel_;
    std::optional<DatagramBatch> tunnelBatch_;  // the tunnel reader's slots, kept across tunnels
    // What the server sent for the tunnel during this pass of the loop.
    DatagramQueue tunnelQueue_{kPacketBatch, kTunnelQueueBytes, 0};
    bool tunnelFlushPosted_ = false;
    bool announcedConnecting_ = false;
    bool remoteTriedThisCycle_ = false;
    bool paused_ = false;
    bool finished_ = false;
    Status status_;
};

// Reads the profile into what the driver needs; the failed event's name when it cannot run, or a
// status without error when the connection was stopped meanwhile.
std::variant<Prepared, Status> prepare(const ClientAPI::Config& config, const ClientAPI::ProvideCreds& creds,
                                       SessionControl& control) {
    Prepared prepared;
    ProfileParse parse = parseProfile(config.content);
    if (!parse.ok()) return Status{true, ClientAPI::kConfigErrorStatus, "profile: " + parse.error};
    prepared.options = std::move(parse.list);
    PlanReading reading = readSessionPlan(prepared.options);
    if (!reading.unsupported.empty()) return Status{true, reading.unsupported, reading.why};
    prepared.plan = std::move(reading.plan);

    // Opening the key may run key derivations that OpenSSL cannot interrupt: a stop must not wait.
    auto preparedTls = prepareTlsUnlessStopped(prepared.options, config.privateKeyPassword, control);
    if (!preparedTls) return Status{};
    auto& context = *preparedTls;
    if (auto* failure = std::get_if<tls::TlsFailure>(&context)) {
        return Status{true, tlsFailureEvent(*failure), failure->message};
    }
    prepared.tls = std::get<std::shared_ptr<tls::TlsContext>>(context);

    const SessionPlan& plan = prepared.plan;
    switch (plan.protection) {
        case ControlProtection::none: prepared.codec = wire::ControlChannelCodec::plain(); break;
        case ControlProtection::tlsAuth:
            if (const auto key = ovpn::parseStaticKey(plan.protectionKey)) {
                if (auto codec = wire::ControlChannelCodec::tlsAuth(*key, plan.channel.authDigest, plan.keyDirection)) {
                    prepared.codec = std::move(*codec);
                }
            }
            break;
        case ControlProtection::tlsCrypt:
            if (const auto key = ovpn::parseStaticKey(plan.protectionKey)) prepared.codec = wire::ControlChannelCodec::tlsCrypt(*key);
            break;
        case ControlProtection::tlsCryptV2:
            if (const auto key = wire::parseTlsCryptV2ClientKey(plan.protectionKey)) {
                prepared.codec = wire::ControlChannelCodec::tlsCryptV2(*key);
            }
            break;
    }
    if (!prepared.codec) return Status{true, ClientAPI::kConfigErrorStatus, "the control channel key cannot be read"};

    if (plan.userPassword) {
        prepared.username = creds.username;
        prepared.password = plan.staticChallenge ? negotiation::staticChallengePassword(creds.password, creds.response)
                                                 : creds.password;
    }
    prepared.ciphers = plan.dataCiphers;
    if (prepared.ciphers.empty()) prepared.ciphers.assign(std::begin(kDefaultCiphers), std::end(kDefaultCiphers));
    prepared.peerInfo = negotiation::buildPeerInfo({config.guiVersion, prepared.ciphers, plan.tunMtu, kProtocolFeatures});
    return prepared;
}

}  // namespace

Status ProtocolSession::run(ClientAPI::OpenVPNClient& client, SessionControl& control, const ClientAPI::Config& config,
                            const ClientAPI::ProvideCreds& creds) {
    if (control.stopped()) return {};
    const InitProcess::Init init;
    auto prepared = prepare(config, creds, control);
    if (auto* failure = std::get_if<Status>(&prepared)) {
        if (!failure->error) return {};  // stopped while preparing
        client.event(ClientAPI::Event{true, true, failure->status, failure->message});
        return *failure;
    }
    Driver driver(client, control, config, std::get<Prepared>(prepared));
    return driver.run();
}

}  // namespace ovpn::session
