// One decoding step's filtering over Whisper-sized logits (51,865 half floats):
// the timestamp rules filter (grammar masks and the timestamp-mass test) and
// the language filter. logits_filter_reference.py does the same log-softmax,
// log-sum-exp, maximum and masking with PyTorch for a side-by-side time per
// step:
//   bench/whisper/setup-logits-filter-reference
//   /usr/bin/python3 bench/whisper/logits_filter_reference.py
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "whisper/LogitsFiltering.hpp"
#include "whisper/quorvexcore/MLMultiArrayUtilities.hpp"

namespace {

constexpr std::int64_t kBenchVocabulary = 51865;

// Deterministic logits in about [-10, 10], the same formula as the reference script.
std::vector<std::uint16_t> benchLogitBits() {
    std::vector<std::uint16_t> bits(kBenchVocabulary);
    for (std::int64_t i = 0; i < kBenchVocabulary; ++i) {
        bits[static_cast<std::size_t>(i)] =
            quorvexcore::Float16::fromFloat(static_cast<float>(10.0 * std::sin(static_cast<double>(i) * 0.37))).bits;
    }
    return bits;
}

std::shared_ptr<platform::MLMultiArray> benchLogits() {
    return std::make_shared<platform::MLMultiArray>(std::vector<std::int64_t>{1, 1, kBenchVocabulary},
                                                    platform::MLMultiArrayDataType::float16);
}

void benchRestore(platform::MLMultiArray& logits, const std::vector<std::uint16_t>& bits) {
    std::memcpy(logits.dataPointer(), bits.data(), bits.size() * sizeof(std::uint16_t));
}

void BM_TimestampRulesFilterStep(benchmark::State& state) {
    const auto bits = benchLogitBits();
    auto logits = benchLogits();
    const lyrebox::TimestampRulesFilter filter(lyrebox::SpecialTokens{}, 3, std::nullopt, true);
    const std::vector<std::int64_t> tokens{50258, 50259, 50359, 50364, 1000, 2000, 50414};
    for (auto _ : state) {
        benchRestore(*logits, bits);
        benchmark::DoNotOptimize(filter.filterLogits(logits, tokens));
    }
}
BENCHMARK(BM_TimestampRulesFilterStep)->Unit(benchmark::kMicrosecond);

void BM_TimestampMassTest(benchmark::State& state) {
    const auto bits = benchLogitBits();
    auto logits = benchLogits();
    benchRestore(*logits, bits);
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            lyrebox::TimestampRulesFilter::sumOfProbabilityOverTimestampsIsAboveAnyOtherToken(*logits, 50364));
    }
}
BENCHMARK(BM_TimestampMassTest)->Unit(benchmark::kMicrosecond);

void BM_LanguageLogitsFilterStep(benchmark::State& state) {
    const auto bits = benchLogitBits();
    auto logits = benchLogits();
    std::unordered_set<std::int64_t> languages;
    for (std::int64_t id = 50259; id < 50259 + 99; ++id) languages.insert(id);
    const lyrebox::LanguageLogitsFilter filter(languages, kBenchVocabulary, 0);
    const std::vector<std::int64_t> tokens{50258};
    for (auto _ : state) {
        benchRestore(*logits, bits);
        benchmark::DoNotOptimize(filter.filterLogits(logits, tokens));
    }
}
BENCHMARK(BM_LanguageLogitsFilterStep)->Unit(benchmark::kMicrosecond);

}  // namespace
