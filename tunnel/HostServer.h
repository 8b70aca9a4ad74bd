// The host's local socket: one JSON request per line in, one JSON reply per line out (the
// messages of system/TunnelHostProtocol.h), plus status notifications to the connections that
// subscribed; a status change that a request causes is notified before that request's reply.
// Every request is checked against the peer's user (SO_PEERCRED, read when the peer is
// accepted); a start first needs HostAccess's permission, decided once per connection while that
// connection alone waits (its further lines are read after the decision); nothing a peer sends
// closes the host: a malformed or oversized line gets an error reply and the connection reads on.
// Each wake-up serves a connection at most kRequestsPerTurn requests, so one that writes without
// pause waits its turn behind the others. Connections are rationed (PeerAccess.h), and one that
// sends no request within kFirstRequestTimeout is closed.
//
// Thread: the GLib main context it is given, which must be the one the tunnel host's main
// queue runs on; the server owns its descriptors and sources there.
#pragma once

#include <glib.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <list>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include <nlohmann/json.hpp>

#include "system/LineReader.h"
#include "system/Result.h"
#include "system/TunnelHostProtocol.h"
#include "system/UniqueFd.h"
#include "tunnel/HostAccess.h"
#include "tunnel/HostRequest.h"
#include "tunnel/PeerCredentials.h"
#include "tunnel/RequestDispatch.h"
#include "tunnel/TunnelHost.h"

namespace quorvi::tunnel {

class HostServer {
public:
    static constexpr std::chrono::seconds kFirstRequestTimeout{5};
    // A few, so that a peer flooding with requests delays the others by a few requests' work.
    static constexpr std::size_t kRequestsPerTurn = 16;
    // A peer that reads nothing while replies and notifications pile up is let go beyond this.
    static constexpr std::size_t kMaxPendingReplyBytes = 4u << 20;

    // Listens on `socketPath`: the parent folder is made (0755) when missing, a stale socket of
    // an earlier run is replaced, and the socket is open to every local user (0666); the
    // peer checks decide what each may do.
    static Result<std::unique_ptr<HostServer>> listen(const std::filesystem::path& socketPath, GMainContext* context,
                                                      TunnelHost& host, AccessRules rules);
    // Serves on a listening socket handed over by the service manager.
    static std::unique_ptr<HostServer> adopt(UniqueFd listening, GMainContext* context, TunnelHost& host,
                                             AccessRules rules);

    ~HostServer();
    HostServer(const HostServer&) = delete;
    HostServer& operator=(const HostServer&) = delete;

    // Serves one connected socket (the accepted ones, and a test's socket pair).
    void serve(UniqueFd descriptor);
    std::size_t connectionCount() const { return connections_.size(); }
    // Lines longer than this are refused; tunnelhost::kMaxRequestBytes unless a test, to send
    // an oversized line at once, makes it smaller. Holds for connections served afterwards.
    void limitRequestLines(std::size_t bytes) { maxRequestBytes_ = bytes; }

private:
    struct Connection {
        explicit Connection(std::size_t maxRequestBytes) : lines(maxRequestBytes) {}
        HostServer* server = nullptr;
        std::uint64_t serial = 0;  // names the connection to a permission decision that may outlive it
        UniqueFd descriptor;
        Peer peer;
        GSource* reading = nullptr;
        GSource* firstRequestDue = nullptr;
        GSource* writing = nullptr;
        GSource* nextTurn = nullptr;  // serves held requests while the socket is not read
        LineReader lines;
        std::string pending;
        bool subscribed = false;
        std::optional<AccessDecision> permission;  // the lasting decision, once made
        std::optional<HostRequest> waiting;        // the request whose permission is being decided
        // Bytes read but not served yet (after a request whose permission is being decided, or
        // beyond a turn's requests), from heldFrom on; the socket is read again once they are.
        std::string held;
        std::size_t heldFrom = 0;
        bool broken = false;
    };

    HostServer(UniqueFd listening, std::filesystem::path socketPath, GMainContext* context, TunnelHost& host,
               AccessRules rules);

    static gboolean onAcceptable(gint descriptor, GIOCondition condition, gpointer server);
    static gboolean onReadable(gint descriptor, GIOCondition condition, gpointer connection);
    static gboolean onWritable(gint descriptor, GIOCondition condition, gpointer connection);
    static gboolean onFirstRequestDue(gpointer connection);
    static gboolean onNextTurn(gpointer connection);

    void accept();
    std::size_t connectionsOf(uid_t user) const;
    void read(Connection& connection);
    std::span<const char> takeBytes(Connection& connection, std::span<const char> bytes);
    void serveHeld(Connection& connection);
    void scheduleTurn(Connection& connection);
    void handleLine(Connection& connection, std::string_view line);
    void answer(Connection& connection, const HostRequest& request, const std::optional<Failure>& refusal);
    void decided(std::uint64_t serial, AccessDecision decision);
    void send(Connection& connection, const nlohmann::json& message);
    void flush(Connection& connection);
    void notify(const tunnelhost::StatusReport& report);
    void closeBroken();
    void scheduleCloseBroken();
    GSource* watch(int descriptor, GIOCondition condition, GSourceFunc callback, gpointer data);

    UniqueFd listening_;
    std::filesystem::path socketPath_;  // removed when the server goes; empty when adopted
    GMainContext* context_;
    TunnelHost& host_;
    RequestDispatch dispatch_;
    HostAccess access_;
    std::uint64_t nextSerial_ = 0;
    std::size_t maxRequestBytes_ = tunnelhost::kMaxRequestBytes;
    GSource* accepting_ = nullptr;
    GSource* reaping_ = nullptr;
    std::list<std::unique_ptr<Connection>> connections_;
};

}  // namespace quorvi::tunnel
