/*
 * Serves the host's Unix socket on a GLib context. Each accepted connection is identified and
 * checked for room, then read a chunk at a time into a line buffer. Lines needing permission go
 * through HostAccess, and the connection serves nothing else until the decision arrives. Replies
 * queue in `pending` and are flushed, with a write watch while the socket is full. The host's
 * status reports become notifications for subscribed connections. Connections are only marked
 * broken and are closed later by `closeBroken`. Their own callbacks call it directly, and other
 * paths go through an idle reaping source.
 */
#include "tunnel/HostServer.h"

#include <glib-unix.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>
#include <variant>

#include "system/JSONLine.h"
#include "tunnel/PeerCredentials.h"

namespace quorvi::tunnel {
namespace {

using tunnelhost::HostError;
using tunnelhost::hostFailure;

// Also caps how many connections one wake-up accepts.
constexpr int kListenBacklog = 16;
// One chunk is read per wake-up into a stack buffer of 65536 bytes.
constexpr std::size_t kReadChunk = 64u << 10;
constexpr const char* kNoPeer = "The tunnel host could not tell which user is connecting, so it let the connection go. Try again.";
constexpr const char* kSocketPathTooLong = "The socket path is too long.";
constexpr const char* kAnotherHostServes = "Another tunnel host is already serving this socket.";
constexpr const char* kNotASocket = "Something other than a socket is in the socket's place.";
constexpr const char* kNotificationName = "status";
constexpr const char* kNoRoom =
    "The tunnel host has no room for another connection of this user. Close other Quorvi VPN windows or "
    "tools and try again.";

struct Address {
    sockaddr_un address{};
    socklen_t length = 0;
};

// The address starts zeroed, so the copied path stays NUL-terminated. A path as long as `sun_path`
// (108 bytes on Linux) is refused, so the NUL always fits. The length counts the offset, the path
// and that one NUL.
Result<Address> socketAddress(const std::filesystem::path& path) {
    Address made;
    made.address.sun_family = AF_UNIX;
    const std::string& text = path.native();
    if (text.size() >= sizeof made.address.sun_path) return hostFailure(HostError::unavailable, kSocketPathTooLong);
    std::memcpy(made.address.sun_path, text.data(), text.size());
    made.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + text.size() + 1);
    return made;
}

// A socket left by an earlier run is removed; one a running host answers on, or a file that is
// not a socket, is left alone.
Result<void> clearSocketPath(const std::filesystem::path& path, const Address& address) {
    // lstat looks at the path itself, so a symlink there is reported as not a socket.
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0) {
        if (errno == ENOENT) return {};
        return posixFailure(errno);
    }
    if (!S_ISSOCK(status.st_mode)) return hostFailure(HostError::unavailable, kNotASocket);
    const UniqueFd probe(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!probe.valid()) return posixFailure(errno);
    // A successful connect means a live listener. A failed one is taken as a socket left behind
    // and is unlinked.
    if (connect(probe.get(), reinterpret_cast<const sockaddr*>(&address.address), address.length) == 0) {
        return hostFailure(HostError::unavailable, kAnotherHostServes);
    }
    // ENOENT is tolerated in case the socket vanished between the probe and the unlink.
    if (unlink(path.c_str()) != 0 && errno != ENOENT) return posixFailure(errno);
    return {};
}

Result<void> makeParentFolder(const std::filesystem::path& path) {
    const std::filesystem::path folder = path.parent_path();
    if (folder.empty()) return {};
    std::error_code error;
    // An existing folder is used as it is; only a folder made here is set to 0755.
    if (std::filesystem::exists(folder, error)) return {};
    std::filesystem::create_directories(folder, error);
    if (error) return posixFailure(error.value());
    // Everyone must reach the socket inside; create_directories follows the umask.
    if (chmod(folder.c_str(), 0755) != 0) return posixFailure(errno);
    return {};
}

// Does nothing on null and resets the pointer, so it may be called again on the same field.
void dropSource(GSource*& source) {
    if (!source) return;
    g_source_destroy(source);
    g_source_unref(source);
    source = nullptr;
}

}  // namespace

// Builds the address before touching the file system, then makes the folder and clears any stale
// socket before binding. Mode 0666 lets every user connect; access is then decided per request.
Result<std::unique_ptr<HostServer>> HostServer::listen(const std::filesystem::path& socketPath, GMainContext* context,
                                                       TunnelHost& host, AccessRules rules) {
    auto address = socketAddress(socketPath);
    if (!address) return address.failure();
    if (auto made = makeParentFolder(socketPath); !made) return made.failure();
    if (auto cleared = clearSocketPath(socketPath, *address); !cleared) return cleared.failure();

    UniqueFd listening(socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!listening.valid()) return posixFailure(errno);
    if (bind(listening.get(), reinterpret_cast<const sockaddr*>(&address->address), address->length) != 0 ||
        chmod(socketPath.c_str(), 0666) != 0 || ::listen(listening.get(), kListenBacklog) != 0) {
        return posixFailure(errno);
    }
    return std::unique_ptr<HostServer>(new HostServer(std::move(listening), socketPath, context, host, std::move(rules)));
}

// Takes an already listening descriptor. With an empty path, the destructor unlinks nothing.
std::unique_ptr<HostServer> HostServer::adopt(UniqueFd listening, GMainContext* context, TunnelHost& host,
                                              AccessRules rules) {
    g_unix_set_fd_nonblocking(listening.get(), TRUE, nullptr);
    return std::unique_ptr<HostServer>(new HostServer(std::move(listening), {}, context, host, std::move(rules)));
}

HostServer::HostServer(UniqueFd listening, std::filesystem::path socketPath, GMainContext* context, TunnelHost& host,
                       AccessRules rules)
    : listening_(std::move(listening)),
      socketPath_(std::move(socketPath)),
      context_(context),
      host_(host),
      dispatch_(host),
      access_(context, std::move(rules)) {
    accepting_ = watch(listening_.get(), G_IO_IN, G_SOURCE_FUNC(onAcceptable), this);
    // Replaces any status observer set earlier, such as the foreground one. The destructor sets it
    // back to none.
    host_.setStatusObserver([this](const tunnelhost::StatusReport& report) { notify(report); });
}

// Every connection is marked broken so `closeBroken` drops its sources and closes it. Only then
// are the server's own sources removed.
HostServer::~HostServer() {
    host_.setStatusObserver(nullptr);
    for (auto& connection : connections_) connection->broken = true;
    closeBroken();
    dropSource(reaping_);
    dropSource(accepting_);
    if (!socketPath_.empty()) unlink(socketPath_.c_str());
}

GSource* HostServer::watch(int descriptor, GIOCondition condition, GSourceFunc callback, gpointer data) {
    GSource* source = g_unix_fd_source_new(descriptor, condition);
    g_source_set_callback(source, callback, data, nullptr);
    g_source_attach(source, context_);
    return source;
}

gboolean HostServer::onAcceptable(gint, GIOCondition, gpointer server) {
    static_cast<HostServer*>(server)->accept();
    return G_SOURCE_CONTINUE;
}

void HostServer::accept() {
    // At most a backlog's worth per wake-up, for the same reason as reading.
    for (int accepted = 0; accepted < kListenBacklog; ++accepted) {
        // An error ends the batch; the listening watch wakes again while connections wait.
        UniqueFd descriptor(accept4(listening_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!descriptor.valid()) return;  // EAGAIN, or a failure the next wake-up retries
        serve(std::move(descriptor));
    }
}

// The number of open connections whose peer is `user`.
std::size_t HostServer::connectionsOf(uid_t user) const {
    std::size_t count = 0;
    for (const auto& connection : connections_) count += connection->peer.uid == user;
    return count;
}

// A peer that cannot be identified is refused. So is one whose user, counted against all
// connections and the tunnel's ownership, has no room under `mayConnect`.
void HostServer::serve(UniqueFd descriptor) {
    g_unix_set_fd_nonblocking(descriptor.get(), TRUE, nullptr);
    auto peer = identifyPeer(descriptor.get());
    std::optional<Failure> refusal;
    if (!peer) refusal = hostFailure(HostError::notPermitted, kNoPeer);
    else if (!mayConnect(peer->uid, connectionsOf(peer->uid), connections_.size(), dispatch_.ownership()))
        refusal = hostFailure(HostError::busy, kNoRoom);
    if (refusal) {
        // One line saying why, into the empty socket buffer; the peer is not waited for.
        const std::string text = jsonLine(errorReply(nullptr, *refusal));
        ::send(descriptor.get(), text.data(), text.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        return;
    }
    // The serial lets a late access decision find its connection, or learn that it has gone.
    auto connection = std::make_unique<Connection>(maxRequestBytes_);
    connection->server = this;
    connection->serial = ++nextSerial_;
    connection->descriptor = std::move(descriptor);
    connection->peer = std::move(*peer);
    connection->reading = watch(connection->descriptor.get(), G_IO_IN, G_SOURCE_FUNC(onReadable), connection.get());
    // If no line arrives within kFirstRequestTimeout, this timer closes the connection.
    connection->firstRequestDue = g_timeout_source_new_seconds(static_cast<guint>(kFirstRequestTimeout.count()));
    g_source_set_callback(connection->firstRequestDue, onFirstRequestDue, connection.get(), nullptr);
    g_source_attach(connection->firstRequestDue, context_);
    connections_.push_back(std::move(connection));
}

// Fires only while no line has been taken, since each taken line drops this source.
gboolean HostServer::onFirstRequestDue(gpointer data) {
    auto& connection = *static_cast<Connection*>(data);
    connection.broken = true;
    connection.server->closeBroken();  // destroys this very source, as GLib allows
    return G_SOURCE_REMOVE;
}

gboolean HostServer::onReadable(gint, GIOCondition, gpointer data) {
    auto& connection = *static_cast<Connection*>(data);
    HostServer& server = *connection.server;
    server.read(connection);
    // Closing destroys this very source, which GLib allows from its own callback.
    server.closeBroken();
    return G_SOURCE_CONTINUE;
}

// Bytes the turn did not serve are copied into `held`, and `scheduleTurn` then stops reading the
// socket until they are used up.
void HostServer::read(Connection& connection) {
    // One chunk per wake-up, its requests served a turn's worth at a time: a peer that writes
    // without pause is served in turn with the other connections and the host's signals, never
    // ahead of them.
    char chunk[kReadChunk];
    ssize_t count = 0;
    // Retries after EINTR.
    do {
        count = recv(connection.descriptor.get(), chunk, sizeof chunk, 0);
    } while (count < 0 && errno == EINTR);
    if (count > 0) {
        const auto rest = takeBytes(connection, std::span<const char>(chunk, static_cast<std::size_t>(count)));
        connection.held.assign(rest.begin(), rest.end());
        connection.heldFrom = 0;
        scheduleTurn(connection);
        return;
    }
    // A return of 0 means the peer closed; that and every other error fall through to mark the
    // connection broken.
    if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    connection.broken = true;  // closed by the peer, or failed
}

// `lines.append` returns the bytes not consumed. The callback stops it by returning false after
// kRequestsPerTurn lines, while a request waits for permission, or once the connection breaks. A
// line over the connection's limit gets the too-large reply instead.
std::span<const char> HostServer::takeBytes(Connection& connection, std::span<const char> bytes) {
    std::size_t served = 0;
    return connection.lines.append(
        bytes,
        [&](std::string_view requestLine) {
            if (connection.broken) return false;
            dropSource(connection.firstRequestDue);
            handleLine(connection, requestLine);
            // Nothing more of this peer is served until a request waiting for its permission is
            // answered, in order.
            return !connection.waiting && !connection.broken && ++served < kRequestsPerTurn;
        },
        [&] {
            // A refused line is the peer's first request as much as a malformed one is.
            dropSource(connection.firstRequestDue);
            send(connection, errorReply(nullptr, requestTooLarge()));
        });
}

// Continues from `heldFrom`. When everything is served, the buffer is released by swapping it with
// an empty string.
void HostServer::serveHeld(Connection& connection) {
    if (connection.waiting || connection.broken) return;  // the decision schedules the next turn
    const auto rest = takeBytes(connection, std::span<const char>(connection.held).subspan(connection.heldFrom));
    if (rest.empty()) {
        std::string().swap(connection.held);
        connection.heldFrom = 0;
    } else {
        connection.heldFrom = connection.held.size() - rest.size();
    }
    scheduleTurn(connection);
}

// Where the connection's next requests come from: none while a request waits for its permission;
// the bytes it holds, in a turn of their own after the others' wake-ups; else its socket.
void HostServer::scheduleTurn(Connection& connection) {
    // Order matters: reading stops first, so no new bytes arrive while held bytes or a waiting
    // request are pending.
    if (connection.broken) return;
    const bool holding = connection.heldFrom < connection.held.size();
    if (connection.waiting || holding) dropSource(connection.reading);
    if (connection.waiting) return;
    if (holding) {
        if (!connection.nextTurn) {
            // At most one idle source per connection; an existing one is reused.
            connection.nextTurn = g_idle_source_new();
            // Served by the same rule as the sockets' wake-ups, not only when the loop is idle.
            g_source_set_priority(connection.nextTurn, G_PRIORITY_DEFAULT);
            g_source_set_callback(connection.nextTurn, onNextTurn, &connection, nullptr);
            g_source_attach(connection.nextTurn, context_);
        }
        return;
    }
    if (!connection.reading) {
        connection.reading = watch(connection.descriptor.get(), G_IO_IN, G_SOURCE_FUNC(onReadable), &connection);
    }
}

// The pointer is cleared and released before `serveHeld`, so `scheduleTurn` can attach a fresh
// source. Returning G_SOURCE_REMOVE ends the old one.
gboolean HostServer::onNextTurn(gpointer data) {
    auto& connection = *static_cast<Connection*>(data);
    HostServer& server = *connection.server;
    g_source_unref(std::exchange(connection.nextTurn, nullptr));
    server.serveHeld(connection);
    server.closeBroken();  // maybe this very connection, whose source GLib still holds
    return G_SOURCE_REMOVE;
}

// Refused lines are answered with whatever id they carried. A cached permission answers at once.
// Otherwise the request is parked in `waiting` and HostAccess is asked.
void HostServer::handleLine(Connection& connection, std::string_view requestLine) {
    auto read = readHostRequest(requestLine);
    if (const auto* refused = std::get_if<RefusedRequest>(&read)) {
        send(connection, errorReply(refused->id, refused->failure));
        return;
    }
    auto& request = std::get<HostRequest>(read);
    if (!needsPermission(request.method)) return answer(connection, request, std::nullopt);
    if (connection.permission) return answer(connection, request, connection.permission->refusal);
    connection.waiting = std::move(request);
    // Captures the serial, not the connection, since the connection may be closed before the
    // answer comes.
    access_.decide(connection.peer, [this, serial = connection.serial](AccessDecision decision) {
        decided(serial, std::move(decision));
    });
}

// A successful subscribe is followed at once by a notification with the current status.
void HostServer::answer(Connection& connection, const HostRequest& request, const std::optional<Failure>& refusal) {
    if (refusal) {
        send(connection, errorReply(request.id, *refusal));
        return;
    }
    const nlohmann::json reply = dispatch_.answer(request, connection.peer.uid);
    send(connection, reply);
    if (request.method == HostMethod::subscribe && reply.contains("result")) {
        connection.subscribed = true;
        nlohmann::json notification = tunnelhost::encodeStatus(host_.status());
        notification["notification"] = kNotificationName;
        send(connection, notification);
    }
}

// Only a lasting decision is cached; a failed check leaves `permission` empty, so the next request
// asks again. Closing is scheduled rather than done here, because this may run inside another
// callback.
void HostServer::decided(std::uint64_t serial, AccessDecision decision) {
    const auto found = std::find_if(connections_.begin(), connections_.end(),
                                    [serial](const auto& connection) { return connection->serial == serial; });
    if (found == connections_.end()) return;  // gone meanwhile
    Connection& connection = **found;
    if (decision.lasting) connection.permission = decision;
    const HostRequest request = std::move(*connection.waiting);
    connection.waiting.reset();
    answer(connection, request, decision.refusal);
    // The decision may come at once, from inside takeBytes, which then serves on by itself.
    scheduleTurn(connection);
    scheduleCloseBroken();
}

// Only subscribed, unbroken connections whose user `mayReadStatus` allows under the current
// ownership get the report.
void HostServer::notify(const tunnelhost::StatusReport& report) {
    nlohmann::json notification = tunnelhost::encodeStatus(report);
    notification["notification"] = kNotificationName;
    const TunnelOwnership ownership = dispatch_.ownership();
    for (auto& connection : connections_) {
        if (!connection->subscribed || connection->broken) continue;
        if (mayReadStatus(connection->peer.uid, ownership)) send(*connection, notification);
    }
    // Called from the tunnel's events, maybe inside another connection's callback: closing waits.
    scheduleCloseBroken();
}

// Once the unsent bytes pass kMaxPendingReplyBytes, the connection is marked broken instead of
// buffering more.
void HostServer::send(Connection& connection, const nlohmann::json& message) {
    if (connection.broken) return;
    connection.pending += jsonLine(message);
    if (connection.pending.size() > kMaxPendingReplyBytes) {
        connection.broken = true;
        return;
    }
    flush(connection);
}

// Sends until `pending` is empty or the socket is full. A full socket gets a write watch; an empty
// `pending` removes it. Any other error breaks the connection.
void HostServer::flush(Connection& connection) {
    while (!connection.pending.empty()) {
        const ssize_t count =
            ::send(connection.descriptor.get(), connection.pending.data(), connection.pending.size(), MSG_NOSIGNAL);
        if (count > 0) {
            connection.pending.erase(0, static_cast<std::size_t>(count));
            continue;
        }
        if (count < 0 && errno == EINTR) continue;
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!connection.writing) {
                connection.writing =
                    watch(connection.descriptor.get(), G_IO_OUT, G_SOURCE_FUNC(onWritable), &connection);
            }
            return;
        }
        connection.broken = true;
        return;
    }
    dropSource(connection.writing);
}

// Returns G_SOURCE_CONTINUE because `flush` drops this source itself once everything is sent.
gboolean HostServer::onWritable(gint, GIOCondition, gpointer data) {
    auto& connection = *static_cast<Connection*>(data);
    HostServer& server = *connection.server;
    server.flush(connection);
    server.closeBroken();
    return G_SOURCE_CONTINUE;
}

// At most one reaping source exists at a time; it clears the pointer before closing.
void HostServer::scheduleCloseBroken() {
    if (reaping_) return;
    reaping_ = g_idle_source_new();
    g_source_set_callback(
        reaping_,
        [](gpointer data) -> gboolean {
            auto& server = *static_cast<HostServer*>(data);
            g_source_unref(std::exchange(server.reaping_, nullptr));
            server.closeBroken();
            return G_SOURCE_REMOVE;
        },
        this, nullptr);
    g_source_attach(reaping_, context_);
}

// All four sources are dropped before erasing, because their callbacks hold a raw pointer to the
// connection.
void HostServer::closeBroken() {
    for (auto it = connections_.begin(); it != connections_.end();) {
        Connection& connection = **it;
        if (!connection.broken) {
            ++it;
            continue;
        }
        dropSource(connection.reading);
        dropSource(connection.writing);
        dropSource(connection.firstRequestDue);
        dropSource(connection.nextTurn);
        it = connections_.erase(it);  // which closes its descriptor
    }
}

}  // namespace quorvi::tunnel
