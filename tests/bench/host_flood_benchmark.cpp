// How long one "status" request waits for the tunnel host's answer while other connections of
// the host flood it with requests: each flooder writes lines of "x" without pause (every one of
// them an error reply) and drains its replies on a thread of its own. The host runs on a loop
// thread of its own, as the service does. The argument is the number of flooding connections;
// eight is what one user may hold.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "system/GLibMainQueue.h"
#include "tunnel/HostServer.h"

namespace quorvi::tunnel {
namespace {

// A line of ours to the host and its answer, over a blocking socket.
bool statusRoundTrip(int descriptor) {
    static const std::string request = R"({"id":1,"method":"status"})" "\n";
    if (::send(descriptor, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
        return false;
    }
    char reply[512];
    std::size_t length = 0;
    while (length == 0 || reply[length - 1] != '\n') {
        const ssize_t count = ::recv(descriptor, reply + length, sizeof reply - length, 0);
        if (count <= 0) return false;
        length += static_cast<std::size_t>(count);
    }
    return true;
}

class FloodedHost {
public:
    explicit FloodedHost(int flooders) {
        char pattern[] = "/tmp/quorvi-flood-XXXXXX";
        folder_ = ::mkdtemp(pattern);
        // No polkit and no group: the requests measured need no permission.
        auto listening = HostServer::listen(folder_ / "tunnel.sock", context_, host_,
                                            AccessRules{"unix:path=" + (folder_ / "no-bus").string(), std::nullopt});
        if (!listening) throw std::runtime_error(listening.failure().description);
        server_ = std::move(*listening);
        asker_ = servedPair();
        for (int index = 0; index < flooders; ++index) flooders_.push_back(servedPair());
        loop_ = std::thread([this] {
            while (running_) g_main_context_iteration(context_, TRUE);
        });
        for (const int flooder : flooders_) {
            threads_.emplace_back([this, flooder] {
                std::string lines;
                for (int line = 0; line < 32768; ++line) lines += "x\n";
                while (running_ && ::send(flooder, lines.data(), lines.size(), MSG_NOSIGNAL) > 0) {
                }
            });
            threads_.emplace_back([flooder] {
                static thread_local char sink[1 << 16];
                while (::recv(flooder, sink, sizeof sink, 0) > 0) {
                }
            });
        }
    }

    ~FloodedHost() {
        running_ = false;
        for (const int flooder : flooders_) ::shutdown(flooder, SHUT_RDWR);
        for (auto& thread : threads_) thread.join();
        g_main_context_wakeup(context_);
        loop_.join();
        for (const int flooder : flooders_) ::close(flooder);
        ::close(asker_);
        server_.reset();
        std::filesystem::remove_all(folder_);
        g_main_context_unref(context_);
    }

    int asker() const { return asker_; }

private:
    int servedPair() {
        int ends[2];
        ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends);
        server_->serve(UniqueFd(ends[0]));
        return ends[1];
    }

    std::filesystem::path folder_;
    GMainContext* context_ = g_main_context_new();
    GLibMainQueue mainQueue_{context_};
    TunnelHost host_{mainQueue_, [] { return nullptr; },
                     []() -> Result<ProvidedTunnel> { return posixFailure(ENOTSUP); }};
    std::unique_ptr<HostServer> server_;
    int asker_ = -1;
    std::vector<int> flooders_;
    std::atomic<bool> running_ = true;
    std::thread loop_;
    std::vector<std::thread> threads_;
};

void StatusWhileFlooded(benchmark::State& state) {
    FloodedHost host(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        if (!statusRoundTrip(host.asker())) state.SkipWithError("the host did not answer");
    }
}
BENCHMARK(StatusWhileFlooded)->Arg(0)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace
}  // namespace quorvi::tunnel

BENCHMARK_MAIN();
