#include "system/SocketPacketTunnelHost.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "system/JSONLine.h"
#include "system/JSONReading.h"
#include "system/LineReader.h"
#include "system/TunnelHostProtocol.h"
#include "system/UniqueFd.h"

namespace quorvi {

namespace th = tunnelhost;

namespace {

// The host answers "start" at once (it does not wait for the tunnel); this only bounds a host
// that hangs.
constexpr std::chrono::seconds kStartReplyTimeout{5};
// How soon a lost host is tried again: a restarted service is back within a second.
constexpr std::chrono::milliseconds kReconnectInterval{500};
// How soon a refused subscription is asked again: the other user's tunnel may end at any moment,
// and the host answers from what it holds.
constexpr std::chrono::seconds kResubscribeInterval{1};

// The host's answer to one request: its result or its refusal; none when no answer can come
// (no host, or the connection closed first).
using Reply = std::optional<Result<nlohmann::json>>;
using Completion = std::function<void(Reply)>;

std::string requestLine(std::uint64_t id, const char* method, const nlohmann::json& params) {
    nlohmann::json request = {{"id", id}, {"method", method}};
    if (!params.is_null()) request["params"] = params;
    return jsonLine(request);
}

// An invalid descriptor when nothing answers.
UniqueFd connectTo(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string& text = path.native();
    if (text.empty() || text.size() >= sizeof(address.sun_path)) return {};
    text.copy(address.sun_path, text.size());
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    // A local connect completes at once or fails at once (EAGAIN: the host's backlog is full,
    // which the next attempt retries).
    if (!fd.valid() || ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) return {};
    return fd;
}

}  // namespace

Failure noTunnelHostFailure(const std::filesystem::path& socketPath) {
    std::string text = kNoTunnelHostText;
    const std::string marker = "{path}";
    text.replace(text.find(marker), marker.size(), socketPath.string());
    return Failure{kTunnelServiceErrorDomain, kTunnelErrorConnectionFailed, std::move(text)};
}

// What the calling threads and the background thread share; the mutex guards every member
// below it.
struct SocketPacketTunnelHost::Shared {
    explicit Shared(std::filesystem::path socketPath) : path(std::move(socketPath)) {}

    const std::filesystem::path path;
    // The wake pipe's ends; invalid when it could not be made, and then no thread runs.
    UniqueFd wakeReading;
    UniqueFd wakeWriting;

    mutable std::mutex mutex;
    th::StatusReport status;
    bool statusKnown = false;
    std::vector<std::function<void()>> statusWaiters;
    bool connected = false;
    bool ending = false;
    // When the refused subscription of the current connection is asked again.
    std::optional<std::chrono::steady_clock::time_point> resubscribeAt;
    std::uint64_t nextId = 1;
    // Lines waiting for the background thread: written once connected, dropped when no host answers.
    std::vector<std::pair<std::uint64_t, std::string>> queued;
    std::map<std::uint64_t, Completion> pending;

    void wakeThread() const {
        const char byte = 0;
        [[maybe_unused]] const auto written = ::write(wakeWriting.get(), &byte, 1);  // a full pipe is awake already
    }

    // Queues a request; `completion` (which may be empty) gets its reply. Returns its id.
    std::uint64_t send(const char* method, const nlohmann::json& params, Completion completion) {
        std::uint64_t id;
        {
            std::lock_guard lock(mutex);
            id = nextId++;
            queued.emplace_back(id, requestLine(id, method, params));
            if (completion) pending.emplace(id, std::move(completion));
        }
        wakeThread();
        return id;
    }

    // From now on the status is the host's: `report` when given, else what it is. The waiters
    // are called outside the lock.
    void statusKnownAs(std::optional<th::StatusReport> report) {
        std::vector<std::function<void()>> waiters;
        {
            std::lock_guard lock(mutex);
            if (report) status = *report;
            statusKnown = true;
            waiters = std::exchange(statusWaiters, {});
        }
        for (const auto& waiter : waiters) waiter();
    }

    // With the lock held: a subscription request, its reply awaited like any other.
    std::pair<std::uint64_t, std::string> subscription() {
        const std::uint64_t id = nextId++;
        pending.emplace(id, [this](Reply reply) { subscriptionAnswered(std::move(reply)); });
        return {id, requestLine(id, th::method::subscribe, nullptr)};
    }

    void subscribe() {
        {
            std::lock_guard lock(mutex);
            queued.push_back(subscription());
        }
        wakeThread();
    }

    // The host accepted a start: it answers once the tunnel is connecting, which this connection
    // reads at once, in the order of what the host sent. The start made this user the tunnel's
    // owner, but the host hid that first status from this connection if another user owned the
    // host before, and may have refused its subscription: the new one brings every later status.
    void started() {
        statusKnownAs(th::StatusReport{TunnelStatus::connecting, std::nullopt});
        subscribe();
    }

    void subscriptionAnswered(Reply reply) {
        // No answer: the connection closed, and the next one subscribes anew.
        if (!reply) return;
        {
            std::lock_guard lock(mutex);
            // Accepted: the host's status notification follows the reply.
            if (*reply) {
                resubscribeAt.reset();
                return;
            }
            resubscribeAt = std::chrono::steady_clock::now() + kResubscribeInterval;
        }
        // Another user's tunnel runs: there is no tunnel of this user to show until it ends.
        statusKnownAs(th::StatusReport{});
    }

    Completion takePending(std::uint64_t id) {
        std::lock_guard lock(mutex);
        const auto found = pending.find(id);
        if (found == pending.end()) return {};
        Completion completion = std::move(found->second);
        pending.erase(found);
        return completion;
    }

    // Answers every request in `ids` with none, outside the lock.
    void abandon(const std::vector<std::uint64_t>& ids) {
        for (std::uint64_t id : ids) {
            if (auto completion = takePending(id)) completion(std::nullopt);
        }
    }

    std::vector<std::uint64_t> takeQueuedIds() {
        std::lock_guard lock(mutex);
        std::vector<std::uint64_t> ids;
        for (const auto& [id, line] : queued) ids.push_back(id);
        queued.clear();
        return ids;
    }

    std::vector<std::uint64_t> pendingIds() const {
        std::lock_guard lock(mutex);
        std::vector<std::uint64_t> ids;
        for (const auto& [id, completion] : pending) ids.push_back(id);
        return ids;
    }

    // One line from the host: a status notification or a reply. Anything else is dropped.
    void receive(std::string_view line) {
        auto value = parseJSON(line);
        if (!value || !value->is_object()) return;
        if (const auto notification = value->find("notification"); notification != value->end()) {
            if (*notification != "status") return;
            if (auto report = th::decodeStatus(*value)) statusKnownAs(*report);
            return;
        }
        const auto id = value->find("id");
        if (id == value->end() || !id->is_number_unsigned()) return;
        Reply reply;
        if (const auto error = value->find("error"); error != value->end()) {
            auto failure = th::decodeFailure(*error);
            if (!failure) return;
            reply = Result<nlohmann::json>(std::move(*failure));
        } else if (const auto result = value->find("result"); result != value->end()) {
            reply = Result<nlohmann::json>(*result);
        } else {
            return;
        }
        if (auto completion = takePending(id->get<std::uint64_t>())) completion(std::move(reply));
    }

    void run();
};

// The background thread: one connection at a time, the wake pipe telling it of new requests
// and of the end.
void SocketPacketTunnelHost::Shared::run() {
    UniqueFd fd;
    LineReader reader(th::kMaxRequestBytes);
    std::string outgoing;
    auto nextAttempt = std::chrono::steady_clock::now();

    auto disconnect = [&] {
        fd = UniqueFd();
        reader.reset();
        outgoing.clear();
        {
            std::lock_guard lock(mutex);
            connected = false;
            status = th::StatusReport{};
            resubscribeAt.reset();
        }
        abandon(pendingIds());
        nextAttempt = std::chrono::steady_clock::now() + kReconnectInterval;
    };

    for (;;) {
        bool wanted;
        std::optional<std::chrono::steady_clock::time_point> wakeAt;
        {
            std::lock_guard lock(mutex);
            if (ending) break;
            wanted = !queued.empty();
            if (fd.valid()) {
                if (resubscribeAt && std::chrono::steady_clock::now() >= *resubscribeAt) {
                    resubscribeAt.reset();
                    queued.push_back(subscription());
                }
                for (auto& [id, line] : queued) outgoing += line;
                queued.clear();
                wakeAt = resubscribeAt;
            }
        }
        if (!fd.valid() && (wanted || std::chrono::steady_clock::now() >= nextAttempt)) {
            fd = connectTo(path);
            if (fd.valid()) {
                // The host answers with the status at once, and pushes each change after it.
                std::lock_guard lock(mutex);
                outgoing = subscription().second;
                connected = true;
                continue;  // the queued requests follow the subscription
            }
            nextAttempt = std::chrono::steady_clock::now() + kReconnectInterval;
            abandon(takeQueuedIds());
            statusKnownAs(std::nullopt);  // no host: no tunnel, until one answers
        }
        if (!fd.valid()) wakeAt = nextAttempt;

        std::array<pollfd, 2> fds{pollfd{wakeReading.get(), POLLIN, 0}, pollfd{fd.get(), POLLIN, 0}};
        if (!outgoing.empty()) fds[1].events |= POLLOUT;
        int timeout = -1;
        if (wakeAt) {
            const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*wakeAt - std::chrono::steady_clock::now());
            timeout = static_cast<int>(std::max<std::int64_t>(0, wait.count()));
        }
        if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) {
            std::this_thread::sleep_for(kReconnectInterval);  // poll itself failed: try again later
            continue;
        }
        if (fds[0].revents & POLLIN) {
            char drained[64];
            while (::read(wakeReading.get(), drained, sizeof(drained)) > 0) {
            }
        }
        if (!fd.valid()) continue;
        if (fds[1].revents & POLLOUT) {
            const auto sent = ::send(fd.get(), outgoing.data(), outgoing.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent >= 0) outgoing.erase(0, static_cast<std::size_t>(sent));
            else if (errno != EAGAIN && errno != EINTR) {
                disconnect();
                continue;
            }
        }
        if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            char buffer[16384];
            const auto received = ::recv(fd.get(), buffer, sizeof(buffer), MSG_DONTWAIT);
            if (received > 0) {
                const std::span<const char> bytes(buffer, static_cast<std::size_t>(received));
                reader.append(bytes, [this](std::string_view line) {
                    receive(line);
                    return true;
                });
            } else if (received == 0 || (errno != EAGAIN && errno != EINTR)) {
                disconnect();
            }
        }
    }
    fd = UniqueFd();
    abandon(takeQueuedIds());
    abandon(pendingIds());
    statusKnownAs(std::nullopt);
}

SocketPacketTunnelHost::SocketPacketTunnelHost(std::filesystem::path socketPath)
    : shared_(std::make_shared<Shared>(std::move(socketPath))) {
    // Without a wake pipe (no descriptors left) no thread runs: every request is answered with
    // none and the tunnel reads as disconnected.
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) return;
    shared_->wakeReading = UniqueFd(wake[0]);
    shared_->wakeWriting = UniqueFd(wake[1]);
    thread_ = std::thread([shared = shared_] { shared->run(); });
}

SocketPacketTunnelHost::~SocketPacketTunnelHost() {
    if (!thread_.joinable()) return;
    {
        std::lock_guard lock(shared_->mutex);
        shared_->ending = true;
    }
    shared_->wakeThread();
    thread_.join();
}

std::filesystem::path SocketPacketTunnelHost::configuredSocketPath() {
    const char* configured = std::getenv(th::kSocketEnvironmentVariable);
    return configured && *configured ? configured : th::kDefaultSocketPath;
}

Result<void> SocketPacketTunnelHost::start(const TunnelProtocol& protocol, const nlohmann::json& options) {
    if (!thread_.joinable()) return noTunnelHostFailure(shared_->path);
    auto answer = std::make_shared<std::promise<Reply>>();
    const auto id = shared_->send(th::method::start, {{"protocol", th::encodeProtocol(protocol)}, {"options", options}},
                                  [answer, shared = shared_.get()](Reply reply) {
                                      if (reply && *reply) shared->started();
                                      answer->set_value(std::move(reply));
                                  });
    auto future = answer->get_future();
    if (future.wait_for(kStartReplyTimeout) != std::future_status::ready) {
        // Forgotten, so that a late answer finds no one; a completion already taken is harmless.
        shared_->takePending(id);
        return noTunnelHostFailure(shared_->path);
    }
    const Reply reply = future.get();
    if (!reply) return noTunnelHostFailure(shared_->path);
    if (!*reply) return reply->failure();
    return {};
}

void SocketPacketTunnelHost::stop() {
    if (thread_.joinable()) shared_->send(th::method::stop, nullptr, {});
}

TunnelStatus SocketPacketTunnelHost::status() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->status.status;
}

std::optional<std::chrono::system_clock::time_point> SocketPacketTunnelHost::connectedDate() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->status.connectedDate;
}

Result<void> SocketPacketTunnelHost::sendProviderMessage(const std::string& message,
                                                         TunnelConnection::ResponseHandler onResponse) {
    {
        std::lock_guard lock(shared_->mutex);
        if (!shared_->connected) return noTunnelHostFailure(shared_->path);
    }
    shared_->send(th::method::message, {{"message", message}}, [onResponse = std::move(onResponse)](Reply reply) {
        std::optional<std::string> text;
        if (reply && *reply && (*reply)->is_object()) {
            const auto found = (*reply)->find("reply");
            if (found != (*reply)->end() && found->is_string()) text = found->get<std::string>();
        }
        onResponse(std::move(text));
    });
    return {};
}

void SocketPacketTunnelHost::fetchLastDisconnectError(std::function<void(std::optional<Failure>)> onDone) {
    if (!thread_.joinable()) return onDone(std::nullopt);
    shared_->send(th::method::lastDisconnectError, nullptr, [onDone = std::move(onDone)](Reply reply) {
        std::optional<Failure> failure;
        if (reply && *reply && (*reply)->is_object()) {
            if (const auto found = (*reply)->find("error"); found != (*reply)->end()) failure = th::decodeFailure(*found);
        }
        onDone(std::move(failure));
    });
}

void SocketPacketTunnelHost::whenStatusKnown(std::function<void()> onKnown) {
    {
        std::lock_guard lock(shared_->mutex);
        if (thread_.joinable() && !shared_->statusKnown) {
            shared_->statusWaiters.push_back(std::move(onKnown));
            return;
        }
    }
    onKnown();
}

}  // namespace quorvi
