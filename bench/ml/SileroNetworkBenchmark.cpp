// A real, trained network in the program interpreter against ONNX Runtime:
// the Silero voice-activity network (converted from its published ONNX file)
// scores 10 minutes of audio window by window (18,750 windows of 512 samples
// with 64 of context, the state carried), one thread each, on the same
// machine in the same run. ONNX Runtime runs in Node.js (onnxruntime-node)
// through tools/onnx-to-mlprogram/onnxruntime_reference.js, which times its
// own scoring loop. The counter "ratio" is the interpreter's time over ONNX
// Runtime's; the goal is at most 1.5.
//
// Needs scripts/fetch-silero-vad: the files are looked for in the build
// tree's silero-vad folder, or where TOLVANE_SILERO_VAD_CACHE points. Run with
// OPENBLAS_NUM_THREADS=1.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>

#include "platform/ml/MLFeatureProvider.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "tests/support/silero/SileroNetwork.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int kRate = 16000;
constexpr int kHop = 512;
constexpr int kContext = 64;
constexpr std::size_t kSamples = std::size_t{10} * 60 * kRate;

struct Setup {
    fs::path scratch;
    std::shared_ptr<platform::MLModel> model;
    std::vector<float> samples;
    double onnxRuntimeSeconds = 0;
    std::string error;

    Setup() {
        const auto files = tolvane::testing::sileroFiles();
        if (!files) {
            error = tolvane::testing::sileroUnavailableReason();
            return;
        }
        std::string templ = (fs::temp_directory_path() / "tolvane-silero-bench-XXXXXX").string();
        if (mkdtemp(templ.data()) == nullptr) std::abort();
        scratch = templ;
        const auto conversion = tolvane::testing::convertSileroWindow(*files, scratch / "silero.mlmodelc");
        if (!conversion.succeeded) {
            error = "conversion failed: " + conversion.standardError;
            return;
        }
        model = platform::MLModel::load(scratch / "silero.mlmodelc");
        // Speech with pauses and a little noise, repeated to 10 minutes.
        const auto spoken = tolvane::testing::spokenSamples(
            "The quick brown fox jumps over the lazy dog. Speech recognition turns spoken words into text on the device.",
            scratch);
        std::mt19937 generator(5);
        std::uniform_real_distribution<float> noise(-0.005F, 0.005F);
        while (samples.size() < kSamples) {
            samples.insert(samples.end(), spoken.begin(), spoken.end());
            samples.insert(samples.end(), kRate / 2, 0.0F);
        }
        samples.resize(kSamples);
        for (auto& s : samples) s += noise(generator);
        onnxRuntimeSeconds = tolvane::testing::runOnnxRuntime(*files, samples, scratch / "reference").seconds;
    }
    ~Setup() {
        std::error_code ec;
        if (!scratch.empty()) fs::remove_all(scratch, ec);
    }
};

Setup& setup() {
    static Setup instance;
    return instance;
}

void scoreWindows(platform::MLModel& model, const std::vector<float>& samples) {
    using platform::MLMultiArray;
    auto input = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, kContext + kHop}, platform::MLMultiArrayDataType::float32);
    auto state = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{2, 1, 128}, platform::MLMultiArrayDataType::float32);
    auto* window = static_cast<float*>(input->dataPointer());
    std::fill_n(window, kContext + kHop, 0.0F);
    std::fill_n(static_cast<float*>(state->dataPointer()), 256, 0.0F);
    for (std::size_t w = 0; (w + 1) * kHop <= samples.size(); ++w) {
        std::copy_n(window + kHop, kContext, window);
        std::copy_n(samples.data() + w * kHop, kHop, window + kContext);
        const platform::MLDictionaryFeatureProvider features({{"input", platform::MLFeatureValue::fromMultiArray(input)},
                                                              {"state", platform::MLFeatureValue::fromMultiArray(state)}});
        const auto output = model.prediction(features);
        const auto next = output->featureValue("stateN")->multiArrayValue();
        std::copy_n(static_cast<const float*>(next->dataPointer()), 256, static_cast<float*>(state->dataPointer()));
        benchmark::DoNotOptimize(output->featureValue("output")->multiArrayValue()->value(0));
    }
}

void BM_SileroTenMinutes(benchmark::State& state) {
    Setup& s = setup();
    if (!s.error.empty()) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        scoreWindows(*s.model, s.samples);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    const double ours = seconds / static_cast<double>(state.iterations());
    state.counters["interpreter_s"] = ours;
    state.counters["onnxruntime_s"] = s.onnxRuntimeSeconds;
    state.counters["ratio"] = ours / s.onnxRuntimeSeconds;
}
BENCHMARK(BM_SileroTenMinutes)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();

}  // namespace
