// Speed of the LocalVQE stream over ten minutes of generated audio with
// blocks of 256 and 4096 samples, reported as a real-time factor (processing
// seconds per audio second), side by side with the bare predictions of the
// same blocks: what the stream adds (block cutting, state carrying, delay
// compensation, the operation slot) over the model itself. The model is the
// generated delay-256 identity bundle, which runs on the runtime's
// interpreter; no packaged runtime runs this bundle, so the bare predictions
// are the floor.
#include "speech/localvqe/LocalVqeStream.hpp"

#include "platform/ml/MLFeatureProvider.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "tests/speech/localvqe/LocalVqeTestModels.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
constexpr double audioSeconds = 600;
constexpr std::size_t audioSamples = 16'000 * 600;

std::shared_ptr<platform::MLModel> delayModel(int samplesPerCall) {
    const fs::path bundle = fs::temp_directory_path() / ("localvqe-bench-" + std::to_string(::getpid()) + "-" +
                                                         std::to_string(samplesPerCall) + ".mlmodelc");
    sonarith::testing::writeDelayIdentityBundle(bundle, samplesPerCall);
    auto model = platform::MLModel::load(bundle);
    fs::remove_all(bundle);
    return model;
}

const std::vector<float>& mic() {
    static const auto samples = sonarith::testing::randomSamples(audioSamples, 1);
    return samples;
}

const std::vector<float>& reference() {
    static const auto samples = sonarith::testing::randomSamples(audioSamples, 2);
    return samples;
}

void reportRealTimeFactor(benchmark::State& state, std::chrono::duration<double> elapsed) {
    state.counters["realtime_factor"] = elapsed.count() / (audioSeconds * static_cast<double>(state.iterations()));
}

// The whole signal through one stream, fed one second at a time, then flushed.
void BM_Stream(benchmark::State& state) {
    const int samplesPerCall = static_cast<int>(state.range(0));
    sonarith::LocalVqeStream stream(delayModel(samplesPerCall), samplesPerCall);
    (void)mic(), (void)reference();  // generated outside the timed part
    std::chrono::duration<double> elapsed{};
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        std::size_t produced = 0;
        for (std::size_t at = 0; at < audioSamples; at += 16'000) {
            const std::size_t count = std::min<std::size_t>(16'000, audioSamples - at);
            produced += stream.enhance({mic().data() + at, count}, {reference().data() + at, count}).size();
        }
        produced += stream.flush().size();
        elapsed += std::chrono::steady_clock::now() - start;
        benchmark::DoNotOptimize(produced);
    }
    reportRealTimeFactor(state, elapsed);
}

// The same blocks as bare predictions: inputs refilled in place, the state
// output fed back.
void BM_BarePredictions(benchmark::State& state) {
    const int samplesPerCall = static_cast<int>(state.range(0));
    const auto model = delayModel(samplesPerCall);
    (void)mic(), (void)reference();
    const std::vector<std::int64_t> shape{1, samplesPerCall};
    const auto micInput = std::make_shared<platform::MLMultiArray>(shape, platform::MLMultiArrayDataType::float32);
    const auto refInput = std::make_shared<platform::MLMultiArray>(shape, platform::MLMultiArrayDataType::float32);
    std::chrono::duration<double> elapsed{};
    for (auto _ : state) {
        auto buffer = std::make_shared<platform::MLMultiArray>(std::vector<std::int64_t>{1, 256},
                                                               platform::MLMultiArrayDataType::float32);
        const auto start = std::chrono::steady_clock::now();
        const auto block = static_cast<std::size_t>(samplesPerCall);
        for (std::size_t at = 0; at + block <= audioSamples; at += block) {
            std::memcpy(micInput->dataPointer(), mic().data() + at, block * sizeof(float));
            std::memcpy(refInput->dataPointer(), reference().data() + at, block * sizeof(float));
            const auto output = model->prediction(platform::MLDictionaryFeatureProvider({
                {"mic", platform::MLFeatureValue::fromMultiArray(micInput)},
                {"ref", platform::MLFeatureValue::fromMultiArray(refInput)},
                {"in_buf", platform::MLFeatureValue::fromMultiArray(buffer)},
            }));
            buffer = output->featureValue("out_buf")->multiArrayValue();
            benchmark::DoNotOptimize(output->featureValue("enhanced")->multiArrayValue()->dataPointer());
        }
        elapsed += std::chrono::steady_clock::now() - start;
    }
    reportRealTimeFactor(state, elapsed);
}

BENCHMARK(BM_Stream)->Arg(256)->Arg(4096)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BarePredictions)->Arg(256)->Arg(4096)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
