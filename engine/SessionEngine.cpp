// The session operations of the engine: start, the session task on its own thread, the session
// end, the stop loop, pause and resume, event delivery and statistics.
#include <algorithm>
#include <exception>
#include <thread>
#include <utility>

#include <openssl/crypto.h>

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

// Why the engine itself ended a session, for its log. The library's refusal texts stay out: a
// profile's own lines could show in them.
constexpr const char* kProfileRefused = "the library refused the profile";
constexpr const char* kCredentialsRefused = "the library refused the credentials";
constexpr const char* kSessionFailed = "the session failed";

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

std::shared_ptr<QVOpenVPN> QVOpenVPN::create(MainQueue& mainQueue, SessionFactory sessions, LogSink log) {
    std::shared_ptr<QVOpenVPN> engine(new QVOpenVPN(mainQueue, std::move(sessions), std::move(log)));
    engine->packetPath_ = PacketPath::create([weak = std::weak_ptr<QVOpenVPN>(engine)](const std::string& reason) {
        if (const auto self = weak.lock()) self->packetFailure(reason);
    });
    return engine;
}

QVOpenVPN::QVOpenVPN(MainQueue& mainQueue, SessionFactory sessions, LogSink log)
    : mainQueue_(mainQueue), sessions_(std::move(sessions)), log_(std::move(log)) {}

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
        const std::shared_ptr<ClientOwner> owner(shared_from_this(), static_cast<ClientOwner*>(this));
        client_ = std::make_unique<Client>(owner, sessions_());
        client = client_.get();
    }
    // The thread holds the engine until the session has ended; the engine then outlives it, so
    // nobody joins it. Once the session's end is posted the process may end before the thread
    // exits, and a thread that exits after OpenSSL's exit-time clean-up keeps its OpenSSL state
    // (its error queue) for good; so it frees that state first, and hands its hold on the engine
    // to the main queue, lest the engine's end run on it then.
    std::thread([self = shared_from_this(), client, profileText = std::move(profileText),
                 credentials = std::move(credentials)]() mutable {
        self->runSession(*client, profileText, credentials);
        OPENSSL_thread_stop();
        MainQueue& mainQueue = self->mainQueue_;
        mainQueue.post([self = std::move(self)] { self->endSession(); });
    }).detach();
}

void QVOpenVPN::runSession(Client& client, const std::string& profileText, const nlohmann::json& credentials) {
    try {
        ovpn::ClientAPI::Config config;
        config.content = profileText;
        config.guiVersion = kGuiVersion;
        config.connTimeout = kConnectionTimeout;
        config.compressionMode = kCompressionMode;
        config.privateKeyPassword = credential(credentials, "privateKeyPassword");
        const char* refusal = nullptr;
        if (client.eval_config(config).error) {
            refusal = kProfileRefused;
        } else {
            ovpn::ClientAPI::ProvideCreds creds;
            creds.username = credential(credentials, "username");
            creds.password = credential(credentials, "password");
            creds.response = credential(credentials, "response");
            if (client.provide_creds(creds).error) refusal = kCredentialsRefused;
        }
        if (refusal) {
            handleEvent(ovpn::event::kEngineError, true, true, refusal);
        } else if (const ovpn::ClientAPI::Status status = client.connect();
                   status.error && !client.reportedFatalEvent()) {
            // The library reports the failure that ends a connection as a fatal event, and
            // returns it as connect's status too: only a failure it did not report becomes one.
            handleEvent(utf8OrEmpty(status.status), true, true, utf8OrEmpty(status.message));
        }
    } catch (const std::exception& failure) {
        handleEvent(ovpn::event::kEngineError, true, true, kSessionFailed + std::string(": ") + failure.what());
    } catch (...) {
        handleEvent(ovpn::event::kEngineError, true, true, kSessionFailed);
    }
    closePackets();
}

void QVOpenVPN::endSession() {
    running_ = false;
    // This session's completions are taken before the handler runs: a host that starts its next
    // session from "SESSION_ENDED" must not have that session's start answered for this one.
    auto startup = std::exchange(startup_, nullptr);
    auto shutdown = std::exchange(shutdown_, nullptr);
    log(eventLogLine(ovpn::event::kSessionEnded, false, false, {}));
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

void QVOpenVPN::handleEvent(std::string name, bool error, bool fatal, std::string detail) {
    log(eventLogLine(name, error, fatal, detail));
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

void QVOpenVPN::packetFailure(const std::string& reason) {
    handleEvent(ovpn::event::kPacketIoError, true, true, reason);
    mainQueue_.post([self = shared_from_this()] {
        self->stopRequested_ = true;
        self->requestStop();
    });
}

void QVOpenVPN::log(const std::string& line) {
    if (log_) log_(line);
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
