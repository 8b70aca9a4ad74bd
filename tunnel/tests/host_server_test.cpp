/*
 * Runs a HostServer on a Unix socket in a temporary folder, in front of a TunnelHost whose
 * sessions play scripted steps, and drives it the way clients would. Tests write newline-ended
 * JSON requests and read replies and status notifications while pumping, from the test thread, the
 * GLib context that server and host run on. Tests that need other users fork children that drop to
 * test uids and pass their connected sockets back over SCM_RIGHTS, so the kernel's peer
 * credentials are the child's while the test speaks on the descriptors. Subclasses add polkit: a
 * real polkitd with rules, a bus without it, or one that never answers.
 */
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <grp.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "ovpn/ScriptedSession.h"
#include "platform/profiles/ProfileValidator.h"
#include "system/GLibMainQueue.h"
#include "system/PacketTunnelProviderDouble.h"
#include "tunnel/HostServer.h"
#include "tunnel/tests/HostHarness.h"
#include "tunnel/tests/PolkitHarness.h"

namespace quorvi::tunnel {
namespace {

namespace script = ovpn::script;
using testing::startOptions;

// The protocol object of every start request here; providerConfiguration names a profile id.
const nlohmann::json kProtocol = {{"providerBundleIdentifier", "com.quorvi.vpn.tunnel"},
                                  {"serverAddress", "vpn.example.test"},
                                  {"disconnectOnSleep", false},
                                  {"providerConfiguration", {{"profileId", "p1"}}}};

// Builds one request line, newline included; a null params leaves the key out entirely, as stop or
// status need.
std::string request(int id, const char* method, nlohmann::json params = nullptr) {
    nlohmann::json line = {{"id", id}, {"method", method}};
    if (!params.is_null()) line["params"] = std::move(params);
    return line.dump() + "\n";
}

// Tests that switch to other users need root, like the namespace tests: skipped with the reason,
// except on CI, where they must run.
#define SKIP_UNLESS_ROOT()                                                                      \
    do {                                                                                        \
        if (geteuid() == 0) break;                                                              \
        const char* ci = std::getenv("CI");                                                     \
        if (ci && std::string(ci) == "true") FAIL() << "switching users needs root (required because CI=true)"; \
        GTEST_SKIP() << "switching to another user needs root";                                 \
    } while (false)

// Users and the access group of the tests, which have no account on the machine: only their
// numbers are used.
constexpr uid_t kFirstTestUser = 60101;
// AccessRules below is built with this group; children join it either through setgroups or as
// their primary gid.
constexpr gid_t kTestGroup = 60100;

// One byte carrying one descriptor (SCM_RIGHTS).
struct DescriptorMessage {
    // Points the message's one iovec at byte and its control field at the control buffer.
    DescriptorMessage() {
        header.msg_iov = &data;
        header.msg_iovlen = 1;
        header.msg_control = control;
        header.msg_controllen = sizeof control;
    }
    // Copying is deleted because header holds pointers into this object's own members, and a copy
    // would still point at the original.
    DescriptorMessage(const DescriptorMessage&) = delete;
    char byte = 0;
    iovec data{&byte, 1};
    // CMSG_SPACE(sizeof(int)) is room for one SCM_RIGHTS header with one descriptor; the cmsghdr
    // alignment lets CMSG_FIRSTHDR use the buffer.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr header{};
};

// A host serving on a socket in a temporary folder, on a GLib context the test thread runs.
class HostServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the XXXXXX in place, so afterwards pattern holds the name of the folder
        // it created.
        char pattern[] = "/tmp/quorvi-host-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        startHost();
    }

    // Without polkit, unless a test starts one: the bus address leads nowhere.
    void startHost() {
        // The bus address is filled only when a subclass left it empty, so a polkit fixture's
        // address survives the restart.
        if (rules.systemBus.empty()) rules.systemBus = "unix:path=" + (folder / "no-bus").string();
        socketPath = folder / "run" / "tunnel.sock";
        // The socket sits in a run subfolder that listen is left to create; the first test checks
        // that this folder gets mode 0755.
        auto listening = HostServer::listen(socketPath, context, host, rules);
        ASSERT_TRUE(listening) << listening.failure().description;
        server = std::move(*listening);
    }

    void TearDown() override {
        // A running tunnel is stopped, and the context pumped until the host reports it ended,
        // before the server goes and the folder is removed.
        if (host.running()) {
            host.stop();
            pumpUntil([&] { return !host.running(); });
        }
        server.reset();
        std::filesystem::remove_all(folder);
    }

    ~HostServerTest() override { g_main_context_unref(context); }

    // Runs one non-blocking iteration at a time until condition holds, sleeping 1 ms when nothing
    // was dispatched. Returns false once 10 seconds have passed, leaving the caller to assert.
    bool pumpUntil(const std::function<bool()>& condition) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            if (!g_main_context_iteration(context, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    // Connections made by a process of another user and handed back over SCM_RIGHTS, so that the
    // kernel's peer credentials are that process's. It lives until released, so that the
    // process itself can be checked while it asks.
    struct ForeignPeer {
        // A pid of -1 marks a peer with no child, as for root's connections in expectStarts.
        pid_t pid = -1;
        std::vector<int> descriptors;
    };

    // Forks a child that takes the given groups, gid and uid, opens count connections and sends
    // each descriptor back over a socket pair. The parent pumps the host while receiving, so each
    // connection is accepted as it comes. The folder is opened to 0755 first so the unprivileged
    // child can reach the socket.
    ForeignPeer connectAs(uid_t uid, gid_t gid, std::vector<gid_t> groups, int count) {
        std::filesystem::permissions(folder, std::filesystem::perms(0755));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
        int passing[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, passing), 0);
        ForeignPeer peer;
        peer.pid = fork();
        if (peer.pid == 0) {
            // Only system calls from here on; the child goes with the test, also when it fails.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            close(passing[0]);
            // Groups and gid change before the uid, since after dropping the uid the child could
            // no longer change them. Each failing step exits with its own code, which release
            // reports.
            if (setgroups(groups.size(), groups.data()) != 0 || setresgid(gid, gid, gid) != 0 ||
                setresuid(uid, uid, uid) != 0) {
                _exit(10);
            }
            for (int index = 0; index < count; ++index) {
                const int descriptor = socket(AF_UNIX, SOCK_STREAM, 0);
                if (connect(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) _exit(11);
                DescriptorMessage message;
                cmsghdr* header = CMSG_FIRSTHDR(&message.header);
                header->cmsg_level = SOL_SOCKET;
                header->cmsg_type = SCM_RIGHTS;
                header->cmsg_len = CMSG_LEN(sizeof(int));
                std::memcpy(CMSG_DATA(header), &descriptor, sizeof(int));
                // sendmsg must report the single data byte; the descriptor itself travels in the
                // control part.
                if (sendmsg(passing[1], &message.header, 0) != 1) _exit(12);
                // The child closes its copy once sent; the connection stays open through the copy
                // in flight and the parent's received one.
                close(descriptor);
            }
            // The child waits for release's SIGKILL; pause also returns after any handled signal,
            // hence the loop.
            for (;;) pause();
        }
        close(passing[1]);
        // The host accepts meanwhile: its backlog is shorter than some of the tests' counts.
        EXPECT_TRUE(pumpUntil([&] {
            DescriptorMessage message;
            // Receives at most one descriptor per pass without blocking, with the host iterated
            // between passes; MSG_CMSG_CLOEXEC marks the received descriptor close-on-exec.
            if (recvmsg(passing[0], &message.header, MSG_DONTWAIT | MSG_CMSG_CLOEXEC) == 1) {
                int descriptor;
                std::memcpy(&descriptor, CMSG_DATA(CMSG_FIRSTHDR(&message.header)), sizeof(int));
                peer.descriptors.push_back(descriptor);
            }
            return peer.descriptors.size() == static_cast<std::size_t>(count);
        }));
        close(passing[0]);
        peer.descriptors.resize(static_cast<std::size_t>(count), -1);  // failed above; -1 fails each use
        return peer;
    }

    // Closes the test's copies, kills the child and reaps it; a child that exited by itself failed
    // a setup step, whose exit code the failure message shows.
    void release(ForeignPeer& peer) {
        for (const int descriptor : peer.descriptors) close(descriptor);
        kill(peer.pid, SIGKILL);
        int status = 0;
        waitpid(peer.pid, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status)) << "the child ended by itself, with " << WEXITSTATUS(status);
    }

    // Whether the host let the connection in: it answers a request (maybe with a refusal of
    // the request), where a connection it let go gets one line without an id and its end.
    bool served(int descriptor) {
        // Id 90 tells this reply apart from other lines; a closed or silent connection yields null
        // and so false.
        const auto reply = ask(descriptor, request(90, "status"));
        return reply.is_object() && reply.value("id", nlohmann::json()) == 90;
    }
    // A turned-away connection receives one error line with code busy and then end of file; a
    // reply without error counts as not turned away.
    bool turnedAway(int descriptor) {
        const auto refusal = readMessage(descriptor);
        if (!refusal.is_object() || !refusal.contains("error")) return false;
        EXPECT_EQ(refusal.at("error").at("code"), static_cast<int>(tunnelhost::HostError::busy)) << refusal;
        return closedByHost(descriptor);
    }
    bool closedByHost(int descriptor) {
        // recv returns 0 only at end of file; while the host keeps the connection open it fails
        // with EAGAIN, and pumping goes on.
        return pumpUntil([&] {
            char chunk[4096];
            return recv(descriptor, chunk, sizeof chunk, MSG_DONTWAIT) == 0;
        });
    }

    // Connects as the test process itself, which is root in the tests that check access.
    int connectToSocket() {
        const int descriptor = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
        EXPECT_EQ(connect(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << strerror(errno);
        return descriptor;
    }

    // One end of a socket pair served by the host; the other end is the test's.
    int servedPair() {
        int ends[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        server->serve(UniqueFd(ends[0]));
        return ends[1];
    }

    // Sends without blocking, so that a full socket buffer never stalls the thread that must also
    // run the host; MSG_NOSIGNAL turns a closed peer into an error rather than SIGPIPE.
    void write(int descriptor, const std::string& bytes) {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t count = ::send(descriptor, bytes.data() + sent, bytes.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (count > 0) {
                sent += static_cast<std::size_t>(count);
            } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
                g_main_context_iteration(context, FALSE);  // the host reads while the test writes
            } else {
                ADD_FAILURE() << "writing to the host: " << strerror(errno);
                return;
            }
        }
    }

    // The next JSON line from the host, running the host meanwhile; null after 10 s without one.
    nlohmann::json readMessage(int descriptor) {
        // Bytes past the first newline stay in this descriptor's buffer in received, so the next
        // call returns the next line without reading first. On timeout, message stays null.
        std::string& buffer = received[descriptor];
        nlohmann::json message;
        pumpUntil([&] {
            char chunk[4096];
            const ssize_t count = recv(descriptor, chunk, sizeof chunk, MSG_DONTWAIT);
            if (count > 0) buffer.append(chunk, static_cast<std::size_t>(count));
            const auto newline = buffer.find('\n');
            if (newline == std::string::npos) return false;
            message = nlohmann::json::parse(buffer.substr(0, newline));
            buffer.erase(0, newline + 1);
            return true;
        });
        return message;
    }

    nlohmann::json ask(int descriptor, const std::string& line) {
        write(descriptor, line);
        return readMessage(descriptor);
    }

    std::filesystem::path folder;
    std::filesystem::path socketPath;
    // The bus address starts empty and startHost fills it; kTestGroup is the group whose members
    // may start a tunnel.
    AccessRules rules{{}, kTestGroup};
    // Created here and unreffed in the destructor; mainQueue, the host and the server all run
    // their work on it.
    GMainContext* context = g_main_context_new();
    GLibMainQueue mainQueue{context};
    std::vector<ovpn::ScriptStep> steps;
    std::shared_ptr<PacketTunnelProviderDouble> provider = std::make_shared<PacketTunnelProviderDouble>();
    // Each session the host makes plays the current steps, so a test sets steps before its start
    // request; every tunnel gets the same provider double.
    TunnelHost host{mainQueue, [this] { return std::make_unique<ovpn::ScriptedSession>(steps, ovpn::ClientAPI::Status{}); },
                    [this]() -> Result<ProvidedTunnel> { return ProvidedTunnel{provider, [] {}}; }};
    std::unique_ptr<HostServer> server;
    // Partial lines per descriptor, kept between readMessage calls.
    std::map<int, std::string> received;
};

// The socket must be mode 0666 and its folder 0755. A second listen while this server answers
// fails with unavailable, and resetting the server removes the socket file.
TEST_F(HostServerTest, TheSocketIsOpenToEveryLocalUserAndGoesWithTheHost) {
    struct stat status {};
    ASSERT_EQ(stat(socketPath.c_str(), &status), 0);
    EXPECT_TRUE(S_ISSOCK(status.st_mode));
    EXPECT_EQ(status.st_mode & 0777, 0666u);
    ASSERT_EQ(stat(socketPath.parent_path().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0755u);

    const auto second = HostServer::listen(socketPath, context, host, rules);
    ASSERT_FALSE(second) << "a socket a host answers on is not taken over";
    EXPECT_EQ(second.failure().code, static_cast<int>(tunnelhost::HostError::unavailable));

    server.reset();
    EXPECT_FALSE(std::filesystem::exists(socketPath));
}

TEST_F(HostServerTest, AStaleSocketIsReplacedAndAnyOtherFileLeftAlone) {
    server.reset();
    // A socket nobody listens on any more, as a host that crashed leaves it.
    const int stale = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    // bind creates the socket file; closing it without listen leaves a path that refuses
    // connections.
    ASSERT_EQ(bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    close(stale);
    // listen must replace the stale socket; the replacement is then dropped to free the path
    // again.
    auto replaced = HostServer::listen(socketPath, context, host, rules);
    ASSERT_TRUE(replaced) << replaced.failure().description;
    replaced->reset();

    // A regular file at the path is left in place, and listen fails instead of removing it.
    std::ofstream(socketPath) << "someone's file";
    EXPECT_FALSE(HostServer::listen(socketPath, context, host, rules));
    EXPECT_TRUE(std::filesystem::is_regular_file(socketPath));
}

TEST_F(HostServerTest, ATunnelRunsOverTheSocketWithStatusNotifications) {
    steps = {testing::establishAddress("10.8.0.2"), script::event("CONNECTED"), script::awaitStop()};
    const int client = connectToSocket();

    // The order of lines is part of the protocol: subscribe's result comes first, then the current
    // status as a notification.
    EXPECT_EQ(ask(client, request(1, "subscribe")), (nlohmann::json{{"id", 1}, {"result", nullptr}}));
    EXPECT_EQ(readMessage(client), (nlohmann::json{{"notification", "status"}, {"status", 1}, {"connectedDate", nullptr}}))
        << "the status at once after subscribing";

    // The status moves to connecting while the start is handled, so its notification comes first.
    write(client, request(2, "start", {{"protocol", kProtocol}, {"options", startOptions()}}));
    EXPECT_EQ(readMessage(client), (nlohmann::json{{"notification", "status"}, {"status", 2}, {"connectedDate", nullptr}}));
    EXPECT_EQ(readMessage(client), (nlohmann::json{{"id", 2}, {"result", nullptr}}));
    const auto connected = readMessage(client);
    EXPECT_EQ(connected.at("status"), 3);
    EXPECT_TRUE(connected.at("connectedDate").is_number_integer());

    EXPECT_EQ(ask(client, request(3, "status")),
              (nlohmann::json{{"id", 3}, {"result", {{"status", 3}, {"connectedDate", connected.at("connectedDate")}}}}));
    // The stats reply is a JSON text inside the reply string, so it is parsed a second time to
    // reach tunnelAddress.
    const auto stats = ask(client, request(4, "message", {{"message", "stats"}}));
    EXPECT_EQ(stats.at("id"), 4);
    EXPECT_EQ(nlohmann::json::parse(stats.at("result").at("reply").get<std::string>()).at("tunnelAddress"), "10.8.0.2");
    // The reconnect text comes back unchanged as the reply, while hello gets a null reply.
    EXPECT_EQ(ask(client, request(5, "message", {{"message", R"({"reconnect":false})"}})),
              (nlohmann::json{{"id", 5}, {"result", {{"reply", R"({"reconnect":false})"}}}}));
    EXPECT_EQ(ask(client, request(6, "message", {{"message", "hello"}})),
              (nlohmann::json{{"id", 6}, {"result", {{"reply", nullptr}}}}));

    // Stop's result sits between two notifications: status 5 comes before it and status 1 after
    // it.
    write(client, request(7, "stop"));
    EXPECT_EQ(readMessage(client).at("status"), 5);
    EXPECT_EQ(readMessage(client), (nlohmann::json{{"id", 7}, {"result", nullptr}}));
    EXPECT_EQ(readMessage(client), (nlohmann::json{{"notification", "status"}, {"status", 1}, {"connectedDate", nullptr}}));
    EXPECT_EQ(ask(client, request(8, "lastDisconnectError")), (nlohmann::json{{"id", 8}, {"result", {{"error", nullptr}}}}));
    close(client);
}

TEST_F(HostServerTest, AnUnrequestedEndLeavesItsErrorForTheOwner) {
    // The script ends the session without a stop request, so the host keeps the session's error
    // for lastDisconnectError, in its own domain with code 1 rather than the host's.
    steps = {script::event("AUTH_FAILED", true, true)};
    const int client = servedPair();
    ASSERT_EQ(ask(client, request(1, "start", {{"protocol", kProtocol}, {"options", startOptions()}})).at("result"), nullptr);
    ASSERT_TRUE(pumpUntil([&] { return !host.running(); }));
    EXPECT_EQ(ask(client, request(2, "lastDisconnectError")),
              (nlohmann::json{{"id", 2},
                              {"result",
                               {{"error",
                                 {{"domain", "com.quorvi.vpn.engine"}, {"code", 1}, {"description", "Connection failed (AUTH_FAILED)."}}}}}}));
    close(client);
}

// Each bad line gets an error in the host domain, carrying its id once one could be read, and the
// same connection goes on to answer a status request; a start whose config the host refuses keeps
// its id too.
TEST_F(HostServerTest, MalformedLinesGetErrorRepliesAndTheConnectionReadsOn) {
    const int client = servedPair();
    const std::vector<std::pair<std::string, nlohmann::json>> lines = {
        {"hello", nullptr},
        {"[1]", nullptr},
        {std::string("{\"id\":1,\"method\":\"\xff\"}"), nullptr},
        {std::string(200000, '['), nullptr},
        {R"({"id":2,"method":"reboot"})", 2},
        {R"({"id":3,"method":"start","params":{"options":{}}})", 3},
        {request(4, "start", {{"protocol", kProtocol}, {"options", {{"config", "up /bin/sh"}}}}).substr(0) , 4},
    };
    for (const auto& [line, id] : lines) {
        std::string sent = line;
        // The reader needs a newline to end each line; request already adds one.
        if (sent.back() != '\n') sent += '\n';
        const auto reply = ask(client, sent);
        ASSERT_TRUE(reply.is_object()) << line.substr(0, 40);
        EXPECT_EQ(reply.at("id"), id) << line.substr(0, 40);
        EXPECT_EQ(reply.at("error").at("domain"), tunnelhost::kHostErrorDomain) << line.substr(0, 40);
    }
    EXPECT_EQ(ask(client, request(9, "status")).at("result").at("status"), 1) << "still answering";
    EXPECT_EQ(server->connectionCount(), 1u);
    close(client);
}

TEST_F(HostServerTest, AnOversizedLineIsRefusedOnceAndItsRestDropped) {
    const int client = servedPair();
    // A request first: on a slow machine the long lines take longer than the host gives a
    // connection to send its first request, and it would let this one go.
    ASSERT_TRUE(served(client));
    const std::string huge(tunnelhost::kMaxRequestBytes + 4096, 'x');
    // This write has no newline, so the next write continues the same overlong line. It is refused
    // once, with a null id, and every byte up to its newline is dropped, which makes the status
    // request the next thing answered.
    write(client, huge);
    const auto refusal = readMessage(client);
    EXPECT_EQ(refusal.at("id"), nullptr);
    EXPECT_EQ(refusal.at("error").at("code"), static_cast<int>(tunnelhost::HostError::malformedRequest));
    write(client, huge + "\n" + request(5, "status"));
    EXPECT_EQ(readMessage(client), (nlohmann::json{{"id", 5}, {"result", {{"status", 1}, {"connectedDate", nullptr}}}}))
        << "nothing of the long line is read as a request";
    close(client);
}

TEST_F(HostServerTest, ARefusedLineCountsAsTheConnectionsFirstRequest) {
    // limitRequestLines(64) lowers the line limit, so a 65-byte line exceeds it.
    server->limitRequestLines(64);  // so that the line is refused at once, however slow the machine
    const int client = servedPair();
    write(client, std::string(65, 'x') + "\n");
    EXPECT_EQ(readMessage(client).at("error").at("code"), static_cast<int>(tunnelhost::HostError::malformedRequest));
    // GLib's whole-second timeouts may fire up to a second late.
    const auto pastDeadline = std::chrono::steady_clock::now() + HostServer::kFirstRequestTimeout + std::chrono::seconds(2);
    // The host is pumped for the whole wait, so a first-request timeout, had it been armed, would
    // fire and close the connection.
    while (std::chrono::steady_clock::now() < pastDeadline) {
        if (!g_main_context_iteration(context, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(served(client)) << "the connection whose line was refused stays";
    close(client);
}

// The largest profile that the import accepts, with the server's name and all else it can be
// made of control bytes (each written as \u00XX), and credentials as large as the page may send:
// the start request is about twelve times the profile, and the host takes it.
TEST_F(HostServerTest, TheLargestRequestAnImportedProfileMakesIsServed) {
    SKIP_UNLESS_ROOT();  // the start needs no permission
    // Starts from the fixture profile, removes the directive that the import adds back, and swaps
    // the server name for \x01 bytes to make the text exactly kMaximumBytes long.
    std::string text = testing::profileText();
    const std::string_view remoteCertificate = "remote-cert-tls server\n";  // the import adds it back
    text.erase(text.find(remoteCertificate), remoteCertificate.size());
    const std::string_view server = "vpn.example.test";
    // The filler replaces the name plus all remaining room; for example, with a 900-byte text and
    // a limit of 1,000, the 16-byte name becomes 116 bytes and the text becomes 1,000.
    text.replace(text.find(server), server.size(),
                 std::string(ProfileValidator::kMaximumBytes - text.size() + server.size(), '\x01'));
    ASSERT_EQ(text.size(), ProfileValidator::kMaximumBytes);
    auto imported = ProfileValidator::validate(text, "Largest");
    ASSERT_TRUE(imported) << imported.failure().description;

    nlohmann::json protocol = kProtocol;
    // serverAddress takes the host that the import read, so protocol and config agree.
    protocol["serverAddress"] = imported->profile.host;
    nlohmann::json options = startOptions();
    options["config"] = imported->text;
    options["credentials"]["password"] = std::string(10000, '\x01');  // 60,000 bytes of JSON
    const std::string line = request(1, "start", {{"protocol", protocol}, {"options", options}});
    EXPECT_GT(line.size(), 12 * ProfileValidator::kMaximumBytes);

    steps = {script::event("CONNECTED"), script::awaitStop()};
    const int client = servedPair();
    // A request first: on a slow machine the long line takes longer than the host gives a
    // connection to send its first request, and it would let this one go.
    ASSERT_TRUE(served(client));
    // The start's result shows the whole line was read as one request; the connected status then
    // shows the session ran.
    EXPECT_EQ(ask(client, line), (nlohmann::json{{"id", 1}, {"result", nullptr}}));
    EXPECT_TRUE(pumpUntil([&] { return host.status().status == TunnelStatus::connected; }));
    close(client);
}

TEST_F(HostServerTest, APeerWritingWithoutPauseLeavesTheOthersServed) {
    const int flooder = servedPair();
    const int other = servedPair();
    // The flooding peer writes lines without pause and drains its replies on a second thread, so
    // nothing piles up that would make the host let it go; it gives up after 20 s at most.
    std::atomic<bool> flooding = true;
    std::atomic<std::size_t> repliesRead = 0;
    // Each send offers 32,768 two-byte lines, each refused by the host, until 20 s pass or send
    // fails.
    std::thread writer([&] {
        std::string lines;
        for (int index = 0; index < 32768; ++index) lines += "x\n";
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < end &&
               ::send(flooder, lines.data(), lines.size(), MSG_NOSIGNAL) > 0) {
        }
        flooding = false;
    });
    std::thread reader([&] {
        // Static keeps the 64 KiB buffer off the thread's stack; only this thread uses it.
        static char sink[1 << 16];
        for (ssize_t count; (count = recv(flooder, sink, sizeof sink, 0)) > 0;) repliesRead += static_cast<std::size_t>(count);
    });

    EXPECT_TRUE(pumpUntil([&] { return repliesRead > 0; })) << "the flood is served";
    const auto answer = ask(other, request(1, "status"));
    // flooding is read right after the other's answer, so true means that answer came while the
    // flood still went on.
    const bool answeredDuringFlood = flooding;
    // shutdown, not close, makes the writer's send and the reader's recv return, so both threads
    // end before the descriptor is closed.
    shutdown(flooder, SHUT_RDWR);
    writer.join();
    reader.join();
    EXPECT_EQ(answer, (nlohmann::json{{"id", 1}, {"result", {{"status", 1}, {"connectedDate", nullptr}}}}));
    EXPECT_TRUE(answeredDuringFlood) << "the other peer waited for the flood to end";
    close(flooder);
    close(other);
}

// What one read of a flooding peer holds is served a turn at a time: a request of another
// connection, waiting meanwhile, is served after a turn's worth, not after all of them. The
// flooder subscribed, so the status change that the other's start makes shows, in the flooder's
// own replies, how many of its requests were served before.
TEST_F(HostServerTest, AFloodingPeerIsServedAFewRequestsAtATime) {
    SKIP_UNLESS_ROOT();  // the start needs no permission
    steps = {script::event("CONNECTED"), script::awaitStop()};
    const int flooder = servedPair();
    const int other = servedPair();
    constexpr std::size_t kFlood = 1000;
    // Subscribe followed by 1,000 lines that are each refused, all reaching the host in one write
    // ahead of the other's start.
    std::string lines = request(1, "subscribe");
    for (std::size_t index = 0; index < kFlood; ++index) lines += "x\n";
    write(flooder, lines);
    write(other, request(1, "start", {{"protocol", kProtocol}, {"options", startOptions()}}));

    EXPECT_EQ(readMessage(other), (nlohmann::json{{"id", 1}, {"result", nullptr}}));
    // The flooder reads subscribe's result, the current status, then refusals until the
    // notification of the other's start; counting those refusals gives how many flood lines were
    // served before the start.
    EXPECT_EQ(readMessage(flooder), (nlohmann::json{{"id", 1}, {"result", nullptr}}));
    EXPECT_EQ(readMessage(flooder).value("status", 0), 1);
    std::size_t servedBefore = 0;
    nlohmann::json message = readMessage(flooder);
    for (; message.contains("error"); message = readMessage(flooder)) ++servedBefore;
    EXPECT_EQ(message.value("status", 0), 2) << message;
    // A count below kRequestsPerTurn shows the start was served after one turn of the flood, not
    // after all 1,000 lines.
    EXPECT_LT(servedBefore, HostServer::kRequestsPerTurn) << "the other's start waited for the flood";
    // Later status notifications are skipped; every one of the remaining flood lines must still be
    // answered.
    for (std::size_t answered = servedBefore; answered < kFlood;) {
        message = readMessage(flooder);
        if (message.value("notification", "") == "status") continue;
        ASSERT_TRUE(message.contains("error")) << "every line of the flood is answered: " << message;
        ++answered;
    }
    close(flooder);
    close(other);
}

TEST_F(HostServerTest, ConnectionsAreRationedPerUserWithRoomKeptForRootAndTheOwner) {
    SKIP_UNLESS_ROOT();
    steps = {script::event("CONNECTED"), script::awaitStop()};
    const uid_t owner = kFirstTestUser;
    // The owner is in the access group, so it may start, and it does so over a child's connection.
    ForeignPeer owners = connectAs(owner, owner, {kTestGroup}, 1);
    ASSERT_EQ(ask(owners.descriptors[0], request(1, "start", {{"protocol", kProtocol}, {"options", startOptions()}}))
                  .at("result"),
              nullptr);
    // Connected before the crowd comes, so that the end shows the crowd left the tunnel alone.
    ASSERT_TRUE(pumpUntil([&] { return host.status().status == TunnelStatus::connected; }));

    // One user gets as many connections as any one user may hold, no more.
    ForeignPeer greedy = connectAs(owner + 1, owner + 1, {}, int(kMaxConnectionsPerUser) + 2);
    for (std::size_t index = 0; index < greedy.descriptors.size(); ++index) {
        if (index < kMaxConnectionsPerUser) EXPECT_TRUE(served(greedy.descriptors[index])) << index;
        else EXPECT_TRUE(turnedAway(greedy.descriptors[index])) << index;
    }

    // Others take what is left but the room kept for root and the owner.
    const std::size_t others = kMaxConnections - kConnectionsKeptForRootAndOwner - server->connectionCount();
    std::vector<ForeignPeer> crowd;
    // Each new uid takes up to kMaxConnectionsPerUser connections, the last only the remainder,
    // until the crowd holds exactly others.
    for (uid_t user = owner + 2; crowd.size() * kMaxConnectionsPerUser < others; ++user) {
        crowd.push_back(connectAs(user, user, {}, int(std::min(kMaxConnectionsPerUser, others - (crowd.size() * kMaxConnectionsPerUser)))));
    }
    ASSERT_TRUE(pumpUntil([&] { return server->connectionCount() == kMaxConnections - kConnectionsKeptForRootAndOwner; }));
    ForeignPeer late = connectAs(owner + 50, owner + 50, {}, 1);
    EXPECT_TRUE(turnedAway(late.descriptors[0])) << "a user without a tunnel finds no room";
    ForeignPeer ownerAgain = connectAs(owner, owner, {}, 1);
    EXPECT_TRUE(served(ownerAgain.descriptors[0])) << "the owner can still reach its tunnel";
    const int root = connectToSocket();
    EXPECT_TRUE(served(root)) << "root can still reach the host";
    EXPECT_EQ(host.status().status, TunnelStatus::connected);

    close(root);
    // Every child is reaped, and release checks that none of them exited by itself.
    for (ForeignPeer* peer : {&owners, &greedy, &late, &ownerAgain}) release(*peer);
    for (ForeignPeer& peer : crowd) release(peer);
}

TEST_F(HostServerTest, AConnectionThatSendsNoRequestIsLetGo) {
    SKIP_UNLESS_ROOT();
    // The user fills its per-user limit. The first connection asks, the second sends half a
    // request, and every connection but the first must be closed after the first-request timeout,
    // so an unfinished line counts as no request.
    ForeignPeer idle = connectAs(kFirstTestUser, kFirstTestUser, {}, int(kMaxConnectionsPerUser));
    ASSERT_TRUE(served(idle.descriptors[0]));
    write(idle.descriptors[1], R"({"id":1,"method":)");  // a request that never ends
    for (std::size_t index = 1; index < idle.descriptors.size(); ++index) {
        EXPECT_TRUE(closedByHost(idle.descriptors[index])) << index;
    }
    EXPECT_EQ(server->connectionCount(), 1u) << "the connection that asked stays";
    ForeignPeer again = connectAs(kFirstTestUser, kFirstTestUser, {}, 1);
    EXPECT_TRUE(served(again.descriptors[0])) << "the user has room again";
    release(idle);
    release(again);
}

// A user the host lets start a tunnel, or one it refuses with a text that says so.
struct StartCase {
    const char* who;
    uid_t uid;
    gid_t gid;
    std::vector<gid_t> groups;
    const char* refusal;  // a piece of the refusal's text; none when the start is allowed
};

class HostServerAccessTest : public HostServerTest {
protected:
    // Starts (and stops again) a tunnel as each case's user; the child lives while it asks.
    void expectStarts(const std::vector<StartCase>& cases) {
        // Each session connects and then waits for stop, so an allowed start leaves a running
        // tunnel that the case stops before the next one begins.
        steps = {script::event("CONNECTED"), script::awaitStop()};
        for (const StartCase& entry : cases) {
            // For uid 0 the host serves a pair whose peer is the root test process; every other
            // user connects through a forked child.
            ForeignPeer peer = entry.uid == 0 ? ForeignPeer{-1, {servedPair()}}
                                              : connectAs(entry.uid, entry.gid, entry.groups, 1);
            const int descriptor = peer.descriptors[0];
            const auto start = request(1, "start", {{"protocol", kProtocol}, {"options", startOptions()}});
            const auto reply = ask(descriptor, start);
            if (!entry.refusal) {
                EXPECT_EQ(reply, (nlohmann::json{{"id", 1}, {"result", nullptr}})) << entry.who;
                EXPECT_EQ(ask(descriptor, request(2, "stop")).at("id"), 2) << entry.who;
                EXPECT_TRUE(pumpUntil([&] { return !host.running(); })) << entry.who;
            } else {
                const auto error = reply.value("error", nlohmann::json::object());
                EXPECT_EQ(error.value("code", 0), static_cast<int>(tunnelhost::HostError::notPermitted))
                    << entry.who << ": " << reply;
                EXPECT_NE(error.value("description", std::string()).find(entry.refusal), std::string::npos)
                    << entry.who << ": " << reply;
                // Asking again must give the identical error object, and no tunnel may be running
                // afterwards.
                EXPECT_EQ(ask(descriptor, start).value("error", nlohmann::json()), error) << entry.who << ": asked again";
                EXPECT_FALSE(host.running()) << entry.who;
            }
            // Only forked peers have a child to release; root's pair is simply closed.
            if (peer.pid > 0) release(peer);
            else close(descriptor);
        }
    }
};

TEST_F(HostServerAccessTest, WithoutPolkitRootAndTheGroupMayStartATunnel) {
    SKIP_UNLESS_ROOT();
    // Without polkit, root and kTestGroup may start, whether the group is supplementary or the
    // primary gid; anyone else is refused with a text that names the group.
    expectStarts({
        {"root", 0, 0, {}, nullptr},
        {"a member of the group", kFirstTestUser, kFirstTestUser, {kTestGroup}, nullptr},
        {"a user of the group by default", kFirstTestUser + 1, kTestGroup, {}, nullptr},
        {"anyone else", kFirstTestUser + 2, kFirstTestUser + 2, {kFirstTestUser + 3}, "group quorvi-vpn"},
    });
}

// polkitd with the installed action, and rules that allow "nobody", refuse "daemon" and leave
// "bin" to the action's defaults (an administrator's consent, which nobody can give here).
class HostServerPolkitTest : public HostServerAccessTest {
protected:
    void SetUp() override {
        SKIP_UNLESS_ROOT();
        HostServerAccessTest::SetUp();
        const std::string rulesText = std::string("polkit.addRule(function(action, subject) {\n") +
                                      "  if (action.id != \"" + kStartTunnelAction + "\") return polkit.Result.NOT_HANDLED;\n" +
                                      "  if (subject.user == \"nobody\") return polkit.Result.YES;\n" +
                                      "  if (subject.user == \"daemon\") return polkit.Result.NO;\n" +
                                      "  return polkit.Result.NOT_HANDLED;\n});\n";
        // polkitd starts in the test folder with these rules, then the server is restarted against
        // its bus, since startHost keeps a bus address that is already set.
        ASSERT_TRUE(polkit.start(folder, rulesText));
        server.reset();
        rules.systemBus = polkit.address();
        startHost();
    }

    // Looks up a system account for its uid and primary gid; a missing account fails the test
    // while still returning uid and gid 0.
    static StartCase as(const char* name, std::vector<gid_t> groups, const char* refusal) {
        const passwd* user = getpwnam(name);
        if (!user) ADD_FAILURE() << "no user " << name << " on this machine";
        return {name, user ? user->pw_uid : 0, user ? user->pw_gid : 0, std::move(groups), refusal};
    }

    testing::PolkitHarness polkit;
};

TEST_F(HostServerPolkitTest, PolkitDecidesForEachPeersProcess) {
    expectStarts({
        {"root", 0, 0, {}, nullptr},
        as("nobody", {}, nullptr),
        as("daemon", {kTestGroup}, "does not let you start a VPN tunnel"),  // the group counts only without polkit
        as("bin", {}, "does not let you start a VPN tunnel"),
    });
}

// A process that connected and went, its connection held by another (a child it forked, say):
// polkitd cannot inspect it and answers with an error. That is no reason to let the group in.
TEST_F(HostServerPolkitTest, AProcessPolkitCannotCheckIsRefusedAlthoughInTheGroup) {
    steps = {script::event("CONNECTED"), script::awaitStop()};
    const StartCase member = as("bin", {kTestGroup}, nullptr);
    ForeignPeer peer = connectAs(member.uid, member.gid, member.groups, 1);
    // The host accepts the connection while the child lives; the child is then killed and reaped,
    // so its pid is gone when the start is checked.
    ASSERT_TRUE(pumpUntil([&] { return server->connectionCount() == 1; })) << "accepted while the process lived";
    kill(peer.pid, SIGKILL);
    ASSERT_EQ(waitpid(peer.pid, nullptr, 0), peer.pid);

    // The test still holds the descriptor the child passed back, so the connection outlives its
    // process.
    const int descriptor = peer.descriptors[0];
    const auto reply = ask(descriptor, request(1, "start", {{"protocol", kProtocol}, {"options", startOptions()}}));
    const auto error = reply.value("error", nlohmann::json::object());
    EXPECT_EQ(error.value("code", 0), static_cast<int>(tunnelhost::HostError::notPermitted)) << reply;
    EXPECT_NE(error.value("description", std::string()).find("could not check the program"), std::string::npos) << reply;
    EXPECT_FALSE(host.running());
    close(descriptor);
}

// Where polkit does not decide, the group does: nothing serves polkit on the bus, or polkitd
// runs but the host's action is not installed.
enum class PolkitAbsence { notOnTheBus, actionNotInstalled };

class HostServerGroupFallbackTest : public HostServerAccessTest, public ::testing::WithParamInterface<PolkitAbsence> {
protected:
    void SetUp() override {
        SKIP_UNLESS_ROOT();
        HostServerAccessTest::SetUp();
        // notOnTheBus starts only a bus; otherwise polkitd runs with an empty rules text, and in
        // both cases the server is restarted against that bus.
        if (GetParam() == PolkitAbsence::notOnTheBus) ASSERT_TRUE(polkit.startBus(folder));
        else ASSERT_TRUE(polkit.start(folder, "", false));
        server.reset();
        rules.systemBus = polkit.address();
        startHost();
    }

    testing::PolkitHarness polkit;
};

TEST_P(HostServerGroupFallbackTest, MembersOfTheGroupMayStartATunnel) {
    expectStarts({
        {"a member of the group", kFirstTestUser, kFirstTestUser, {kTestGroup}, nullptr},
        {"anyone else", kFirstTestUser + 2, kFirstTestUser + 2, {}, "group quorvi-vpn"},
    });
}

INSTANTIATE_TEST_SUITE_P(Absences, HostServerGroupFallbackTest,
                         ::testing::Values(PolkitAbsence::notOnTheBus, PolkitAbsence::actionNotInstalled),
                         [](const auto& info) {
                             return info.param == PolkitAbsence::notOnTheBus ? "NothingServesPolkit"
                                                                             : "TheActionIsNotInstalled";
                         });

// Serves polkit's name on a test's bus and never answers, keeping what it was asked. Its calls
// come on the host's own context, which the test runs.
class SilentPolkit {
public:
    // The subject of one CheckAuthorization call: pid, start time and uid, which keep these
    // defaults when the details lack a key.
    struct Subject {
        guint32 pid = 0;
        guint64 startTime = 0;
        gint32 uid = -1;
    };

    ::testing::AssertionResult start(const std::string& address, GMainContext* context) {
        GError* error = nullptr;
        bus_ = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        if (!bus_) return fail(error);
        node_ = g_dbus_node_info_new_for_xml(
            "<node><interface name='org.freedesktop.PolicyKit1.Authority'><method name='CheckAuthorization'>"
            "<arg type='(sa{sv})' direction='in'/><arg type='s' direction='in'/><arg type='a{ss}' direction='in'/>"
            "<arg type='u' direction='in'/><arg type='s' direction='in'/><arg type='(bba{ss})' direction='out'/>"
            "</method></interface></node>",
            &error);
        if (!node_) return fail(error);
        static const GDBusInterfaceVTable vtable = {onCall, nullptr, nullptr, {}};
        // Registration dispatches calls on the thread-default context, so the host's context is
        // pushed around it, and the calls arrive when the test pumps that context.
        g_main_context_push_thread_default(context);
        const guint registered = g_dbus_connection_register_object(bus_, "/org/freedesktop/PolicyKit1/Authority",
                                                                   node_->interfaces[0], &vtable, this, nullptr, &error);
        g_main_context_pop_thread_default(context);
        if (!registered) return fail(error);
        GVariant* owned = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", "RequestName",
                                                      g_variant_new("(su)", "org.freedesktop.PolicyKit1", 4u),
                                                      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
        if (!owned) return fail(error);
        g_variant_unref(owned);
        return ::testing::AssertionSuccess();
    }

    // Calls that were never answered are failed before the connection closes, so no caller is left
    // waiting on them.
    ~SilentPolkit() {
        for (GDBusMethodInvocation* call : calls_) {
            g_dbus_method_invocation_return_dbus_error(call, "org.freedesktop.DBus.Error.Failed", "The test ended.");
        }
        if (node_) g_dbus_node_info_unref(node_);
        if (bus_) {
            g_dbus_connection_close_sync(bus_, nullptr, nullptr);
            g_object_unref(bus_);
        }
    }

    std::vector<Subject> asked;

private:
    // Copies the GError's message into the failure, then frees the error.
    static ::testing::AssertionResult fail(GError* error) {
        auto failure = ::testing::AssertionFailure() << error->message;
        g_error_free(error);
        return failure;
    }

    // Pulls the subject's details out of the call, records its pid, start time and uid, and keeps
    // the invocation without replying, so the host's check can only end by its own timeout.
    static void onCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                       GDBusMethodInvocation* call, gpointer data) {
        auto& polkit = *static_cast<SilentPolkit*>(data);
        GVariant* details = nullptr;
        // The format skips every value but the subject's details; &s borrows strings, while @a{sv}
        // gives a reference that must be unreffed.
        g_variant_get(parameters, "((&s@a{sv})&s@a{ss}u&s)", nullptr, &details, nullptr, nullptr, nullptr, nullptr);
        Subject subject;
        g_variant_lookup(details, "pid", "u", &subject.pid);
        g_variant_lookup(details, "start-time", "t", &subject.startTime);
        g_variant_lookup(details, "uid", "i", &subject.uid);
        g_variant_unref(details);
        polkit.asked.push_back(subject);
        polkit.calls_.push_back(call);
    }

    GDBusConnection* bus_ = nullptr;
    GDBusNodeInfo* node_ = nullptr;
    std::vector<GDBusMethodInvocation*> calls_;
};

class HostServerSilentPolkitTest : public HostServerTest {
protected:
    void SetUp() override {
        SKIP_UNLESS_ROOT();
        HostServerTest::SetUp();
        ASSERT_TRUE(bus.startBus(folder));
        // SilentPolkit registers on the fixture's context, so its calls are handled whenever
        // pumpUntil runs.
        ASSERT_TRUE(polkit.start(bus.address(), context));
        server.reset();
        rules.systemBus = bus.address();
        startHost();
    }

    testing::PolkitHarness bus;
    SilentPolkit polkit;
};

TEST_F(HostServerSilentPolkitTest, AnUnansweredCheckEndsInTimeAndHoldsUpNoOneElse) {
    ForeignPeer peer = connectAs(kFirstTestUser, kFirstTestUser, {kTestGroup}, 1);
    const int asking = peer.descriptors[0];
    const auto start = request(1, "start", {{"protocol", kProtocol}, {"options", startOptions()}});
    write(asking, start);
    // The subject checked must be the child that connected: its pid, the test uid and a nonzero
    // start time.
    ASSERT_TRUE(pumpUntil([&] { return polkit.asked.size() == 1; }));
    EXPECT_EQ(polkit.asked[0].pid, static_cast<guint32>(peer.pid)) << "the process that connected is checked";
    EXPECT_EQ(polkit.asked[0].uid, static_cast<gint32>(kFirstTestUser));
    EXPECT_NE(polkit.asked[0].startTime, 0u);

    const int other = servedPair();
    // Another connection is answered while the check is still pending, so the pending check holds
    // up nobody else.
    EXPECT_EQ(ask(other, request(7, "status")).value("id", nlohmann::json()), 7) << "others are served meanwhile";

    // The first refusal is the pending check running out; the second start asks polkit again,
    // because a check that got no answer is not kept.
    for (std::size_t attempt = 1; attempt <= 2; ++attempt) {
        if (attempt == 2) write(asking, start);
        const auto refusal = readMessage(asking);
        EXPECT_EQ(refusal.value("error", nlohmann::json::object()).value("code", 0),
                  static_cast<int>(tunnelhost::HostError::notPermitted))
            << refusal;
        EXPECT_NE(refusal.dump().find("did not answer"), std::string::npos) << refusal;
        EXPECT_EQ(polkit.asked.size(), attempt) << "a check that found no answer is made again";
    }
    EXPECT_FALSE(host.running()) << "a silent polkit is not the same as none: the group does not count";
    close(other);
    release(peer);
}

TEST_F(HostServerTest, StatusNotificationsReachOnlyThoseWhoMayReadTheStatus) {
    SKIP_UNLESS_ROOT();
    // The watcher belongs to another user and subscribes while nothing runs, so it receives the
    // current status.
    ForeignPeer other = connectAs(kFirstTestUser, kFirstTestUser, {}, 1);
    const int watcher = other.descriptors[0];
    ASSERT_EQ(ask(watcher, request(1, "subscribe")).at("result"), nullptr);
    EXPECT_EQ(readMessage(watcher).at("status"), 1) << "no tunnel runs: anyone may see that";

    steps = {script::event("CONNECTED"), script::awaitStop()};
    const int owner = servedPair();
    ASSERT_EQ(ask(owner, request(1, "start", {{"protocol", kProtocol}, {"options", startOptions()}})).at("result"), nullptr);
    ASSERT_TRUE(pumpUntil([&] { return host.status().status == TunnelStatus::connected; }));
    // Once root's tunnel runs, the next line the watcher reads must be its own status reply, not a
    // notification of root's tunnel.
    const auto next = ask(watcher, request(2, "status"));
    EXPECT_EQ(next.value("id", nlohmann::json()), 2) << "a notification of root's tunnel reached another user: " << next;
    close(owner);
    release(other);
}

// Closing the test's end makes the host drop the connection, which shows as connectionCount
// reaching 0.
TEST_F(HostServerTest, AClosedPeerIsForgotten) {
    const int client = servedPair();
    ASSERT_EQ(server->connectionCount(), 1u);
    close(client);
    EXPECT_TRUE(pumpUntil([&] { return server->connectionCount() == 0; }));
}

// The kernel's own peer check: a process of another user ("nobody") is refused a root tunnel.
TEST_F(HostServerTest, AnotherUserIsRefusedTheTunnelOfRoot) {
    // Like the namespace tests: skipped with the reason, except on CI, where it must run.
    const char* ci = std::getenv("CI");
    const bool onCI = ci && std::string(ci) == "true";
    const passwd* nobody = getpwnam("nobody");
    // The reason to skip, if any: the test is not root, or the machine has no account named
    // nobody.
    const char* unavailable = geteuid() != 0 ? "switching to another user needs root"
                              : !nobody      ? "no user nobody on this machine"
                                             : nullptr;
    if (unavailable && onCI) FAIL() << unavailable << " (required because CI=true)";
    if (unavailable) GTEST_SKIP() << unavailable;
    // The folder is opened so that nobody can reach the socket.
    std::filesystem::permissions(folder, std::filesystem::perms(0755));

    steps = {script::event("CONNECTED"), script::awaitStop()};
    const int owner = servedPair();  // the test itself, root
    ASSERT_EQ(ask(owner, request(1, "start", {{"protocol", kProtocol}, {"options", startOptions()}})).at("result"), nullptr);
    ASSERT_TRUE(pumpUntil([&] { return host.status().status == TunnelStatus::connected; }));

    // Prepared before fork: the child only makes system calls.
    const std::string requests = request(1, "stop") + request(2, "status") + request(3, "lastDisconnectError") +
                                 request(4, "start", {{"protocol", kProtocol}, {"options", startOptions()}});
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    int output[2];
    ASSERT_EQ(pipe(output), 0);
    const uid_t uid = nobody->pw_uid;
    const gid_t gid = nobody->pw_gid;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (setgroups(1, &kTestGroup) != 0) _exit(10);  // may start a tunnel, only not while root's runs
        if (setresgid(gid, gid, gid) != 0) _exit(11);
        if (setresuid(uid, uid, uid) != 0) _exit(12);
        const int descriptor = socket(AF_UNIX, SOCK_STREAM, 0);
        if (connect(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) _exit(3);
        if (::write(descriptor, requests.data(), requests.size()) != static_cast<ssize_t>(requests.size())) _exit(4);
        static char buffer[1 << 16];
        std::size_t lines = 0;
        // Copies the replies to the pipe until four newlines have passed; exit codes 3 to 6 name
        // the step that failed.
        while (lines < 4) {
            const ssize_t count = read(descriptor, buffer, sizeof buffer);
            if (count <= 0) _exit(5);
            for (ssize_t index = 0; index < count; ++index) lines += buffer[index] == '\n';
            if (::write(output[1], buffer, static_cast<std::size_t>(count)) != count) _exit(6);
        }
        _exit(0);
    }
    close(output[1]);
    int status = 0;
    // The parent pumps the host while the child waits for replies, and reaps the child with
    // WNOHANG.
    ASSERT_TRUE(pumpUntil([&] { return waitpid(child, &status, WNOHANG) == child; }));
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    std::string replies;
    char chunk[4096];
    // The write end was closed above and the child has exited, so read reaches end of file once
    // the pipe is drained.
    for (ssize_t count; (count = read(output[0], chunk, sizeof chunk)) > 0;) replies.append(chunk, static_cast<std::size_t>(count));
    close(output[0]);

    std::istringstream lines(replies);
    std::vector<nlohmann::json> parsed;
    for (std::string line; std::getline(lines, line);) parsed.push_back(nlohmann::json::parse(line));
    ASSERT_EQ(parsed.size(), 4u);
    const int notPermitted = static_cast<int>(tunnelhost::HostError::notPermitted);
    const int busy = static_cast<int>(tunnelhost::HostError::busy);
    EXPECT_EQ(parsed[0].at("error").at("code"), notPermitted) << parsed[0];
    EXPECT_EQ(parsed[1].at("error").at("code"), notPermitted) << parsed[1];
    EXPECT_EQ(parsed[2].at("error").at("code"), notPermitted) << parsed[2];
    EXPECT_EQ(parsed[3].at("error").at("code"), busy) << parsed[3];
    EXPECT_EQ(host.status().status, TunnelStatus::connected) << "the tunnel goes on";
    close(owner);
}

}  // namespace
}  // namespace quorvi::tunnel
