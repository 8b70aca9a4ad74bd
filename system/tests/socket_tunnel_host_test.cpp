/*
 * Tests the socket client of a packet-tunnel host against FakeHost, a server on a Unix socket in
 * each test's own temporary folder. Both sides exchange newline-ended JSON lines: requests carry
 * an id and a method, replies echo the id with a result or an error, and status notifications
 * carry no id. FakeHost records every request so tests can check their order and contents. Effects
 * that arrive on FakeHost's thread or the client's own are awaited with eventually(). ReplyCatcher
 * and statusKnownWithin turn the client's callbacks into futures that can be waited on with a
 * timeout.
 */
#include "system/SocketPacketTunnelHost.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

#include "system/TunnelHostProtocol.h"
#include "system/tests/TemporaryFolder.h"

namespace quorvi {
namespace {

namespace fs = std::filesystem;
namespace th = tunnelhost;
using namespace std::chrono_literals;

using testing::TemporaryFolder;

// A packet-tunnel host on a socket of the test's own: it records each request and answers it
// with what `answer` returns (no line: no answer); "subscribe" it answers as the subscriptions
// setting says, pushing `status` after accepting one. It serves one connection at a time; going
// out of scope is the host going away. `answer` runs on the host's thread and may change the
// status and the subscriptions setting.
class FakeHost {
public:
    using Answer = std::function<std::optional<nlohmann::json>(const nlohmann::json& request)>;
    // How the fake answers a subscribe request: accepted sends a null result and then the current
    // status notification, refused sends a notPermitted error, and unanswered records the request
    // but writes nothing back.
    enum class Subscriptions {
        accepted,
        refused,  // as while another user's tunnel runs
        unanswered,
    };

    // Binds and listens before the serving thread starts, so a client built right after the
    // constructor finds the socket. The address copy leaves the last byte of sun_path as the zero
    // from value-initialisation, so an over-long path is cut short rather than left unterminated.
    FakeHost(fs::path path, Answer answer, th::StatusReport status = {})
        : path_(std::move(path)), answer_(std::move(answer)), status_(status) {
        listening_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path_.native().copy(address.sun_path, sizeof(address.sun_path) - 1);
        EXPECT_EQ(::bind(listening_, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        // A backlog of 4 lets a reconnecting client queue while the previous connection is still
        // being replaced.
        EXPECT_EQ(::listen(listening_, 4), 0);
        // The quit pipe is the serving thread's only way out of its blocking poll.
        EXPECT_EQ(::pipe(quit_), 0);
        thread_ = std::thread([this] { serve(); });
    }

    // Wakes serve() through the quit pipe and joins it before any descriptor is closed, so the
    // thread never polls a closed descriptor.
    ~FakeHost() {
        EXPECT_EQ(::write(quit_[1], "q", 1), 1);
        thread_.join();
        std::lock_guard lock(mutex_);
        if (client_ >= 0) ::close(client_);
        ::close(listening_);
        ::close(quit_[0]);
        ::close(quit_[1]);
        // Removing the socket file lets the next FakeHost bind the same path; bind fails while the
        // file exists, which the loops and reconnect tests depend on.
        fs::remove(path_);
    }

    // Writes raw bytes to the connected client.
    void push(const std::string& bytes) {
        // Holding mutex_ keeps pushed bytes from interleaving with replies that serve() writes
        // under the same lock.
        std::lock_guard lock(mutex_);
        // An ASSERT in a void function only returns from push; the test itself carries on and
        // fails later on what it then expects.
        ASSERT_GE(client_, 0) << "no client connected";
        write(bytes);
    }
    // Builds the same notification shape that serve() sends after an accepted subscription, so a
    // pushed status reads exactly like a subscribed one.
    void pushStatus(th::StatusReport report) {
        auto notification = th::encodeStatus(report);
        notification["notification"] = "status";
        push(notification.dump() + "\n");
    }

    // Takes only stateMutex_, so `answer` may call it from inside serve() while mutex_ is held
    // without deadlocking. push, requests, count and connected take mutex_ and must not be called
    // from `answer`.
    void setStatus(th::StatusReport report) {
        std::lock_guard lock(stateMutex_);
        status_ = report;
    }
    void setSubscriptions(Subscriptions subscriptions) {
        std::lock_guard lock(stateMutex_);
        subscriptions_ = subscriptions;
    }

    // Returns a copy, so the caller can index it while serve() keeps appending.
    std::vector<nlohmann::json> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    std::size_t count(const char* method) {
        const auto all = requests();
        return static_cast<std::size_t>(std::count_if(all.begin(), all.end(), [&](const auto& r) { return r["method"] == method; }));
    }
    // True only once a subscription has been accepted on the current connection; a new connection
    // resets it to false.
    bool connected() {
        std::lock_guard lock(mutex_);
        return subscribed_;
    }

private:
    // send may take only part of the bytes, so it loops until all are out. MSG_NOSIGNAL turns a
    // vanished peer into an error return instead of SIGPIPE ending the test process. On any error
    // it stops silently. Callers hold mutex_.
    void write(const std::string& bytes) {
        for (std::size_t done = 0; done < bytes.size();) {
            const auto sent = ::send(client_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (sent <= 0) return;
            done += static_cast<std::size_t>(sent);
        }
    }

    // Loops over poll on the quit pipe, the listening socket and the current client until quit is
    // signalled, handling one event per pass.
    void serve() {
        std::string partial;
        for (;;) {
            int client;
            {
                std::lock_guard lock(mutex_);
                // The descriptor is copied under the lock because push and accept may change
                // client_. When it is -1, poll ignores that entry.
                client = client_;
            }
            pollfd fds[] = {{quit_[0], POLLIN, 0}, {listening_, POLLIN, 0}, {client, POLLIN, 0}};
            if (::poll(fds, 3, -1) < 0) return;
            // Quit is checked before anything else, so the destructor ends the thread even while a
            // client is sending.
            if (fds[0].revents) return;
            // A new connection replaces the current one: the old socket is closed and the
            // subscription flag and the partial line are cleared, so each connection starts over
            // with its own subscription.
            if (fds[1].revents & POLLIN) {
                const int accepted = ::accept4(listening_, nullptr, nullptr, SOCK_CLOEXEC);
                std::lock_guard lock(mutex_);
                if (client_ >= 0) ::close(client_);
                client_ = accepted;
                subscribed_ = false;
                partial.clear();
                continue;
            }
            // POLLHUP is included so a peer that closed is read once, gets 0 from recv, and is
            // closed here.
            if (!(fds[2].revents & (POLLIN | POLLHUP))) continue;
            char buffer[65536];
            const auto received = ::recv(client, buffer, sizeof(buffer), 0);
            std::lock_guard lock(mutex_);
            if (received <= 0) {
                ::close(client_);
                client_ = -1;
                continue;
            }
            // Bytes are buffered until a newline arrives. One read may hold several requests or
            // only part of one; the unfinished tail stays in `partial`.
            partial.append(buffer, static_cast<std::size_t>(received));
            for (auto newline = partial.find('\n'); newline != std::string::npos; newline = partial.find('\n')) {
                const auto request = nlohmann::json::parse(partial.substr(0, newline));
                partial.erase(0, newline + 1);
                requests_.push_back(request);
                // Subscribe requests never reach `answer`. The subscriptions setting and status_
                // are read under stateMutex_, taken after mutex_ as the field comment requires.
                if (request["method"] == th::method::subscribe) {
                    std::lock_guard state(stateMutex_);
                    if (subscriptions_ == Subscriptions::refused) {
                        const auto refused = th::hostFailure(th::HostError::notPermitted, "Another user's tunnel.");
                        write(nlohmann::json{{"id", request["id"]}, {"error", th::encodeFailure(refused)}}.dump() + "\n");
                    } else if (subscriptions_ == Subscriptions::accepted) {
                        // The reply comes before the status notification, and subscribed_ is set
                        // only on this path.
                        write(nlohmann::json{{"id", request["id"]}, {"result", nullptr}}.dump() + "\n");
                        auto notification = th::encodeStatus(status_);
                        notification["notification"] = "status";
                        write(notification.dump() + "\n");
                        subscribed_ = true;
                    }
                } else if (auto reply = answer_(request)) {
                    (*reply)["id"] = request["id"];
                    // `answer` runs with mutex_ held; a reply without a line leaves the request
                    // unanswered.
                    write(reply->dump() + "\n");
                }
            }
        }
    }

    // The path is kept so the destructor can unlink the socket file.
    fs::path path_;
    Answer answer_;
    // Taken after mutex_ when both are held.
    std::mutex stateMutex_;
    // The status sent after each accepted subscription; changed through setStatus.
    th::StatusReport status_;
    Subscriptions subscriptions_ = Subscriptions::accepted;
    int listening_ = -1;
    int quit_[2] = {-1, -1};
    std::thread thread_;
    // Guards client_, subscribed_, requests_ and every write to the socket.
    std::mutex mutex_;
    int client_ = -1;
    bool subscribed_ = false;
    std::vector<nlohmann::json> requests_;
};

// Waits up to a few seconds of real time for `condition`, which another thread makes true.
bool eventually(const std::function<bool()>& condition) {
    for (int tries = 0; tries < 500; ++tries) {
        if (condition()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return condition();
}

// Reply bodies carry no id; serve() copies in the request's id before sending.
nlohmann::json result(nlohmann::json value) {
    return {{"result", std::move(value)}};
}

nlohmann::json refusal(const Failure& failure) {
    return {{"error", th::encodeFailure(failure)}};
}

// A fixed protocol that tests compare with what the fake received after encoding and decoding.
TunnelProtocol protocol() {
    TunnelProtocol protocol;
    protocol.providerBundleIdentifier = "com.quorvi.vpn.tunnel";
    protocol.serverAddress = "vpn.example.test";
    protocol.providerConfiguration = nlohmann::json{{"profileId", "P1"}};
    return protocol;
}

// Passed to start, and expected to arrive at the fake as the same JSON.
const nlohmann::json kOptions = {{"config", "remote vpn.example.test"}, {"credentials", {{"password", "s3cret"}}},
                                 {"reconnect", true}};

// What a provider message handler was called with, once it has been.
struct ReplyCatcher {
    // Held through a shared_ptr so the handler's copy keeps the promise alive even if the catcher
    // is gone before the reply comes. A second call would make set_value throw.
    std::shared_ptr<std::promise<std::optional<std::string>>> promise =
        std::make_shared<std::promise<std::optional<std::string>>>();
    // Shared, so the test can wait on it with answered() and then still call get().
    std::shared_future<std::optional<std::string>> future = promise->get_future().share();
    TunnelConnection::ResponseHandler handler() {
        return [promise = promise](std::optional<std::string> reply) { promise->set_value(std::move(reply)); };
    }
    bool answered(std::chrono::milliseconds within = 5s) const {
        return future.wait_for(within) == std::future_status::ready;
    }
};

// Each test gets a fresh folder, so the socket path never collides with another test's.
class SocketTunnelHost : public ::testing::Test {
protected:
    TemporaryFolder temporary;
    fs::path socket = temporary.path() / "tunnel.sock";
};

// Each case builds its FakeHost before the client, so the client is destroyed first and the
// FakeHost then removes the socket for the next case.
TEST_F(SocketTunnelHost, StartCarriesProtocolAndOptionsAndReturnsTheHostsRefusalUnchanged) {
    const Failure busy = th::hostFailure(th::HostError::busy, "Another user's VPN tunnel is running.");
    const Failure invalid = th::hostFailure(th::HostError::invalidProfile, "The profile names no remote server.");
    struct Case {
        nlohmann::json answer;
        std::optional<Failure> expected;  // none: started
    };
    // One accepted start and two refusals. Each refusal must come back as a Failure equal to the
    // one the fake encoded.
    const Case cases[] = {{result(nullptr), std::nullopt}, {refusal(busy), busy}, {refusal(invalid), invalid}};
    for (const auto& c : cases) {
        FakeHost fake(socket, [&](const nlohmann::json&) { return c.answer; });
        SocketPacketTunnelHost host(socket);
        const auto started = host.start(protocol(), kOptions);
        if (c.expected) {
            ASSERT_FALSE(started.ok()) << c.answer;
            EXPECT_EQ(started.failure(), *c.expected);
        } else {
            EXPECT_TRUE(started.ok()) << started.failure().description;
        }
        // An accepted start subscribes again; a refused one does not.
        const std::size_t expected = c.expected ? 2 : 3;
        // With an accepted start the fake should see subscribe, start, subscribe (3 requests);
        // with a refused start it should see subscribe, start (2).
        ASSERT_TRUE(eventually([&] { return fake.requests().size() == expected; }));
        const auto requests = fake.requests();
        EXPECT_EQ(requests[0]["method"], "subscribe") << "the subscription comes first on each connection";
        EXPECT_EQ(requests[1]["method"], "start");
        if (!c.expected) {
            EXPECT_EQ(requests[2]["method"], "subscribe");
        }
        EXPECT_EQ(th::decodeProtocol(requests[1]["params"]["protocol"]), protocol());
        EXPECT_EQ(requests[1]["params"]["options"], kOptions);
    }
}

TEST_F(SocketTunnelHost, StatusAndConnectedDateFollowTheHostsNotifications) {
    const auto connectedAt = th::fromEpochMilliseconds(1'797'255'631'123);
    // The fake starts out connecting with no date, which the client should learn from the
    // notification that follows its subscription.
    FakeHost fake(socket, [](const nlohmann::json&) { return result(nullptr); }, {TunnelStatus::connecting, {}});
    SocketPacketTunnelHost host(socket);
    ASSERT_TRUE(eventually([&] { return host.status() == TunnelStatus::connecting; }))
        << "the host's first notification follows the subscription";
    EXPECT_EQ(host.connectedDate(), std::nullopt);

    // Each status is pushed in turn; the connected date must follow the notification, present
    // while connected or reasserting and absent afterwards.
    const th::StatusReport reports[] = {
        {TunnelStatus::connected, connectedAt},
        {TunnelStatus::reasserting, connectedAt},
        {TunnelStatus::disconnecting, std::nullopt},
        {TunnelStatus::disconnected, std::nullopt},
    };
    for (const auto& report : reports) {
        fake.pushStatus(report);
        EXPECT_TRUE(eventually([&] { return host.status() == report.status; })) << static_cast<int>(report.status);
        EXPECT_EQ(host.connectedDate(), report.connectedDate);
    }
}

// Whether a status has been read yet, after `within`.
bool statusKnownWithin(SocketPacketTunnelHost& host, std::chrono::milliseconds within) {
    // The promise is shared with the callback so that a callback firing after the wait has timed
    // out still finds it alive.
    auto known = std::make_shared<std::promise<void>>();
    host.whenStatusKnown([known] { known->set_value(); });
    return known->get_future().wait_for(within) == std::future_status::ready;
}

// The status counts as known in three ways: when nothing answers at the socket, when the
// subscription is refused (read as disconnected), or when the host's first notification arrives
// after an accepted subscription.
TEST_F(SocketTunnelHost, TheStatusIsKnownOnceTheHostHasToldItRefusedItOrIsFoundMissing) {
    {
        SocketPacketTunnelHost host(socket);
        EXPECT_TRUE(statusKnownWithin(host, 5s)) << "no host: no tunnel";
    }
    for (const auto subscriptions : {FakeHost::Subscriptions::refused, FakeHost::Subscriptions::unanswered}) {
        FakeHost fake(socket, [](const nlohmann::json&) { return result(nullptr); }, {TunnelStatus::connected, {}});
        fake.setSubscriptions(subscriptions);
        SocketPacketTunnelHost host(socket);
        if (subscriptions == FakeHost::Subscriptions::refused) {
            EXPECT_TRUE(statusKnownWithin(host, 5s)) << "another user's tunnel is none of this user's";
            EXPECT_EQ(host.status(), TunnelStatus::disconnected);
            continue;
        }
        // Waits for the subscribe request to reach the fake, so the 100 ms check below starts
        // after the subscription was sent rather than before it.
        ASSERT_TRUE(eventually([&] { return fake.count(th::method::subscribe) == 1; }));
        EXPECT_FALSE(statusKnownWithin(host, 100ms)) << "connected, but nothing told yet";
        fake.pushStatus({TunnelStatus::connected, {}});
        EXPECT_TRUE(statusKnownWithin(host, 5s));
        EXPECT_EQ(host.status(), TunnelStatus::connected) << "known means the host's own status";
    }
}

// While another user's tunnel runs the host refuses this user's subscription and will never
// notify this connection of anything: the subscription must be asked again, or this user's own
// tunnel, started later, would read as disconnected for as long as the application runs.
TEST_F(SocketTunnelHost, ARefusedSubscriptionIsAskedAgainUntilTheHostAcceptsIt) {
    FakeHost fake(socket, [](const nlohmann::json&) { return result(nullptr); }, {TunnelStatus::connected, {}});
    fake.setSubscriptions(FakeHost::Subscriptions::refused);
    SocketPacketTunnelHost host(socket);
    // At least two subscribe requests on the same connection show that the refusal was followed by
    // a new request.
    ASSERT_TRUE(eventually([&] { return fake.count(th::method::subscribe) >= 2; })) << "asked again";
    EXPECT_EQ(host.status(), TunnelStatus::disconnected);

    // The other tunnel ended and one of this user's runs (started by another of its programs).
    fake.setStatus({TunnelStatus::connecting, {}});
    // The next subscription is accepted and brings the connecting status set just before it.
    fake.setSubscriptions(FakeHost::Subscriptions::accepted);
    ASSERT_TRUE(eventually([&] { return host.status() == TunnelStatus::connecting; }));
    ASSERT_TRUE(eventually([&] { return fake.connected(); }));
    // Records the count once accepted, then checks that 1500 ms later no further subscribe request
    // has arrived.
    const auto asked = fake.count(th::method::subscribe);
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(fake.count(th::method::subscribe), asked) << "an accepted subscription is not asked again";
}

// The host notifies a status change before it records who started the tunnel, so the first
// status of a tunnel that this user starts after another user's is not sent to this user: the
// start itself says the tunnel is connecting, and a new subscription brings what follows.
TEST_F(SocketTunnelHost, AnAcceptedStartReadsAsConnectingAtOnceAndSubscribesAgain) {
    // The answer needs the FakeHost that holds it. The pointer is assigned before the client is
    // constructed, so before any request can reach `answer`.
    FakeHost* serving = nullptr;
    FakeHost fake(socket, [&](const nlohmann::json& request) {
        // The start silently changes what the next subscription reports to connected, without
        // pushing any notification, so only a new subscription can bring it.
        if (request["method"] == th::method::start) serving->setStatus({TunnelStatus::connected, {}});
        return result(nullptr);
    });
    serving = &fake;
    SocketPacketTunnelHost host(socket);
    // Waiting for the first status makes the start follow the first subscription, so the two
    // subscribe requests counted below are the first one and the one after the start.
    ASSERT_TRUE(statusKnownWithin(host, 5s));
    ASSERT_TRUE(host.start(protocol(), kOptions).ok());
    // Connecting, or already what the new subscription brought.
    EXPECT_NE(host.status(), TunnelStatus::disconnected) << "a refresh right after the start must not read disconnected";
    EXPECT_TRUE(eventually([&] { return host.status() == TunnelStatus::connected; })) << "the new subscription's status";
    // Exactly two subscribe requests: the first, on connecting, and the one after the accepted
    // start.
    EXPECT_EQ(fake.count(th::method::subscribe), 2u);
}

// The handler receives the reply string, none when the reply field is null, none when the host
// refuses the message, and is not called at all when no reply comes.
TEST_F(SocketTunnelHost, ProviderMessagesGetTheHostsReplyOrNone) {
    FakeHost fake(socket, [](const nlohmann::json& request) -> std::optional<nlohmann::json> {
        const auto& message = request["params"]["message"];
        // Requests other than messages, such as start, are answered with a plain null result.
        if (request["method"] != "message") return result(nullptr);
        if (message == "stats") return result({{"reply", R"({"bytesIn":1})"}});
        if (message == "quiet") return result({{"reply", nullptr}});
        if (message == "foreign") return refusal(th::hostFailure(th::HostError::notPermitted, "Not yours."));
        return std::nullopt;  // never answered
    });
    SocketPacketTunnelHost host(socket);
    ASSERT_TRUE(eventually([&] { return fake.connected(); }));

    // The refused "foreign" message reaches the handler as none, the same as a null reply.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"stats", R"({"bytesIn":1})"}, {"quiet", std::nullopt}, {"foreign", std::nullopt}};
    for (const auto& [message, expected] : cases) {
        ReplyCatcher reply;
        ASSERT_TRUE(host.sendProviderMessage(message, reply.handler()).ok()) << message;
        ASSERT_TRUE(reply.answered()) << message;
        EXPECT_EQ(reply.future.get(), expected) << message;
    }

    ReplyCatcher unanswered;
    ASSERT_TRUE(host.sendProviderMessage("unanswered", unanswered.handler()).ok());
    // Waits until the request has reached the fake, so the checks below cover the time after
    // sending and not a message still on its way.
    ASSERT_TRUE(eventually([&] { return fake.requests().back()["params"]["message"] == "unanswered"; }));
    EXPECT_FALSE(unanswered.answered(100ms)) << "a reply that never comes calls nothing";
    // A status notification arriving in between must not be mistaken for the message's reply.
    fake.pushStatus({TunnelStatus::connected, std::nullopt});  // other traffic does not answer it either
    EXPECT_FALSE(unanswered.answered(100ms));
}

TEST_F(SocketTunnelHost, TheHostGoingAwayReadsDisconnectedAndItsReturnIsFound) {
    // Messages are never answered, so the one sent below is still waiting when the host goes away.
    auto answer = [](const nlohmann::json& request) -> std::optional<nlohmann::json> {
        if (request["method"] == "message") return std::nullopt;
        return result(nullptr);
    };
    const auto connectedAt = th::fromEpochMilliseconds(1'700'000'000'000);
    // Held through a unique_ptr so that reset() can take the host away partway through the test.
    auto fake = std::make_unique<FakeHost>(socket, answer, th::StatusReport{TunnelStatus::connected, connectedAt});
    SocketPacketTunnelHost host(socket);
    ASSERT_TRUE(eventually([&] { return host.status() == TunnelStatus::connected; }));
    ReplyCatcher waiting;
    ASSERT_TRUE(host.sendProviderMessage("stats", waiting.handler()).ok());
    // Two requests means the subscribe and the stats message have both arrived.
    ASSERT_TRUE(eventually([&] { return fake->requests().size() == 2; }));

    // The destructor closes the client connection and unlinks the socket, which is what the client
    // sees as the host going away.
    fake.reset();
    ASSERT_TRUE(waiting.answered()) << "a request still waiting is answered when the connection closes";
    EXPECT_EQ(waiting.future.get(), std::nullopt);
    EXPECT_EQ(host.status(), TunnelStatus::disconnected);
    EXPECT_EQ(host.connectedDate(), std::nullopt);
    // With no connection the send fails at once.
    EXPECT_FALSE(host.sendProviderMessage("stats", [](auto) {}).ok()) << "nothing to send it to";

    // A new FakeHost binds the same path (the old one removed its socket file); the client finds
    // it again and subscribes, and the new host reports reasserting.
    fake = std::make_unique<FakeHost>(socket, answer, th::StatusReport{TunnelStatus::reasserting, connectedAt});
    EXPECT_TRUE(eventually([&] { return host.status() == TunnelStatus::reasserting; })) << "connected again";
    EXPECT_EQ(host.connectedDate(), connectedAt);
    // A start after reconnecting goes through on the new connection.
    EXPECT_TRUE(host.start(protocol(), kOptions).ok());
}

// Nothing ever listens at the socket path: start, sends and fetching the last error must all
// finish without waiting.
TEST_F(SocketTunnelHost, WithoutAHostEverythingSaysSoAndNothingWaits) {
    SocketPacketTunnelHost host(socket);
    const auto started = host.start(protocol(), kOptions);
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.failure().domain, kTunnelServiceErrorDomain);
    EXPECT_EQ(started.failure().code, kTunnelErrorConnectionFailed);
    // The description names the socket path that was tried.
    EXPECT_EQ(started.failure().description, "The Quorvi VPN tunnel service is not running (nothing answers at " +
                                                 socket.string() + "). Install it with scripts/install-service.");
    EXPECT_EQ(host.status(), TunnelStatus::disconnected);
    EXPECT_EQ(host.connectedDate(), std::nullopt);
    // The handler must never run; ADD_FAILURE records it if it does.
    const auto sent = host.sendProviderMessage("stats", [](auto) { ADD_FAILURE() << "no reply without a host"; });
    ASSERT_FALSE(sent.ok());
    // A send fails with the same failure that start returned.
    EXPECT_EQ(sent.failure(), started.failure());
    std::promise<std::optional<Failure>> lastError;
    host.fetchLastDisconnectError([&](std::optional<Failure> failure) { lastError.set_value(std::move(failure)); });
    EXPECT_EQ(lastError.get_future().get(), std::nullopt);
    // stop is called with no connection; the test only requires that it returns.
    host.stop();
}

// Cases: an encoded failure, and a null error.
TEST_F(SocketTunnelHost, TheLastDisconnectErrorComesFromTheHost) {
    const Failure authFailed{"com.quorvi.vpn.engine", 1, "Connection failed (AUTH_FAILED)."};
    for (const auto& error : {th::encodeFailure(authFailed), nlohmann::json(nullptr)}) {
        // Every request gets the same reply, whose result holds the error as given.
        FakeHost fake(socket, [&](const nlohmann::json&) { return result({{"error", error}}); });
        SocketPacketTunnelHost host(socket);
        std::promise<std::optional<Failure>> lastError;
        host.fetchLastDisconnectError([&](std::optional<Failure> failure) { lastError.set_value(std::move(failure)); });
        // The expected value is decodeFailure of the same JSON, so the null case expects whatever
        // that decoding yields for null.
        EXPECT_EQ(lastError.get_future().get(), th::decodeFailure(error)) << error;
        EXPECT_EQ(fake.requests().back()["method"], "lastDisconnectError");
    }
}

TEST_F(SocketTunnelHost, MalformedAndOversizedLinesFromTheHostAreDropped) {
    // No request gets an automatic reply; the message reply below is written by hand.
    // Subscriptions are still accepted by default.
    FakeHost fake(socket, [](const nlohmann::json&) { return std::nullopt; });  // answers by hand below
    SocketPacketTunnelHost host(socket);
    ASSERT_TRUE(eventually([&] { return fake.connected(); }));
    ReplyCatcher reply;
    ASSERT_TRUE(host.sendProviderMessage("stats", reply.handler()).ok());
    ASSERT_TRUE(eventually([&] { return fake.requests().size() == 2; }));
    // The id of the pending stats message, so replyLine can build replies that match it.
    const auto id = fake.requests().back()["id"].get<std::uint64_t>();
    const auto replyLine = [&](const std::string& body) { return R"({"id":)" + std::to_string(id) + "," + body + "}\n"; };

    // Each line but the last is faulty in a different way: not JSON, bytes that are not valid
    // text, an array instead of an object, an empty object, very deep nesting, an out-of-range
    // status, an unknown notification, a string id, an unknown id, a reply with neither result nor
    // error, an incomplete error, a status padded past kMaxRequestBytes, and a run of bytes that,
    // together with the status line after it, makes one oversized line. Only the final reply is
    // well formed.
    const std::string lines[] = {
        "not json\n",
        "\xff\xfe\n",
        "[1, 2]\n",
        "{}\n",
        std::string(100'000, '[') + "\n",
        R"({"notification":"status","status":9})" "\n",
        R"({"notification":"reboot","status":3})" "\n",
        R"({"id":")" + std::to_string(id) + R"(","result":{"reply":"string id"}})" "\n",
        R"({"id":-1,"result":null})" "\n",
        replyLine(R"("neither":1)"),
        replyLine(R"("error":{"domain":"x"})"),
        R"({"notification":"status","status":3,"pad":")" + std::string(th::kMaxRequestBytes, 'x') + "\"}\n",
        std::string(th::kMaxRequestBytes + 10, 'y'),  // no newline yet: the next line ends it
        R"({"notification":"status","status":4})" "\n",
        replyLine(R"("result":{"reply":"late"})"),
    };
    // Pushed one after another on a single connection, so the client must recover after each
    // dropped line.
    for (const auto& line : lines) fake.push(line);
    ASSERT_TRUE(reply.answered()) << "the good line after the bad ones is read";
    EXPECT_EQ(reply.future.get(), "late");
    // The status stays what the first subscription gave (the fake's default report), which shows
    // that none of the status lines above were taken.
    EXPECT_EQ(host.status(), TunnelStatus::disconnected) << "no dropped notification was taken";
}

// The variable is cleared before and after, so the test starts from the default and leaves no
// setting behind for other tests in the process.
TEST(SocketTunnelHostPath, TheEnvironmentChoosesTheSocket) {
    ::unsetenv(th::kSocketEnvironmentVariable);
    EXPECT_EQ(SocketPacketTunnelHost::configuredSocketPath(), th::kDefaultSocketPath);
    ::setenv(th::kSocketEnvironmentVariable, "/tmp/elsewhere/tunnel.sock", 1);
    EXPECT_EQ(SocketPacketTunnelHost::configuredSocketPath(), "/tmp/elsewhere/tunnel.sock");
    ::unsetenv(th::kSocketEnvironmentVariable);
}

}  // namespace
}  // namespace quorvi
