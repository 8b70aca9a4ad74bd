// The engine object over our OpenVPN client library. The application itself only uses its
// class operation `evaluate`, which needs no session and may run on any thread. An instance runs
// one OpenVPN session at a time for a packet-tunnel provider: start and stop, pause and resume,
// events and statistics (SessionEngine.cpp), tunnel settings from the library's tunnel-builder
// calls (TunnelSettingsBuilder.cpp, through `Client`), and the packet path between the
// provider's packet flow and the library's packet socket (PacketPath.cpp, QVPacketWriter).
//
// Threads:
// - the main queue: start, stop, pause, resume, the reconnect switch and the event handler's
//   property are called there; events, the session end, the stop loop and every start, stop and
//   event-handler call happen there. `running`, `stopRequested`, the pending completions, the
//   event handler and the client belong to it.
// - one session thread per session: the library's blocking connect and every `Client` callback,
//   so the builder state (lists, `remote`, `mtu`, `full4`, `full6`) is touched only there.
// - the packet queue "com.quorvi.vpn.packets": the whole packet path (`generation`, `peerFD`,
//   the reader and the writer).
// `reconnect`, `address`, `routeScope` and `statistics` are safe from any thread.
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

#include "engine/EngineError.h"
#include "engine/QVPacketWriter.h"
#include "engine/ReadSource.h"
#include "engine/SerialQueue.h"
#include "ovpn/ClientAPI.h"
#include "ovpn/DatagramBatch.h"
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

inline constexpr const char* kPacketQueueLabel = "com.quorvi.vpn.packets";

class Client;

class QVOpenVPN : public std::enable_shared_from_this<QVOpenVPN> {
public:
    using EventHandler = std::function<void(const std::string& name, bool error, bool fatal)>;
    using StartCompletion = std::function<void(std::optional<EngineError> error)>;
    using StopCompletion = std::function<void()>;

    // The engine is shared: sessions, queued work and the packet path hold it.
    static std::shared_ptr<QVOpenVPN> create(MainQueue& mainQueue, SessionFactory sessions);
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
    // Delivers an event on the main queue. From any thread.
    void handleEvent(std::string name, bool error, bool fatal);
    EngineStatistics statistics() const;

    const EventHandler& eventHandler() const { return eventHandler_; }
    void setEventHandler(EventHandler handler) { eventHandler_ = std::move(handler); }
    bool reconnect() const { return reconnect_; }
    bool running() const { return running_; }
    bool stopRequested() const { return stopRequested_; }
    std::string address() const;
    std::string routeScope() const;
    const std::shared_ptr<SerialQueue>& packetQueue() const { return packetQueue_; }
    // On the packet queue only.
    std::uint64_t generation() const { return generation_; }
    int peerFD() const { return peerFD_; }
    // How long `establish` waits for the provider to apply the settings: 15 seconds.
    void setSettingsWait(std::chrono::milliseconds wait) { settingsWait_ = wait; }

private:
    friend class Client;

    QVOpenVPN(MainQueue& mainQueue, SessionFactory sessions);

    void runSession(Client& client, const std::string& profileText, const nlohmann::json& credentials);
    void endSession();
    void callEventHandler(const std::string& name, bool error, bool fatal);

    // Tunnel settings builder, on the session thread.
    void resetBuilder();
    int establish();
    PacketTunnelNetworkSettings networkSettings();
    // `mtu` sizes the receive slots: a longer datagram from the library is dropped.
    void setUpPacketPath(int descriptor, std::size_t mtu);

    // Packet path, on the packet queue.
    bool readSocket(std::uint64_t generation, int descriptor);
    void receivePackets(std::uint64_t generation, int descriptor);
    void closePackets();
    void closePacketsOnQueue();
    void packetFailure();
    void setAddress(std::string address);
    void setRouteScope(std::string scope);

    MainQueue& mainQueue_;
    SessionFactory sessions_;
    std::chrono::milliseconds settingsWait_{std::chrono::seconds(15)};

    // Guards the replacement of the client against `statistics` on other threads.
    mutable std::mutex clientMutex_;
    std::unique_ptr<Client> client_;
    bool full4_ = false;
    bool full6_ = false;
    std::atomic<bool> reconnect_{false};
    std::atomic<bool> running_{false};  // written on the main queue; `statistics` reads it anywhere
    bool stopRequested_ = false;
    int peerFD_ = -1;
    EventHandler eventHandler_;
    std::weak_ptr<PacketTunnelProvider> provider_;
    std::vector<std::string> v4Addresses_;
    std::vector<std::string> v4Masks_;
    std::vector<std::string> v6Addresses_;
    std::vector<int> v6Prefixes_;
    std::vector<IPv4Route> v4Routes_;
    std::vector<IPv4Route> v4Excluded_;
    std::vector<IPv6Route> v6Routes_;
    std::vector<IPv6Route> v6Excluded_;
    std::vector<std::string> dns_;
    std::vector<std::string> domains_;
    std::string remote_ = "127.0.0.1";
    std::int64_t mtu_ = 0;
    std::shared_ptr<SerialQueue> packetQueue_;
    std::uint64_t generation_ = 0;
    std::unique_ptr<ReadSource> reader_;
    std::unique_ptr<ovpn::DatagramBatch> receiveBatch_;  // the socket reader's, on the packet queue
    std::shared_ptr<QVPacketWriter> writer_;
    StartCompletion startup_;
    StopCompletion shutdown_;
    // The texts shown in the statistics, written on the packet queue.
    mutable std::mutex textMutex_;
    std::string address_;
    std::string routeScope_;
};

}  // namespace quorvi
