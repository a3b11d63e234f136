// The Cohere log-mel front end on one 35 s window (560,000 samples) with the
// Cohere engine's configuration. mel_reference.py runs torchaudio's
// MelSpectrogram (Slaney scale and norm, the same window, FFT and hop) on the
// same samples for comparison; setup-reference installs what it needs.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "speech/cohere/CohereMelSpectrogram.hpp"

namespace {

// A 440 Hz tone under noise from a 32-bit linear congruential generator,
// each sample computed in double and rounded to float; mel_reference.py
// makes the identical samples.
std::vector<float> cohereBenchSamples(std::size_t count) {
    std::vector<float> samples(count);
    std::uint32_t state = 12345;
    for (std::size_t i = 0; i < count; ++i) {
        state = state * 1664525u + 1013904223u;
        const double noise = double(state) / 4294967296.0 - 0.5;
        samples[i] = float(0.5 * std::sin(2.0 * M_PI * 440.0 * double(i) / 16000.0) + 0.1 * noise);
    }
    return samples;
}

void BM_CohereMelCompute(benchmark::State& state) {
    const sonarith::CohereMelSpectrogram melSpectrogram({.sampleRate = 16000,
                                                        .winLength = 400,
                                                        .hopLength = 160,
                                                        .nMels = 128,
                                                        .fMin = 0.0f,
                                                        .fMax = 8000.0f,
                                                        .preemph = 0.97f,
                                                        .magPower = 2.0f,
                                                        .logZeroGuard = 5.960464477539063e-08f,
                                                        .cmvnEpsilon = 1e-5f});
    const auto samples = cohereBenchSamples(560000);
    for (auto _ : state) {
        auto output = melSpectrogram.compute(samples);
        benchmark::DoNotOptimize(output);
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t(samples.size()));
}
BENCHMARK(BM_CohereMelCompute)->Unit(benchmark::kMillisecond);

}  // namespace
