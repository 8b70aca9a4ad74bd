// Connect time against a local OpenVPN 2.6 server (in network namespaces of the run's own): from
// our client's connect to "CONNECTED", beside Debian's `openvpn` client from its start to
// "Initialization Sequence Completed", with the same server and profile. Run as root:
//   build/default/tests/connect_benchmark --benchmark_repetitions=10 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <thread>

#include "ovpn/session/ProtocolSession.h"
#include "ovpn/tests/support/Harness.h"

namespace ovpn::testing {
namespace {

using Clock = std::chrono::steady_clock;

// One server for the whole run; namespaces and server go when the process ends.
struct Bench {
    TestNetwork network;
    std::unique_ptr<OpenVPNServer> server;
    std::string profile;
    std::string failure;

    Bench() {
        if (const std::string& reason = namespaceUnavailableReason(); !reason.empty()) {
            failure = reason;
            return;
        }
        if (const auto created = network.create(); !created) {
            failure = created.message();
            return;
        }
        ServerOptions options;
        options.protection = ControlProtection::tlsCrypt;
        server = std::make_unique<OpenVPNServer>(network, options);
        if (const auto started = server->start(); !started) {
            failure = started.message();
            return;
        }
        profile = ClientProfile::forServer(*server).text();
    }

    static Bench& shared() {
        static Bench bench;
        return bench;
    }
};

void OurClient(benchmark::State& state) {
    Bench& bench = Bench::shared();
    if (!bench.failure.empty()) return state.SkipWithError(bench.failure.c_str());
    for (auto _ : state) {
        RecordingClient client(std::make_unique<session::ProtocolSession>());
        ClientAPI::Config config;
        config.content = bench.profile;
        config.connTimeout = 30;
        client.eval_config(config);
        Clock::time_point started;
        std::thread connect([&] {
            if (!bench.network.enterClientNamespace()) return;
            started = Clock::now();
            client.connect();
        });
        const bool connected = client.waitForEvent("CONNECTED", std::chrono::seconds(20)).has_value();
        const auto elapsed = Clock::now() - started;
        client.stop();
        connect.join();
        if (!connected) return state.SkipWithError("our client did not connect");
        state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
    }
}
BENCHMARK(OurClient)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void OpenVPNClient(benchmark::State& state) {
    Bench& bench = Bench::shared();
    if (!bench.failure.empty()) return state.SkipWithError(bench.failure.c_str());
    for (auto _ : state) {
        BaselineClient client(bench.network, bench.profile);
        if (!client.connect()) return state.SkipWithError("the openvpn client did not connect");
        state.SetIterationTime(std::chrono::duration<double>(client.connectTime()).count());
        client.stop();
    }
}
BENCHMARK(OpenVPNClient)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ovpn::testing
