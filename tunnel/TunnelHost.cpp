#include "tunnel/TunnelHost.h"

#include <algorithm>
#include <array>
#include <utility>

#include "engine/EngineError.h"
#include "ovpn/EventNames.h"
#include "system/JSONReading.h"
#include "tunnel/DisconnectTexts.h"

namespace quorvi::tunnel {
namespace {

using tunnelhost::HostError;
using tunnelhost::hostFailure;

constexpr const char* kAlreadyRunning = "A VPN tunnel is already running.";

constexpr std::string_view kStatsMessage = "stats";

// How long a paused session waits before each resume: short at first, for an outage of a few
// seconds, then the last wait again and again for as long as the tunnel is wanted.
constexpr std::array<std::chrono::seconds, 5> kResumeWaits = {std::chrono::seconds(2), std::chrono::seconds(5),
                                                               std::chrono::seconds(10), std::chrono::seconds(20),
                                                               std::chrono::seconds(30)};

}  // namespace

TunnelHost::TunnelHost(MainQueue& mainQueue, SessionFactory sessions, ProviderFactory providers, LogSink log)
    : mainQueue_(mainQueue), log_(std::move(log)), engine_(QVOpenVPN::create(mainQueue, std::move(sessions), log_)),
      providers_(std::move(providers)), checks_(mainQueue) {
    engine_->setEventHandler([weak = std::weak_ptr(self_)](const std::string& name, bool error, bool) {
        if (const auto self = weak.lock()) (*self)->handleEvent(name, error);
    });
}

TunnelHost::~TunnelHost() {
    engine_->setEventHandler(nullptr);
    // A session still running is asked to end; nothing of this host is called any more.
    engine_->stop([] {});
}

bool TunnelHost::running() const {
    return report_.status != TunnelStatus::disconnected && report_.status != TunnelStatus::invalid;
}

Result<void> TunnelHost::start(const nlohmann::json& options) {
    if (running()) return hostFailure(HostError::busy, kAlreadyRunning);
    auto read = readStartOptions(options);
    if (!read) return read.failure();
    auto provided = providers_();
    if (!provided) return hostFailure(HostError::unavailable, provided.failure().description);

    tunnel_ = std::move(*provided);
    lastError_.reset();
    stopRequested_ = false;
    connectedOnce_ = false;
    setStatus(TunnelStatus::connecting, std::nullopt);
    checks_.submit(std::move(read->profile), [this](Result<std::string> text) { profileChecked(std::move(text)); });
    checking_ = std::move(*read);
    return {};
}

void TunnelHost::profileChecked(Result<std::string> text) {
    const StartOptions options = std::move(*std::exchange(checking_, std::nullopt));
    if (!text) {
        // The application shows the text of a last disconnect error in the engine's domain only;
        // the validator's texts are written for users like the engine's own.
        lastError_ = makeEngineError(text.failure().description);
        endTunnel();
        return;
    }
    const std::uint64_t session = ++session_;
    engine_->start(std::move(*text), options.credentials, tunnel_->provider, options.reconnect,
                   [weak = std::weak_ptr(self_), session](std::optional<EngineError> error) {
                       if (const auto self = weak.lock()) (*self)->handleStartOutcome(session, error);
                   });
}

void TunnelHost::stop() {
    if (!running()) return;
    stopRequested_ = true;
    cancelTimedResume();
    lastError_.reset();
    setStatus(TunnelStatus::disconnecting, report_.connectedDate);
    if (checking_) {
        // No session runs yet: the tunnel ends now, whatever the evaluation still costs.
        checks_.cancel();
        checking_.reset();
        endTunnel();
        return;
    }
    engine_->stop([] {});
}

void TunnelHost::handleStartOutcome(std::uint64_t session, const std::optional<EngineError>& error) {
    // Before CONNECTED the engine's own start failure is the reason the tunnel ended; it comes
    // just before or just after SESSION_ENDED, so it is recorded whatever the status is by then.
    if (session != session_ || !error || stopRequested_ || connectedOnce_) return;
    lastError_ = *error;
}

void TunnelHost::handleEvent(const std::string& name, bool error) {
    if (eventObserver_) eventObserver_(name);
    if (error && attemptUnderWay_) attemptError_ = name;
    if (name == ovpn::event::kSessionEnded) {
        if (attemptUnderWay_) attemptEnded("ended with the session");
        endTunnel();
        return;
    }
    // However the session came out of its pause, a resume still pending has nothing left to do.
    if (name == ovpn::event::kResume) cancelTimedResume();
    if (name == ovpn::event::kConnected) {
        if (attemptUnderWay_) attemptEnded("connected");
        attempts_ = 0;
        connectedOnce_ = true;
        // Until an event says otherwise, a connected session that ends is reported as just that.
        endingEvent_ = ovpn::event::kSessionEnded;
        endingEventIsError_ = false;
        if (!stopRequested_) setStatus(TunnelStatus::connected, std::chrono::system_clock::now());
        return;
    }
    if (connectedOnce_ && (error || !endingEventIsError_)) {
        endingEvent_ = name;
        endingEventIsError_ = error;
    }
    if ((name == ovpn::event::kReconnecting || name == ovpn::event::kPause) && !stopRequested_) {
        setStatus(TunnelStatus::reasserting, report_.connectedDate);
    }
    if (name == ovpn::event::kPause && !stopRequested_) sessionPaused();
}

void TunnelHost::networkLost() {
    networkAway_ = true;
    cancelTimedResume();
    engine_->pauseForNetwork();
}

void TunnelHost::networkReturned() {
    networkAway_ = false;
    cancelTimedResume();
    attempts_ = 0;
    resumeAttempt("the network returned");
}

void TunnelHost::sessionPaused() {
    if (attemptUnderWay_) attemptEnded(attemptError_.empty() ? "paused again" : "failed: " + attemptError_);
    if (networkAway_) {
        log_("session paused until the network returns");
        return;
    }
    const std::chrono::seconds wait = kResumeWaits[std::min(attempts_, kResumeWaits.size() - 1)];
    const std::uint64_t resume = ++timedResume_;
    log_("session paused: attempt " + std::to_string(attempts_ + 1) + " in " + std::to_string(wait.count()) + " s");
    mainQueue_.postAfter(wait, [weak = std::weak_ptr(self_), resume, wait] {
        const auto self = weak.lock();
        if (self && resume == (*self)->timedResume_) {
            (*self)->resumeAttempt("after waiting " + std::to_string(wait.count()) + " s");
        }
    });
}

void TunnelHost::resumeAttempt(const std::string& why) {
    // The engine refuses a resume too when reconnecting is off: no attempt is made then.
    if (stopRequested_ || !engine_->running() || !engine_->reconnect()) return;
    ++attempts_;
    attemptUnderWay_ = true;
    attemptError_.clear();
    log_("attempt " + std::to_string(attempts_) + ": resuming the session, " + why);
    engine_->resumeConnection();
}

void TunnelHost::attemptEnded(const std::string& how) {
    attemptUnderWay_ = false;
    log_("attempt " + std::to_string(attempts_) + " " + how);
}

void TunnelHost::endTunnel() {
    cancelTimedResume();
    if (connectedOnce_ && !stopRequested_) lastError_ = connectionEnded(endingEvent_);
    if (tunnel_) {
        if (tunnel_->undo) tunnel_->undo();
        tunnel_.reset();
    }
    setStatus(TunnelStatus::disconnected, std::nullopt);
}

std::optional<std::string> TunnelHost::answerProviderMessage(std::string_view message) {
    if (message == kStatsMessage) {
        EngineStatistics statistics = engine_->statistics();
        statistics["timestamp"] = tunnelhost::epochMilliseconds(std::chrono::system_clock::now());
        return statistics.dump();
    }
    auto parsed = parseJSON(message);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const auto reconnect = parsed->find("reconnect");
    if (reconnect == parsed->end() || !reconnect->is_boolean()) return std::nullopt;
    engine_->setReconnectEnabled(reconnect->get<bool>());
    return nlohmann::json{{"reconnect", reconnect->get<bool>()}}.dump();
}

void TunnelHost::setStatus(TunnelStatus status, std::optional<std::chrono::system_clock::time_point> connectedDate) {
    const tunnelhost::StatusReport next{status, connectedDate};
    if (next == report_) return;
    report_ = next;
    if (statusObserver_) statusObserver_(report_);
}

}  // namespace quorvi::tunnel
