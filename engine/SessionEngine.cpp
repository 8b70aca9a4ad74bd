// The session operations of the engine: start, the session task on its own thread, the session
// end, the stop loop, pause and resume, event delivery and statistics.
#include <algorithm>
#include <exception>
#include <thread>
#include <utility>

#include "engine/Client.h"
#include "engine/LibraryText.h"
#include "engine/QVOpenVPN.h"
#include "ovpn/EventNames.h"
#include "ovpn/session/ProtocolSession.h"

namespace quorvi {
namespace {

constexpr const char* kSessionAlreadyRunning = "A VPN session is already running.";
constexpr const char* kStoppedBeforeConnecting = "The VPN stopped before it could connect.";
constexpr const char* kPauseReason = "Waiting for network";

// The library gives up connecting after this many seconds.
constexpr int kConnectionTimeout = 30;
constexpr std::chrono::milliseconds kStopRepeat{100};

std::string connectionFailed(const std::string& name) { return "Connection failed (" + name + ")."; }

// A credential the host did not give is empty; one that is not a text is refused by throwing.
std::string credential(const nlohmann::json& credentials, const char* key) {
    if (!credentials.is_object() || !credentials.contains(key)) return {};
    return credentials.at(key).get<std::string>();
}

}  // namespace

SessionFactory protocolSessions() {
    return [] { return std::make_unique<ovpn::session::ProtocolSession>(); };
}

std::shared_ptr<QVOpenVPN> QVOpenVPN::create(MainQueue& mainQueue, SessionFactory sessions) {
    return std::shared_ptr<QVOpenVPN>(new QVOpenVPN(mainQueue, std::move(sessions)));
}

QVOpenVPN::QVOpenVPN(MainQueue& mainQueue, SessionFactory sessions)
    : mainQueue_(mainQueue), sessions_(std::move(sessions)), packetQueue_(std::make_shared<SerialQueue>(kPacketQueueLabel)) {}

QVOpenVPN::~QVOpenVPN() {
    // The client goes first: its callbacks refer to the engine's state.
    client_.reset();
}

void QVOpenVPN::start(std::string profileText, nlohmann::json credentials,
                      const std::shared_ptr<PacketTunnelProvider>& provider, bool reconnect,
                      StartCompletion completion) {
    if (running_) {
        completion(makeEngineError(kSessionAlreadyRunning));
        return;
    }
    provider_ = provider;
    reconnect_ = reconnect;
    startup_ = std::move(completion);
    running_ = true;
    stopRequested_ = false;
    Client* client;
    {
        std::lock_guard lock(clientMutex_);
        client_ = std::make_unique<Client>(weak_from_this(), sessions_());
        client = client_.get();
    }
    // The thread holds the engine until the session has ended; the engine then outlives it, so
    // nobody joins it.
    std::thread([self = shared_from_this(), client, profileText = std::move(profileText),
                 credentials = std::move(credentials)] { self->runSession(*client, profileText, credentials); })
        .detach();
}

void QVOpenVPN::runSession(Client& client, const std::string& profileText, const nlohmann::json& credentials) {
    try {
        ovpn::ClientAPI::Config config;
        config.content = profileText;
        config.guiVersion = kGuiVersion;
        config.connTimeout = kConnectionTimeout;
        config.compressionMode = kCompressionMode;
        config.privateKeyPassword = credential(credentials, "privateKeyPassword");
        bool refused = client.eval_config(config).error;
        if (!refused) {
            ovpn::ClientAPI::ProvideCreds creds;
            creds.username = credential(credentials, "username");
            creds.password = credential(credentials, "password");
            creds.response = credential(credentials, "response");
            refused = client.provide_creds(creds).error;
        }
        if (refused) {
            handleEvent(ovpn::event::kEngineError, true, true);
        } else if (const ovpn::ClientAPI::Status status = client.connect();
                   status.error && !client.reportedFatalEvent()) {
            // The library reports the failure that ends a connection as a fatal event, and
            // returns it as connect's status too: only a failure it did not report becomes one.
            handleEvent(utf8OrEmpty(status.status), true, true);
        }
    } catch (...) {
        handleEvent(ovpn::event::kEngineError, true, true);
    }
    closePackets();
    mainQueue_.post([self = shared_from_this()] { self->endSession(); });
}

void QVOpenVPN::endSession() {
    running_ = false;
    // This session's completions are taken before the handler runs: a host that starts its next
    // session from "SESSION_ENDED" must not have that session's start answered for this one.
    auto startup = std::exchange(startup_, nullptr);
    auto shutdown = std::exchange(shutdown_, nullptr);
    callEventHandler(ovpn::event::kSessionEnded, false, false);
    if (startup) startup(makeEngineError(kStoppedBeforeConnecting));
    if (shutdown) shutdown();
}

void QVOpenVPN::callEventHandler(const std::string& name, bool error, bool fatal) {
    // Called through a copy: a handler may replace or clear itself while it runs.
    if (const EventHandler handler = eventHandler_) handler(name, error, fatal);
}

void QVOpenVPN::stop(StopCompletion completion) {
    if (!running_) {
        completion();
        return;
    }
    shutdown_ = std::move(completion);
    stopRequested_ = true;
    requestStop();
}

void QVOpenVPN::requestStop() {
    if (!running_ || !stopRequested_) return;
    if (client_) client_->stop();
    mainQueue_.postAfter(kStopRepeat, [self = shared_from_this()] { self->requestStop(); });
}

void QVOpenVPN::setReconnectEnabled(bool enabled) { reconnect_ = enabled; }

void QVOpenVPN::pauseForNetwork() {
    if (running_ && !stopRequested_ && reconnect_ && client_) client_->pause(kPauseReason);
}

void QVOpenVPN::resumeConnection() {
    if (running_ && !stopRequested_ && reconnect_ && client_) client_->reconnect(0);
}

void QVOpenVPN::handleEvent(std::string name, bool error, bool fatal) {
    mainQueue_.post([self = shared_from_this(), name = std::move(name), error, fatal] {
        self->callEventHandler(name, error, fatal);
        if (name == ovpn::event::kConnected && self->startup_) std::exchange(self->startup_, nullptr)(std::nullopt);
        if (fatal && self->startup_) std::exchange(self->startup_, nullptr)(makeEngineError(connectionFailed(name)));
        if (name == ovpn::event::kReconnecting && !self->reconnect_) {
            self->stopRequested_ = true;
            self->requestStop();
        }
    });
}

EngineStatistics QVOpenVPN::statistics() const {
    ovpn::ClientAPI::TransportStats stats;
    {
        std::lock_guard lock(clientMutex_);
        if (client_ && running_) stats = client_->transport_stats();
    }
    return EngineStatistics{
        {"bytesIn", std::max<std::int64_t>(stats.bytesIn, 0)},
        {"bytesOut", std::max<std::int64_t>(stats.bytesOut, 0)},
        {"tunnelAddress", address()},
        {"routeScope", routeScope()},
    };
}

std::string QVOpenVPN::address() const {
    std::lock_guard lock(textMutex_);
    return address_;
}

std::string QVOpenVPN::routeScope() const {
    std::lock_guard lock(textMutex_);
    return routeScope_;
}

void QVOpenVPN::setAddress(std::string address) {
    std::lock_guard lock(textMutex_);
    address_ = std::move(address);
}

void QVOpenVPN::setRouteScope(std::string scope) {
    std::lock_guard lock(textMutex_);
    routeScope_ = std::move(scope);
}

}  // namespace quorvi
