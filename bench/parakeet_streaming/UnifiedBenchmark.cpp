// Throughput of the Parakeet Unified recognizers on the generated
// burst-script models: ten minutes of bursts (one every 2 s) streamed in
// 100 ms blocks through each context build and finished, and the same audio
// transcribed offline ("rtf": processing time / audio time, "rtfx" its
// inverse). Beside each, the bare model predictions the recognizer made for
// the same audio, replayed in order without it (mel features, normalisation,
// copying and bookkeeping are what the two differ by). Recorded, not a gate.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio/AudioFormat.hpp"
#include "platform/ml/MLFeatureProvider.hpp"
#include "platform/ml/MLModel.hpp"
#include "speech/hub/ModelNames.hpp"
#include "speech/parakeet_streaming/StreamingUnifiedAsrManager.hpp"
#include "speech/parakeet_streaming/UnifiedAsrManager.hpp"
#include "tools/parakeet_streaming_test_models/UnifiedTestModels.hpp"

namespace {

namespace fs = std::filesystem;
namespace unifiedNames = sonarith::ModelNames::ParakeetUnified;
using sonarith::UnifiedConfig;
using sonarith::UnifiedModelSet;

constexpr int kUnifiedSeconds = 600;
constexpr std::size_t kUnifiedBlock = 1600;

struct RecordedUnifiedPrediction {
    std::shared_ptr<platform::MLModel> model;
    std::shared_ptr<const platform::MLFeatureProvider> input;
};
using UnifiedPredictionLog = std::shared_ptr<std::vector<RecordedUnifiedPrediction>>;

// The models of one folder, written once, with the bursts to feed them.
struct UnifiedBenchSetup {
    UnifiedBenchSetup() {
        std::string templ = (fs::temp_directory_path() / "tolvane-unified-bench-XXXXXX").string();
        if (mkdtemp(templ.data()) == nullptr) std::abort();
        folder = templ;
        sonarith::testmodels::writeUnifiedModelSet(folder, {.offlineEncoders = true});
        sonarith::testmodels::BurstScript script;
        script.burstsEvery(5, 25, std::int64_t(kUnifiedSeconds) * 16000 / 1280);
        samples = script.render(std::int64_t(kUnifiedSeconds) * 16000);
    }
    ~UnifiedBenchSetup() {
        std::error_code ec;
        fs::remove_all(folder, ec);
    }

    // The set with `encoder`, each model recording its predictions into `log` when one is given.
    UnifiedModelSet models(const fs::path& encoder, const UnifiedPredictionLog& log) const {
        const auto load = [&](const fs::path& bundle) -> std::shared_ptr<platform::MLModel> {
            auto model = platform::MLModel::load(bundle);
            if (!log) return model;
            return platform::MLModel::makeFunctionModel(
                model->modelDescription(), [model, log](const platform::MLFeatureProvider& input, platform::MLState*) {
                    std::map<std::string, platform::MLFeatureValue> copy;
                    for (const auto& name : input.featureNames()) copy[name] = *input.featureValue(name);
                    log->push_back({model, std::make_shared<platform::MLDictionaryFeatureProvider>(std::move(copy))});
                    const auto output = model->prediction(input);
                    std::map<std::string, platform::MLFeatureValue> outputs;
                    for (const auto& name : output->featureNames()) outputs[name] = *output->featureValue(name);
                    return outputs;
                });
        };
        UnifiedModelSet set;
        set.encoder = load(encoder);
        set.decoder = load(folder / unifiedNames::decoderFile);
        set.jointDecision = load(folder / unifiedNames::jointDecisionFile);
        set.tokenizer = std::make_shared<const sonarith::Tokenizer>(folder / unifiedNames::vocab);
        return set;
    }

    fs::path streamingEncoder(const UnifiedConfig& config) const {
        return folder / unifiedNames::streamingEncoderFile(sonarith::UnifiedEncoderPrecision::int8, config.contextSuffix());
    }
    fs::path offlineEncoder() const { return folder / unifiedNames::offlineEncoderInt8File; }

    fs::path folder;
    std::vector<float> samples;
};

UnifiedBenchSetup& unifiedSetup() {
    static UnifiedBenchSetup setup;
    return setup;
}

UnifiedConfig unifiedBuild(std::int64_t latencyMs) {
    switch (latencyMs) {
        case 1120: return UnifiedConfig::context(70, 7, 7);
        case 640: return UnifiedConfig::context(70, 7, 1);
        case 320: return UnifiedConfig::context(70, 2, 2);
        default: return UnifiedConfig::context(70, 13, 13);
    }
}

std::string streamUnified(sonarith::StreamingUnifiedAsrManager& manager, const std::vector<float>& samples) {
    const auto format = *platform::AudioFormat::standard(16000, 1);
    for (std::size_t at = 0; at < samples.size(); at += kUnifiedBlock) {
        const std::size_t end = std::min(samples.size(), at + kUnifiedBlock);
        auto block = platform::PcmBuffer::adopt(format, std::vector<float>(samples.begin() + std::ptrdiff_t(at),
                                                                           samples.begin() + std::ptrdiff_t(end)));
        manager.appendAudio(*block);
        manager.processBufferedAudio();
    }
    return manager.finish();
}

void reportUnifiedSpeed(benchmark::State& state, double seconds) {
    const double perRun = seconds / static_cast<double>(state.iterations());
    state.counters["rtf"] = perRun / kUnifiedSeconds;
    state.counters["rtfx"] = kUnifiedSeconds / perRun;
}

void replay(const std::vector<RecordedUnifiedPrediction>& log) {
    for (const auto& prediction : log) benchmark::DoNotOptimize(prediction.model->prediction(*prediction.input));
}

void BM_UnifiedStreamTenMinutes(benchmark::State& state) {
    UnifiedBenchSetup& setup = unifiedSetup();
    const UnifiedConfig config = unifiedBuild(state.range(0));
    sonarith::StreamingUnifiedAsrManager manager(std::nullopt, config);
    manager.loadModels(setup.models(setup.streamingEncoder(config), nullptr));
    double seconds = 0;
    for (auto _ : state) {
        manager.reset();
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(streamUnified(manager, setup.samples));
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    reportUnifiedSpeed(state, seconds);
}

void BM_UnifiedStreamBarePredictions(benchmark::State& state) {
    UnifiedBenchSetup& setup = unifiedSetup();
    const UnifiedConfig config = unifiedBuild(state.range(0));
    auto log = std::make_shared<std::vector<RecordedUnifiedPrediction>>();
    sonarith::StreamingUnifiedAsrManager manager(std::nullopt, config);
    manager.loadModels(setup.models(setup.streamingEncoder(config), log));
    benchmark::DoNotOptimize(streamUnified(manager, setup.samples));
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        replay(*log);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["predictions"] = static_cast<double>(log->size());
    reportUnifiedSpeed(state, seconds);
}

void BM_UnifiedOfflineTenMinutes(benchmark::State& state) {
    UnifiedBenchSetup& setup = unifiedSetup();
    sonarith::UnifiedAsrManager manager;
    manager.loadModels(setup.models(setup.offlineEncoder(), nullptr));
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(manager.transcribe(setup.samples));
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    reportUnifiedSpeed(state, seconds);
}

void BM_UnifiedOfflineBarePredictions(benchmark::State& state) {
    UnifiedBenchSetup& setup = unifiedSetup();
    auto log = std::make_shared<std::vector<RecordedUnifiedPrediction>>();
    sonarith::UnifiedAsrManager manager;
    manager.loadModels(setup.models(setup.offlineEncoder(), log));
    benchmark::DoNotOptimize(manager.transcribe(setup.samples));
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        replay(*log);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["predictions"] = static_cast<double>(log->size());
    reportUnifiedSpeed(state, seconds);
}

}  // namespace

BENCHMARK(BM_UnifiedStreamTenMinutes)->Arg(2080)->Arg(1120)->Arg(640)->Arg(320)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_UnifiedStreamBarePredictions)->Arg(2080)->Arg(1120)->Arg(640)->Arg(320)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_UnifiedOfflineTenMinutes)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_UnifiedOfflineBarePredictions)->Iterations(1)->Unit(benchmark::kSecond);
