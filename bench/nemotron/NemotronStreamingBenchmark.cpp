// Streaming throughput of the English Nemotron recognizer on the generated
// band-coded models: 60 s of word tones through process() in 100 ms blocks
// and finish(), per chunk size ("rtf": processing time / audio time,
// "rtfx" its inverse). Beside it, the bare model predictions the recognizer
// made for the same audio, replayed in order without the recognizer (mel
// features, tensor joins, arg-max and bookkeeping are what the two differ
// by). Recorded, not a gate.

#include <benchmark/benchmark.h>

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
#include "speech/nemotron/StreamingNemotronAsrManager.hpp"
#include "tools/nemotron_test_models/NemotronTestModels.hpp"

namespace {

namespace fs = std::filesystem;
using sonarith::NemotronChunkSize;
using sonarith::NemotronModelSet;
using sonarith::StreamingNemotronAsrManager;

constexpr int kSeconds = 60;
constexpr std::size_t kBlock = 1600;

// One prediction the recognizer made: the model and what it was given.
struct RecordedPrediction {
    std::shared_ptr<platform::MLModel> model;
    std::shared_ptr<const platform::MLFeatureProvider> input;
};

struct Setup {
    explicit Setup(NemotronChunkSize size) {
        std::string templ = (fs::temp_directory_path() / "tolvane-nemotron-bench-XXXXXX").string();
        if (mkdtemp(templ.data()) == nullptr) std::abort();
        folder = templ;
        sonarith::testmodels::writeNemotronModelSet(folder, {.chunkSize = size});
        sonarith::testmodels::BandCodedSpeech speech;
        const std::size_t words = sonarith::testmodels::bandPieces().size() - sonarith::testmodels::kBandFirstWordId;
        std::size_t word = 0;
        for (double at = 0.4; at + 0.64 < kSeconds; at += 0.64, ++word) {
            speech.say(sonarith::testmodels::bandPieces()[sonarith::testmodels::kBandFirstWordId + word % words].substr(3),
                       at);
        }
        samples = speech.render(std::int64_t(kSeconds) * 16000);
        text = speech.text();
    }
    ~Setup() {
        std::error_code ec;
        fs::remove_all(folder, ec);
    }

    // The folder's models, each recording its predictions into `log`.
    NemotronModelSet recordingModels(std::shared_ptr<std::vector<RecordedPrediction>> log) const {
        namespace names = sonarith::ModelNames::NemotronStreaming;
        const auto recorded = [&](const fs::path& bundle) {
            auto model = platform::MLModel::load(bundle);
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
        NemotronModelSet set;
        set.encoder = recorded(folder / names::encoderInt8File);
        set.decoder = recorded(folder / names::decoderFile);
        set.joint = recorded(folder / names::jointFile);
        set.decoderJoint = recorded(folder / names::decoderJointFile);
        set.tokenizer = std::make_shared<const sonarith::Tokenizer>(folder / names::tokenizer);
        set.config = sonarith::NemotronStreamingConfig::load(folder / names::metadata);
        return set;
    }

    fs::path folder;
    std::vector<float> samples;
    std::string text;
};

Setup& setup(NemotronChunkSize size) {
    static std::map<NemotronChunkSize, std::unique_ptr<Setup>> setups;
    auto& entry = setups[size];
    if (!entry) entry = std::make_unique<Setup>(size);
    return *entry;
}

std::string streamOnce(StreamingNemotronAsrManager& manager, const std::vector<float>& samples) {
    const auto format = *platform::AudioFormat::standard(16000, 1);
    for (std::size_t at = 0; at < samples.size(); at += kBlock) {
        const std::size_t end = std::min(samples.size(), at + kBlock);
        auto block = platform::PcmBuffer::adopt(format, std::vector<float>(samples.begin() + std::ptrdiff_t(at),
                                                                           samples.begin() + std::ptrdiff_t(end)));
        (void)manager.process(*block);
    }
    return manager.finish();
}

void reportSpeed(benchmark::State& state, double seconds) {
    const double perRun = seconds / static_cast<double>(state.iterations());
    state.counters["rtf"] = perRun / kSeconds;
    state.counters["rtfx"] = kSeconds / perRun;
}

void BM_StreamSixtySeconds(benchmark::State& state) {
    const auto size = static_cast<NemotronChunkSize>(state.range(0));
    Setup& audio = setup(size);
    StreamingNemotronAsrManager manager;
    manager.loadModels(audio.folder);
    double seconds = 0;
    for (auto _ : state) {
        manager.reset();
        const auto start = std::chrono::steady_clock::now();
        const std::string text = streamOnce(manager, audio.samples);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (text != audio.text) state.SkipWithError("the recognizer did not return the spoken words");
    }
    reportSpeed(state, seconds);
}

void BM_BarePredictionsOfTheSameChunks(benchmark::State& state) {
    const auto size = static_cast<NemotronChunkSize>(state.range(0));
    Setup& audio = setup(size);
    auto log = std::make_shared<std::vector<RecordedPrediction>>();
    StreamingNemotronAsrManager manager;
    manager.loadModels(audio.recordingModels(log));
    log->clear();  // the load-time probe
    if (streamOnce(manager, audio.samples) != audio.text) state.SkipWithError("the recording run went wrong");
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (const RecordedPrediction& prediction : *log) benchmark::DoNotOptimize(prediction.model->prediction(*prediction.input));
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    reportSpeed(state, seconds);
    state.counters["predictions"] = static_cast<double>(log->size());
}

BENCHMARK(BM_StreamSixtySeconds)->Arg(2240)->Arg(1120)->Arg(560)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BarePredictionsOfTheSameChunks)
    ->Arg(2240)->Arg(1120)->Arg(560)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
