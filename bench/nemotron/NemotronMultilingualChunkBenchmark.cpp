// Chunk decoding throughput of the multilingual Nemotron session on the
// generated band-coded variant: 60 s of word tones fed chunk by chunk to
// processChunk with the next chunk as look-ahead, with the next-chunk
// prefetch on or off (first argument 1 or 0) and speculative blank decoding
// on or off (second argument) ("rtf": processing time / audio time, "rtfx"
// its inverse). Beside it, the bare model predictions the
// session made for the same chunks, replayed in order without the session
// (the reused step buffers then hold their last values: same shapes, same work).
// Recorded, not a gate.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/ml/MLFeatureProvider.hpp"
#include "platform/ml/MLModel.hpp"
#include "speech/nemotron/StreamingNemotronMultilingualAsrManager.hpp"
#include "tools/nemotron_test_models/NemotronMultilingualTestModels.hpp"
#include "tools/nemotron_test_models/NemotronTestModels.hpp"

namespace {

namespace fs = std::filesystem;
using sonarith::StreamingNemotronMultilingualAsrManager;
using Session = StreamingNemotronMultilingualAsrManager;

constexpr int kMultilingualSeconds = 60;

struct RecordedMultilingualPrediction {
    std::shared_ptr<platform::MLModel> model;
    std::shared_ptr<const platform::MLFeatureProvider> input;
};

struct MultilingualSetup {
    MultilingualSetup() {
        std::string templ = (fs::temp_directory_path() / "tolvane-nemotron-multilingual-bench-XXXXXX").string();
        if (mkdtemp(templ.data()) == nullptr) std::abort();
        folder = templ;
        sonarith::testmodels::writeBandCodedMultilingualFolder(folder);
        namespace tm = sonarith::testmodels;
        tm::BandCodedSpeech speech;
        const std::size_t words = tm::bandPieces().size() - tm::kBandFirstWordId;
        std::size_t word = 0;
        for (double at = 0.4; at + 0.64 < kMultilingualSeconds; at += 0.64, ++word) {
            speech.say(tm::bandPieces()[tm::kBandFirstWordId + word % words].substr(3), at);
        }
        chunkSamples = static_cast<std::size_t>(tm::bandCodedMultilingualConfig().chunkSamples());
        const std::size_t chunks = (std::size_t(kMultilingualSeconds) * 16000 + chunkSamples - 1) / chunkSamples;
        samples = speech.render(std::int64_t(chunks * chunkSamples));
        wordCount = word;
    }
    ~MultilingualSetup() {
        std::error_code ec;
        fs::remove_all(folder, ec);
    }

    fs::path folder;
    std::vector<float> samples;
    std::size_t chunkSamples = 0;
    std::size_t wordCount = 0;
};

MultilingualSetup& multilingualSetup() {
    static MultilingualSetup setup;
    return setup;
}

// Decodes the whole stream, each chunk with the next as look-ahead; the number of tokens.
std::size_t decodeMultilingualStream(Session& session, const MultilingualSetup& setup) {
    session.reset();
    const std::span<const float> all(setup.samples);
    const std::size_t chunks = setup.samples.size() / setup.chunkSamples;
    for (std::size_t k = 0; k < chunks; ++k) {
        std::optional<std::span<const float>> next;
        if (k + 1 < chunks) next = all.subspan((k + 1) * setup.chunkSamples, setup.chunkSamples);
        session.processChunk(all.subspan(k * setup.chunkSamples, setup.chunkSamples), next);
    }
    return session.sessionState().accumulatedTokenIds.size();
}

void reportMultilingualSpeed(benchmark::State& state, double seconds) {
    const double perRun = seconds / static_cast<double>(state.iterations());
    state.counters["rtf"] = perRun / kMultilingualSeconds;
    state.counters["rtfx"] = kMultilingualSeconds / perRun;
}

void BM_MultilingualChunks(benchmark::State& state) {
    const bool prefetch = state.range(0) != 0;
    const bool speculative = state.range(1) != 0;
    MultilingualSetup& setup = multilingualSetup();
    if (prefetch) {
        ::unsetenv("SONARITH_DISABLE_TRIPLE_STAGE");
    } else {
        ::setenv("SONARITH_DISABLE_TRIPLE_STAGE", "1", 1);
    }
    if (speculative) {
        ::unsetenv("SONARITH_ENABLE_SMART_SPECULATIVE");
    } else {
        ::setenv("SONARITH_ENABLE_SMART_SPECULATIVE", "false", 1);
    }
    Session session;
    session.loadModels(setup.folder);
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const std::size_t tokens = decodeMultilingualStream(session, setup);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (tokens != setup.wordCount) state.SkipWithError("the session did not decode the spoken words");
    }
    ::unsetenv("SONARITH_DISABLE_TRIPLE_STAGE");
    ::unsetenv("SONARITH_ENABLE_SMART_SPECULATIVE");
    reportMultilingualSpeed(state, seconds);
}

void BM_MultilingualBarePredictions(benchmark::State& state) {
    MultilingualSetup& setup = multilingualSetup();
    auto log = std::make_shared<std::vector<RecordedMultilingualPrediction>>();
    const auto recorded = [&](const std::shared_ptr<platform::MLModel>& model) -> std::shared_ptr<platform::MLModel> {
        if (!model) return nullptr;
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
    // Without prefetch, so every recorded input is the one that was decoded
    // (on the default, speculative path).
    ::setenv("SONARITH_DISABLE_TRIPLE_STAGE", "1", 1);
    Session session;
    session.loadModels(setup.folder);
    Session::Models models = session.models();
    session.replaceModels({recorded(models.encoder), recorded(models.decoder), recorded(models.joint),
                           recorded(models.decoderJoint), recorded(models.decoderJointArgmax),
                           recorded(models.decoderJointNoEncProj), recorded(models.jointNoEncProjBatched)});
    if (decodeMultilingualStream(session, setup) != setup.wordCount) state.SkipWithError("the recording run went wrong");
    ::unsetenv("SONARITH_DISABLE_TRIPLE_STAGE");
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (const auto& prediction : *log) benchmark::DoNotOptimize(prediction.model->prediction(*prediction.input));
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    reportMultilingualSpeed(state, seconds);
    state.counters["predictions"] = static_cast<double>(log->size());
}

BENCHMARK(BM_MultilingualChunks)
    ->Args({1, 1})->Args({0, 1})->Args({1, 0})->Args({0, 0})->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MultilingualBarePredictions)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
