// Speed and peak memory of the CTC algorithms on long audio: word spotting of
// 50 terms of 3 to 8 tokens over one hour of frames (45,000 × 1,025), and the
// beam search with beam 8 over ten minutes. Peak memory is the process's
// high-water mark (VmHWM) after the runs, reported as a counter.
#include "speech/vocabulary/CtcDPAlgorithm.hpp"
#include "speech/vocabulary/CtcDecoding.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <fstream>
#include <random>
#include <string>

namespace {

constexpr std::size_t vocabularySize = 1025;
constexpr std::int64_t blankId = 1024;

sonarith::CtcLogProbs randomLogProbs(std::size_t frames) {
    std::mt19937 random(3);
    std::uniform_real_distribution<float> value(-12.0f, -1.0f);
    sonarith::CtcLogProbs rows(frames, std::vector<float>(vocabularySize));
    for (auto& row : rows) {
        for (auto& x : row) x = value(random);
        row[blankId] = -0.05f;
    }
    return rows;
}

double peakResidentMegabytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    }
    return 0;
}

void BM_WordSpotFiftyTermsOneHour(benchmark::State& state) {
    const auto rows = randomLogProbs(45000);
    std::mt19937 random(5);
    std::vector<std::vector<std::int64_t>> terms(50);
    for (auto& term : terms) {
        term.resize(3 + random() % 6);
        for (auto& id : term) id = static_cast<std::int64_t>(random() % blankId);
    }
    for (auto _ : state) {
        for (const auto& term : terms) {
            benchmark::DoNotOptimize(sonarith::CtcDPAlgorithm::ctcWordSpotMultiple(rows, term, -15.0f, true, blankId));
        }
    }
    state.counters["peak_MB"] = peakResidentMegabytes();
}
BENCHMARK(BM_WordSpotFiftyTermsOneHour)->Unit(benchmark::kSecond)->Iterations(1);

void BM_BeamSearchTenMinutes(benchmark::State& state) {
    const auto rows = randomLogProbs(7500);
    sonarith::CtcVocabulary vocabulary;
    for (std::int64_t id = 0; id < blankId; ++id) vocabulary[id] = (id % 4 == 0 ? "\u2581p" : "p") + std::to_string(id);
    const sonarith::CtcBeamSearchOptions options{
        .beamWidth = 8, .lmWeight = 0, .wordBonus = 0, .blankId = blankId, .tokenCandidates = 16};
    for (auto _ : state) benchmark::DoNotOptimize(sonarith::ctcBeamSearch(rows, vocabulary, options));
    state.counters["peak_MB"] = peakResidentMegabytes();
}
BENCHMARK(BM_BeamSearchTenMinutes)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
