// The one tunnel of the host: runs a QVOpenVPN session for a Linux packet-tunnel provider and
// turns the engine's events into the connection status the application reads (0 to 5, the
// connected date), answers the provider messages "stats" and {"reconnect": v}, keeps the last
// disconnect error of an end nobody asked for, and pauses and resumes the session while the
// network is away. After a session ends the provider's changes are undone.
//
// While the user wants the tunnel it keeps trying: a session that the library paused because its
// connection time ran out is resumed after a growing wait (2, 5, 10, 20, then every 30 seconds),
// and at once when the network returns. The tunnel's routes and DNS stay in place meanwhile, so
// nothing leaves outside it; a stop ends the wait at once. Each attempt and how it ended goes to
// the host's log.
//
// A start is answered at once: the start options and the profile's policy are checked on the
// spot, then the status is connecting while the profile's evaluation runs on a thread of its own
// (ProfileCheckWorker). A profile that fails it ends the tunnel with that failure as the last
// disconnect error; a stop meanwhile ends the tunnel at once and drops the evaluation's outcome.
//
// Thread: everything here belongs to the main queue the engine was given (the host's GLib main
// loop); every member is called there and the observers are called there.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "engine/EngineLog.h"
#include "engine/QVOpenVPN.h"
#include "system/Failure.h"
#include "system/MainQueue.h"
#include "system/Result.h"
#include "system/TunnelHostProtocol.h"
#include "tunnel/ProfileCheckWorker.h"
#include "tunnel/StartOptions.h"
#include "tunnel/TunnelProviderSource.h"

namespace quorvi::tunnel {

class TunnelHost {
public:
    using StatusObserver = std::function<void(const tunnelhost::StatusReport&)>;
    using EventObserver = std::function<void(const std::string& name)>;

    // `log` receives the host's lines and the engine's.
    TunnelHost(MainQueue& mainQueue, SessionFactory sessions, ProviderFactory providers,
               LogSink log = standardErrorLog());
    ~TunnelHost();
    TunnelHost(const TunnelHost&) = delete;
    TunnelHost& operator=(const TunnelHost&) = delete;

    // `options` are the start options {"config", "credentials", "reconnect"}. Refused while a
    // tunnel runs, when the options or the profile's policy do not pass, or when no provider can
    // be made; otherwise the status is connecting and the tunnel goes on by itself.
    Result<void> start(const nlohmann::json& options);
    // Asks the running session to end: status disconnecting, then disconnected.
    void stop();

    tunnelhost::StatusReport status() const { return report_; }
    bool running() const;
    // The error of the last end that no stop asked for; none after a start or a stop.
    const std::optional<Failure>& lastDisconnectError() const { return lastError_; }
    // The reply to a provider message, or none for a message the host does not know.
    std::optional<std::string> answerProviderMessage(std::string_view message);
    std::string tunnelAddress() const { return engine_->address(); }

    // The default route went away: the session pauses until one comes back, which resumes it at
    // once.
    void networkLost();
    void networkReturned();

    void setStatusObserver(StatusObserver observer) { statusObserver_ = std::move(observer); }
    // Every engine event's name, as it happens.
    void setEventObserver(EventObserver observer) { eventObserver_ = std::move(observer); }

private:
    void profileChecked(Result<std::string> text);
    void handleEvent(const std::string& name, bool error);
    void handleStartOutcome(std::uint64_t session, const std::optional<EngineError>& error);
    void endTunnel();
    void setStatus(TunnelStatus status, std::optional<std::chrono::system_clock::time_point> connectedDate);
    void sessionPaused();
    void resumeAttempt(const std::string& why);
    void attemptEnded(const std::string& how);
    void cancelTimedResume() { ++timedResume_; }

    MainQueue& mainQueue_;
    const LogSink log_;
    std::shared_ptr<QVOpenVPN> engine_;
    ProviderFactory providers_;
    // Completions handed to the engine hold this weakly: the engine may outlive the host.
    std::shared_ptr<TunnelHost*> self_ = std::make_shared<TunnelHost*>(this);

    tunnelhost::StatusReport report_;
    std::optional<Failure> lastError_;
    std::optional<ProvidedTunnel> tunnel_;
    // The start whose profile is being evaluated; its profile text has gone to `checks_`.
    std::optional<StartOptions> checking_;
    std::uint64_t session_ = 0;
    bool stopRequested_ = false;
    bool connectedOnce_ = false;
    // The event that a connected session's unrequested end is named after: the last error event
    // since CONNECTED, else the last event.
    std::string endingEvent_;
    bool endingEventIsError_ = false;
    // The resumes of a paused session since it was last connected, and whether the last one is
    // still under way, with the last error it met.
    std::size_t attempts_ = 0;
    bool attemptUnderWay_ = false;
    std::string attemptError_;
    // The pending timed resume; a newer number cancels it.
    std::uint64_t timedResume_ = 0;
    // The last default route went and none has come back: only its return resumes the session.
    bool networkAway_ = false;
    StatusObserver statusObserver_;
    EventObserver eventObserver_;
    // Last, so that it goes first: its completion calls into the members above.
    ProfileCheckWorker checks_;
};

}  // namespace quorvi::tunnel
