// Validation plus evaluation of a typical profile and of a 1 MiB one, beside SHA-256 of the same
// bytes in the same run: the hash is the yardstick the import path is measured against.
#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "platform/profiles/ProfileValidator.h"
#include "system/Sha256.h"

namespace {

std::string readFixture(const char* name) {
    std::ifstream in(std::string(QV_SOURCE_DIR) + "/tests/fixtures/" + name, std::ios::binary);
    if (!in) throw std::runtime_error(std::string("missing fixture ") + name);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

const std::string& typicalProfile() {
    static const std::string text = readFixture(QV_TYPICAL_PROFILE);
    return text;
}

// The typical profile padded with comment lines to exactly 1 MiB: every line is still read.
const std::string& largeProfile() {
    static const std::string text = [] {
        std::string padded = typicalProfile();
        const std::string line = "# " + std::string(76, 'x') + "\n";
        while (padded.size() + line.size() <= quorvi::ProfileValidator::kMaximumBytes) padded += line;
        padded.append(quorvi::ProfileValidator::kMaximumBytes - padded.size(), '\n');
        return padded;
    }();
    return text;
}

void validateAndEvaluate(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        auto result = quorvi::ProfileValidator::validate(text, "profile");
        if (!result) state.SkipWithError(result.failure().description.c_str());
        benchmark::DoNotOptimize(result);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void hash(benchmark::State& state, const std::string& text) {
    for (auto _ : state) benchmark::DoNotOptimize(quorvi::sha256Hex(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_ValidateTypical(benchmark::State& state) { validateAndEvaluate(state, typicalProfile()); }
void BM_Sha256Typical(benchmark::State& state) { hash(state, typicalProfile()); }
void BM_ValidateOneMiB(benchmark::State& state) { validateAndEvaluate(state, largeProfile()); }
void BM_Sha256OneMiB(benchmark::State& state) { hash(state, largeProfile()); }

}  // namespace

BENCHMARK(BM_ValidateTypical);
BENCHMARK(BM_Sha256Typical);
BENCHMARK(BM_ValidateOneMiB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Sha256OneMiB)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
