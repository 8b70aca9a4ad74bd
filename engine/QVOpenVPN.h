// The engine object over our OpenVPN client library. The application itself only uses its
// class operation `evaluate`, which needs no session and may run on any thread. An instance runs
// one OpenVPN session at a time for a packet-tunnel provider: start and stop, pause and resume,
// events and statistics (SessionEngine.cpp), the tunnel the library describes through `Client`
// (TunnelSettingsBuilder) applied to the provider (TunnelEstablishment.cpp), and the packet path
// between the provider's packet flow and the library's packet socket (PacketPath). Every event,
// with its details, and the library's log lines go to the engine's log (EngineLog).
//
// Threads:
// - the main queue: start, stop, pause, resume, the reconnect switch and the event handler's
//   property are called there; events, the session end, the stop loop and every start, stop and
//   event-handler call happen there. `running`, `stopRequested`, the pending completions, the
//   event handler and the client belong to it.
// - one session thread per session: the library's blocking connect and every `Client` callback.
//   The tunnel's description belongs to the client there; the engine serves the client through
//   the narrow ClientOwner interface (establish, packet close, socket protection, events, log).
// - the packet queue "com.quorvi.vpn.packets", owned by the PacketPath: the whole packet path.
// `reconnect`, `address`, `routeScope`, `statistics` and the log are safe from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/Client.h"
#include "engine/EngineError.h"
#include "engine/EngineLog.h"
#include "engine/PacketPath.h"
#include "engine/SerialQueue.h"
#include "ovpn/ClientAPI.h"
#include "system/MainQueue.h"
#include "system/PacketTunnelProvider.h"

namespace quorvi {

// Always holds the six keys "host", "port", "protocol" (texts), "requiresCredentials",
// "requiresKeyPassword" (Booleans) and "challenge" (text) when evaluation succeeds.
using ProfileEvaluation = nlohmann::json;

// "bytesIn", "bytesOut" (numbers), "tunnelAddress", "routeScope" (texts), in this order.
using EngineStatistics = nlohmann::ordered_json;

// Makes the library's session for each start: the OpenVPN protocol, or a test's script.
using SessionFactory = std::function<std::unique_ptr<ovpn::ClientAPI::Session>()>;

// The OpenVPN protocol with a real server: the sessions a host runs.
SessionFactory protocolSessions();

class QVOpenVPN : public std::enable_shared_from_this<QVOpenVPN>, private ClientOwner {
public:
    using EventHandler = std::function<void(const std::string& name, bool error, bool fatal)>;
    using StartCompletion = std::function<void(std::optional<EngineError> error)>;
    using StopCompletion = std::function<void()>;

    // The engine is shared: sessions and queued work hold it. `log` receives the engine's log
    // lines from any of its threads.
    static std::shared_ptr<QVOpenVPN> create(MainQueue& mainQueue, SessionFactory sessions,
                                             LogSink log = standardErrorLog());
    ~QVOpenVPN();
    QVOpenVPN(const QVOpenVPN&) = delete;
    QVOpenVPN& operator=(const QVOpenVPN&) = delete;

    // Evaluates a profile text. Returns the evaluation, or nothing and, when `error` is given,
    // an EngineError in it.
    static std::optional<ProfileEvaluation> evaluate(std::string_view profileText,
                                                     EngineError* error = nullptr);

    // `credentials` holds the texts "username", "password", "response" and
    // "privateKeyPassword", each optional. The completion is called exactly once.
    void start(std::string profileText, nlohmann::json credentials, const std::shared_ptr<PacketTunnelProvider>& provider,
               bool reconnect, StartCompletion completion);
    // The completion is called once the session has ended (at once when none runs).
    void stop(StopCompletion completion);
    // One step of the stop loop.
    void requestStop();
    void setReconnectEnabled(bool enabled);
    void pauseForNetwork();
    void resumeConnection();
    // Logs an event with its details and delivers it, without them, on the main queue. From any
    // thread.
    void handleEvent(std::string name, bool error, bool fatal, std::string detail = {}) override;
    EngineStatistics statistics() const;

    const EventHandler& eventHandler() const { return eventHandler_; }
    void setEventHandler(EventHandler handler) { eventHandler_ = std::move(handler); }
    bool reconnect() const override { return reconnect_; }
    bool running() const { return running_; }
    bool stopRequested() const { return stopRequested_; }
    std::string address() const;
    std::string routeScope() const;
    const std::shared_ptr<SerialQueue>& packetQueue() const { return packetPath_->queue(); }
    // On the packet queue only.
    std::uint64_t generation() const { return packetPath_->generation(); }
    int peerFD() const { return packetPath_->descriptor(); }
    // How long `establish` waits for the provider to apply the settings: 15 seconds.
    void setSettingsWait(std::chrono::milliseconds wait) { settingsWait_ = wait; }

private:
    QVOpenVPN(MainQueue& mainQueue, SessionFactory sessions, LogSink log);

    void runSession(Client& client, const std::string& profileText, const nlohmann::json& credentials);
    void endSession();
    void callEventHandler(const std::string& name, bool error, bool fatal);
    void packetFailure(const std::string& reason);
    void setAddress(std::string address);
    void setRouteScope(std::string scope);

    // ClientOwner, on the session thread.
    int establish(const TunnelSettingsBuilder& tunnel, std::shared_ptr<asio::io_context> loop) override;
    void closePackets() override;
    bool protectSocket(int socket) override;
    void log(const std::string& line) override;

    MainQueue& mainQueue_;
    SessionFactory sessions_;
    const LogSink log_;
    std::chrono::milliseconds settingsWait_{std::chrono::seconds(15)};

    // Guards the replacement of the client against `statistics` on other threads.
    mutable std::mutex clientMutex_;
    std::unique_ptr<Client> client_;
    std::atomic<bool> reconnect_{false};
    std::atomic<bool> running_{false};  // written on the main queue; `statistics` reads it anywhere
    bool stopRequested_ = false;
    EventHandler eventHandler_;
    // Set at start on the main queue, before the session thread that reads it exists.
    std::weak_ptr<PacketTunnelProvider> provider_;
    std::shared_ptr<PacketPath> packetPath_;
    StartCompletion startup_;
    StopCompletion shutdown_;
    // The texts shown in the statistics, written on the session thread when a tunnel is set up.
    mutable std::mutex textMutex_;
    std::string address_;
    std::string routeScope_;
};

}  // namespace quorvi
