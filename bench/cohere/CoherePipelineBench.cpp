// Throughput of the Cohere pipeline on the generated bundles: one 35 s window
// (transcribe) and 5 minutes (transcribeLong, ten windows), in generated
// tokens per second. Beside each, the bare model predictions the pipeline
// made for the same audio (encoder calls and decoder steps, caches fed back
// as recorded), replayed in order without the pipeline: the floor that the
// front end, masks, logit rules and bookkeeping add to. Recorded, not a gate.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/ml/MLFeatureProvider.hpp"
#include "platform/ml/MLModel.hpp"
#include "speech/cohere/CoherePipeline.hpp"
#include "tools/cohere_test_models/CohereTestModels.hpp"

namespace {

namespace fs = std::filesystem;
using sonarith::CoherePipeline;

struct RecordedCoherePrediction {
    std::shared_ptr<platform::MLModel> model;
    std::shared_ptr<const platform::MLFeatureProvider> input;
};

std::vector<float> cohereBenchNoise(std::size_t count) {
    std::vector<float> samples(count);
    std::uint32_t state = 12345;
    for (auto& sample : samples) {
        state = state * 1664525u + 1013904223u;
        sample = float(double(state) / 4294967296.0 - 0.5) * 0.2f;
    }
    return samples;
}

struct CohereBenchSetup {
    CohereBenchSetup() {
        std::string templ = (fs::temp_directory_path() / "tolvane-cohere-bench-XXXXXX").string();
        if (mkdtemp(templ.data()) == nullptr) std::abort();
        folder = templ;
        sonarith::testmodels::writeCohereModelSet(folder);
        models = CoherePipeline::loadModels(folder, folder, folder, CoherePipeline::DecoderVariant::v2,
                                            platform::MLComputeUnits::cpuOnly);
    }
    ~CohereBenchSetup() {
        std::error_code ec;
        fs::remove_all(folder, ec);
    }

    // The loaded models, each recording its predictions into `log`.
    CoherePipeline::LoadedModels recordingModels(std::shared_ptr<std::vector<RecordedCoherePrediction>> log) const {
        const auto recorded = [&](const std::shared_ptr<platform::MLModel>& model) {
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
        CoherePipeline::LoadedModels set = models;
        set.encoder = recorded(models.encoder);
        set.decoder = recorded(models.decoder);
        return set;
    }

    fs::path folder;
    CoherePipeline::LoadedModels models;
};

CohereBenchSetup& cohereBenchSetup() {
    static CohereBenchSetup setup;
    return setup;
}

CoherePipeline cohereBenchPipeline() {
    return CoherePipeline(sonarith::CohereMelSpectrogram({.sampleRate = 16000,
                                                          .winLength = 400,
                                                          .hopLength = 160,
                                                          .nMels = 128,
                                                          .fMin = 0.0f,
                                                          .fMax = 8000.0f,
                                                          .preemph = 0.97f,
                                                          .magPower = 2.0f,
                                                          .logZeroGuard = 5.960464477539063e-08f,
                                                          .cmvnEpsilon = 1e-5f}));
}

CoherePipeline::TranscriptionResult cohereBenchRun(const CoherePipeline& pipeline, const std::vector<float>& audio,
                                                   const CoherePipeline::LoadedModels& models) {
    return audio.size() <= 560000 ? pipeline.transcribe(audio, models) : pipeline.transcribeLong(audio, models);
}

void reportCohereTokens(benchmark::State& state, double seconds, std::size_t tokens) {
    state.counters["tokens_per_second"] = double(tokens) * double(state.iterations()) / seconds;
    state.counters["tokens"] = double(tokens);
}

void BM_CoherePipeline(benchmark::State& state) {
    auto& setup = cohereBenchSetup();
    const auto audio = cohereBenchNoise(std::size_t(state.range(0)) * 16000);
    const auto pipeline = cohereBenchPipeline();
    double seconds = 0;
    std::size_t tokens = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const auto result = cohereBenchRun(pipeline, audio, setup.models);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        tokens = result.tokenIds.size();
        if (result.text.rfind("hello world", 0) != 0) state.SkipWithError("the pipeline did not return the table's words");
    }
    reportCohereTokens(state, seconds, tokens);
}
BENCHMARK(BM_CoherePipeline)->Arg(35)->Arg(300)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CohereBarePredictionsOfTheSameSteps(benchmark::State& state) {
    auto& setup = cohereBenchSetup();
    const auto audio = cohereBenchNoise(std::size_t(state.range(0)) * 16000);
    auto log = std::make_shared<std::vector<RecordedCoherePrediction>>();
    const auto result = cohereBenchRun(cohereBenchPipeline(), audio, setup.recordingModels(log));
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (const auto& prediction : *log) benchmark::DoNotOptimize(prediction.model->prediction(*prediction.input));
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["predictions"] = double(log->size());
    reportCohereTokens(state, seconds, result.tokenIds.size());
}
BENCHMARK(BM_CohereBarePredictionsOfTheSameSteps)->Arg(35)->Arg(300)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
