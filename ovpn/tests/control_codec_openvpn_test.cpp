// The codec against the real peer: Debian's openvpn 2.6 as a TLS server (no tunnel device) on
// the loopback, under each protection. The server answers our hard reset with its own, acking
// ours, and acks a control packet we send after it, which it does only for packets that passed
// its authentication and replay checks.
#include "ovpn/wire/ControlChannelCodec.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

// The process environment, handed unchanged to the spawned openvpn.
extern char** environ;

namespace ovpn::wire {
namespace {

constexpr const char* kOpenvpn = "/usr/sbin/openvpn";

// Paths into the fixture PKI under the source tree that the build passes in as QV_SOURCE_DIR.
std::string pki(const std::string& name) { return std::string(QV_SOURCE_DIR) + "/tests/fixtures/pki/" + name; }

// Reads the whole file as bytes, and gives an empty string if it cannot be opened.
std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A UDP socket on the loopback; the port it got is the one the server is then told to use.
class LoopbackSocket {
public:
    // Binding to port 0 lets the kernel pick a free port. The 200 ms receive timeout makes
    // receive() return nullopt instead of blocking forever.
    LoopbackSocket() : fd_(socket(AF_INET, SOCK_DGRAM, 0)) {
        sockaddr_in any{};
        any.sin_family = AF_INET;
        any.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&any), sizeof any);
        const timeval wait{0, 200000};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    }
    ~LoopbackSocket() { close(fd_); }
    // Learns a kernel-chosen port, then releases it when the probe is destroyed, so the server can
    // bind it.
    static int freePort() {
        LoopbackSocket probe;
        sockaddr_in bound{};
        socklen_t length = sizeof bound;
        getsockname(probe.fd_, reinterpret_cast<sockaddr*>(&bound), &length);
        return ntohs(bound.sin_port);
    }
    void sendTo(int port, const std::vector<std::uint8_t>& datagram) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<std::uint16_t>(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    // A read that timed out or failed gives nullopt. Datagrams longer than 4096 bytes are cut to
    // the buffer.
    std::optional<std::vector<std::uint8_t>> receive() {
        std::vector<std::uint8_t> buffer(4096);
        const ssize_t length = recv(fd_, buffer.data(), buffer.size(), 0);
        if (length <= 0) return std::nullopt;
        buffer.resize(static_cast<std::size_t>(length));
        return buffer;
    }

private:
    int fd_;
};

class OpenvpnServer {
public:
    // "--dev null" runs the TLS handshake without a tunnel device, and the protection options for
    // the parameter are appended last.
    OpenvpnServer(int port, const std::vector<std::string>& protection) {
        std::vector<std::string> args{kOpenvpn,    "--dev",    "null",           "--tls-server", "--proto",
                                      "udp",       "--local",  "127.0.0.1",      "--lport",      std::to_string(port),
                                      "--ca",      pki("ca-chain.crt"), "--cert", pki("server.crt"), "--key",
                                      pki("server.key"), "--dh", "none", "--verb", "0"};
        args.insert(args.end(), protection.begin(), protection.end());
        std::vector<char*> argv;
        // argv points into args, which stays alive until posix_spawn has copied it.
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        // A failed spawn leaves pid_ at -1, so started() is false and the destructor does nothing.
        if (posix_spawn(&pid_, kOpenvpn, nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
    }
    // SIGTERM, then waitpid, so the child is reaped before the next test spawns another server.
    ~OpenvpnServer() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    bool started() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
};

// A test name, a factory for the client codec, and the server options that match it.
struct Peer {
    std::string name;
    std::function<ControlChannelCodec()> codec;
    std::vector<std::string> serverProtection;
};

class ControlCodecWithOpenvpn : public testing::TestWithParam<Peer> {};

// Waits up to 5 seconds, polling in 200 ms receives. A datagram that fails to unwrap is recorded
// as a test failure, but the wait goes on.
std::optional<ControlPacket> nextPacket(LoopbackSocket& socket, ControlChannelCodec& codec) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        const auto datagram = socket.receive();
        if (!datagram) continue;
        auto result = codec.unwrap(*datagram);
        EXPECT_TRUE(std::holds_alternative<ControlPacket>(result));
        if (auto* packet = std::get_if<ControlPacket>(&result)) return *packet;
    }
    return std::nullopt;
}

TEST_P(ControlCodecWithOpenvpn, ServerAnswersAndAcks) {
    // Skipped, not failed, on machines without openvpn.
    if (access(kOpenvpn, X_OK) != 0) GTEST_SKIP() << "openvpn is not installed";
    const int port = LoopbackSocket::freePort();
    OpenvpnServer server(port, GetParam().serverProtection);
    ASSERT_TRUE(server.started());
    LoopbackSocket socket;
    ControlChannelCodec codec = GetParam().codec();
    // Wall-clock seconds truncated to 32 bits, as wrap's time argument.
    const auto now = [] { return static_cast<std::uint32_t>(std::time(nullptr)); };

    ControlPacket reset;
    reset.opcode = codec.hardResetOpcode();
    reset.sessionId = SessionId::random();
    reset.packetId = 0;
    // The server needs a moment to listen: the reset is repeated, as the session driver would.
    std::optional<std::vector<std::uint8_t>> answer;
    // 50 tries at up to 200 ms each give the server about 10 seconds to start listening.
    for (int attempt = 0; attempt < 50 && !answer; ++attempt) {
        socket.sendTo(port, codec.wrap(reset, now()));
        answer = socket.receive();
    }
    ASSERT_TRUE(answer) << "no answer from openvpn";
    auto unwrapped = codec.unwrap(*answer);
    ASSERT_TRUE(std::holds_alternative<ControlPacket>(unwrapped)) << static_cast<int>(std::get<UnwrapFailure>(unwrapped));
    const ControlPacket serverReset = std::get<ControlPacket>(unwrapped);
    EXPECT_EQ(serverReset.opcode, Opcode::controlHardResetServerV2);
    // The server's reset must ack our packet id 0, name our session as its remote one, and start
    // its own numbering at 0.
    EXPECT_EQ(serverReset.acks, std::vector<std::uint32_t>{0});
    EXPECT_EQ(serverReset.remoteSessionId, reset.sessionId);
    EXPECT_EQ(serverReset.packetId, 0U);

    ControlPacket control;
    control.opcode = Opcode::controlV1;
    control.sessionId = reset.sessionId;
    control.acks = {0};
    control.remoteSessionId = serverReset.sessionId;
    // Packet id 1 follows the reset's 0. The ack of 0 acknowledges the server's reset.
    control.packetId = 1;
    control.payload = {0x16, 0x03, 0x01, 0x00, 0x00};  // the start of a TLS record
    socket.sendTo(port, codec.wrap(control, now()));
    // Reads packets until one acks id 1, or until 5 seconds pass with nothing new.
    for (auto packet = nextPacket(socket, codec); packet; packet = nextPacket(socket, codec)) {
        if (std::find(packet->acks.begin(), packet->acks.end(), 1U) != packet->acks.end()) {
            EXPECT_EQ(packet->remoteSessionId, reset.sessionId);
            return;
        }
    }
    ADD_FAILURE() << "openvpn never acked our control packet";
}

// Parsed once on first use. Dereferencing assumes the fixture parses.
const StaticKeyBytes& staticKey() {
    static const StaticKeyBytes key = *parseStaticKey(fileText(pki("static.key")));
    return key;
}

// The tls-auth client uses direction 1 against the server's 0, the bidirectional case gives
// neither side a direction, and tls-crypt-v2 pairs the client key with the server key.
INSTANTIATE_TEST_SUITE_P(
    Protections, ControlCodecWithOpenvpn,
    testing::Values(
        Peer{"plain", ControlChannelCodec::plain, {}},
        Peer{"tlsAuthSha256", [] { return *ControlChannelCodec::tlsAuth(staticKey(), "SHA256", 1); },
             {"--tls-auth", pki("static.key"), "0", "--auth", "SHA256"}},
        Peer{"tlsAuthBidirectional", [] { return *ControlChannelCodec::tlsAuth(staticKey(), "SHA1", std::nullopt); },
             {"--tls-auth", pki("static.key")}},
        Peer{"tlsCrypt", [] { return ControlChannelCodec::tlsCrypt(staticKey()); }, {"--tls-crypt", pki("static.key")}},
        Peer{"tlsCryptV2",
             [] { return ControlChannelCodec::tlsCryptV2(*parseTlsCryptV2ClientKey(fileText(pki("tls-crypt-v2-client.key")))); },
             {"--tls-crypt-v2", pki("tls-crypt-v2-server.key")}}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace ovpn::wire
