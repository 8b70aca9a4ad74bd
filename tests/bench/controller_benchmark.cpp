// What a "snapshot" costs the connection controller: a status refresh while connected, with the
// extension answering its statistics at once, and an activity-log append once the log is full.
#include <benchmark/benchmark.h>

#include "platform/connection/VPNController.h"
#include "system/BundleInformationDouble.h"
#include "system/KeychainDouble.h"
#include "system/PlainMainQueue.h"
#include "system/SystemExtensionsDouble.h"
#include "system/TunnelServiceDouble.h"

namespace quorvi {
namespace {

struct Controller {
    PlainMainQueue queue;
    TunnelServiceDouble tunnels{queue};
    SystemExtensionsDouble extensions{queue};
    BundleInformationDouble bundle;
    KeychainDouble keychain;
    Vault vault{keychain};
    VPNController vpn{queue, tunnels, extensions, bundle, vault};
};

Task<void> refreshInto(VPNController& vpn, nlohmann::json& out) {
    out = co_await vpn.status();
}

void StatusWhileConnected(benchmark::State& state) {
    Controller c;
    TunnelProtocol protocol;
    protocol.providerBundleIdentifier = kDefaultProviderID;
    protocol.serverAddress = "vpn.example.com";
    protocol.providerConfiguration = nlohmann::json{{"profileId", "AAAAAAAA-0000-4000-8000-00000000000A"}};
    auto& tunnel = c.tunnels.addSaved(protocol)->connectionDouble();
    tunnel.setStatus(TunnelStatus::connected);
    tunnel.connectedAt = std::chrono::system_clock::now();
    tunnel.providerAnswer.bytes =
        R"({"bytesIn":123456789,"bytesOut":98765432,"tunnelAddress":"10.8.0.2","routeScope":"Default route requested","timestamp":1700000000000.5})";
    nlohmann::json status;
    for (auto _ : state) {
        spawn(c.queue, refreshInto(c.vpn, status));
        c.queue.runUntilIdle();
        benchmark::DoNotOptimize(status);
        // The request's one-second time-out fires into the completed request, as it would later
        // on the real main loop; it belongs to the cost of a refresh.
        c.queue.advance(std::chrono::milliseconds(1000));
    }
    if (status["phase"] != "connected") state.SkipWithError("the refresh did not read the connected tunnel");
}
BENCHMARK(StatusWhileConnected);

void LogAtThreeHundredEntries(benchmark::State& state) {
    Controller c;
    for (std::size_t i = 0; i < kActivityLogLimit; ++i) c.vpn.log("VPN state: connecting.", false);
    for (auto _ : state) {
        c.vpn.log("VPN state: connected.", false);
        benchmark::DoNotOptimize(c.vpn.logs().back());
    }
    if (c.vpn.logs().size() != kActivityLogLimit) state.SkipWithError("the log outgrew its limit");
}
BENCHMARK(LogAtThreeHundredEntries);

}  // namespace
}  // namespace quorvi
