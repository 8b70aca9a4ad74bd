// A "snapshot" round trip through platform_request, disconnected, with 0, 10 or 200 stored
// profiles (--profiles N, default 0; one store per process, as in the application). Reports the
// 50th and 99th percentile of the round trip beside Google Benchmark's mean.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/PlatformRequest.h"
#include "platform/records/VPNProfile.h"
#include "platform/tests/ProcessDoubles.h"

namespace quorvi {
namespace {

// The doubles built in main. writeProfiles and SnapshotRoundTrip reach the settings folder and the
// queue through this pointer, so main sets it before calling either.
ProcessDoubles* doubles = nullptr;

void writeProfiles(int count) {
    nlohmann::json profiles = nlohmann::json::array();
    for (int i = 0; i < count; ++i) {
        VPNProfile profile;
        char id[37];
        // %012d pads the index to twelve digits, so every id keeps the 36-character layout: i = 7
        // gives "AAAAAAAA-0000-4000-8000-000000000007". The 37-byte buffer holds those 36
        // characters and the terminator.
        std::snprintf(id, sizeof id, "AAAAAAAA-0000-4000-8000-%012d", i);
        profile.id = id;
        profile.name = "Profile " + std::to_string(i);
        profile.host = "vpn" + std::to_string(i) + ".example.com";
        profile.port = "1194";
        profile.protocol = "udp";
        profile.scope = "Default route requested";
        profile.fingerprint = std::string(64, 'a');
        profile.createdAt = 1700000000000.5;
        profiles.push_back(profile);
    }
    // The file goes under the temporary folder, which ProcessDoubles set as XDG_DATA_HOME. It is
    // written before install(), so it is already in place when the first request arrives.
    const auto folder = doubles->folder / "Quorvi VPN";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "profiles.json")
        << nlohmann::json{{"profiles", profiles},
                          {"preferences",
                           {{"appearance", "light"}, {"launchAtLogin", false}, {"reconnect", true}, {"showMenuBar", true}}}}
               .dump();
}

void SnapshotRoundTrip(benchmark::State& state) {
    std::vector<double> micros;
    std::string reply;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // The reply callback copies the answer into `reply` through the context pointer; it is
        // overwritten on each iteration.
        platform_request(R"({"method":"snapshot","params":{}})", &reply,
                         [](void* context, const char* response) { *static_cast<std::string*>(context) = response; });
        // Work that the request posted to the queue counts as part of the round trip, so the queue
        // is run until it is idle before the clock is read.
        doubles->queue.runUntilIdle();
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    // Only the last reply is checked, once the timed loop is over, so the check adds nothing to
    // the timings.
    if (reply.find("\"result\"") == std::string::npos) state.SkipWithError("the snapshot failed");
    std::sort(micros.begin(), micros.end());
    // After sorting, the median is at index size / 2; with 1000 samples that is index 500.
    state.counters["p50_us"] = micros[micros.size() / 2];
    // With 1000 samples the index is 990. The min keeps it in range; with 50 samples, size * 99 /
    // 100 is 49, which is also the last index.
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
    state.counters["reply_bytes"] = static_cast<double>(reply.size());
}

}  // namespace
}  // namespace quorvi

int main(int argc, char** argv) {
    int profiles = 0;
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        // "--profiles=" is 11 characters, so the count starts right after it. atoi reads text that
        // is not a number as 0. This argument is removed before Google Benchmark sees the rest.
        if (std::strncmp(argv[i], "--profiles=", 11) == 0) profiles = std::atoi(argv[i] + 11);
        else rest.push_back(argv[i]);
    }
    // The loop starts at index 0, so argv[0] stays in `rest`, and benchmark::Initialize still gets
    // the program name first.
    quorvi::ProcessDoubles made;
    quorvi::doubles = &made;
    quorvi::writeProfiles(profiles);
    made.install();
    benchmark::RegisterBenchmark(("SnapshotRoundTrip/profiles:" + std::to_string(profiles)).c_str(),
                                 quorvi::SnapshotRoundTrip);
    int count = static_cast<int>(rest.size());
    benchmark::Initialize(&count, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
