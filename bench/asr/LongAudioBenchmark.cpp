// Whole-file throughput of the long-audio path: ten minutes of generated
// frame-coded speech through the recognizer manager and its chunk processor,
// on the generated frame-coded Parakeet v3 models, with 1 and with 4
// workers. Counters: "rtf" (processing time / audio time) and "rtfx" (its
// inverse). Recorded, not a gate.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "speech/asr/AsrManager.hpp"
#include "speech/asr/AsrModels.hpp"
#include "tools/parakeet_test_models/ParakeetTestModels.hpp"

namespace {

constexpr int kSeconds = 600;
constexpr int kFrames = kSeconds * 16000 / 1280;

struct LongAudio {
    LongAudio() {
        std::string templ = (std::filesystem::temp_directory_path() / "tolvane-long-audio-bench-XXXXXX").string();
        if (mkdtemp(templ.data()) == nullptr) std::abort();
        folder = templ;
        sonarith::testmodels::writeParakeetModelSet(folder);
        models = sonarith::AsrModels::loadLocal(folder, {});
        // Words of 3 to 6 letters with three silent frames between them; the
        // last frames stay silent.
        static const char* const words[] = {"the", "quick", "brown", "fox.", "jumps", "over", "lazy", "dogs,"};
        sonarith::testmodels::FrameCodedSpeech speech;
        int frame = 3;
        for (std::size_t i = 0;; ++i) {
            const std::string word = words[i % std::size(words)];
            const int length = static_cast<int>(sonarith::testmodels::tokensFor(word).size());
            if (frame + length + 3 > kFrames) break;
            speech.say(frame, word);
            frame += length + 3;
        }
        samples = speech.render(static_cast<std::int64_t>(kSeconds) * 16000);
    }
    ~LongAudio() {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }

    std::filesystem::path folder;
    std::optional<sonarith::AsrModels> models;
    std::vector<float> samples;
};

LongAudio& longAudio() {
    static LongAudio audio;
    return audio;
}

void BM_TenMinutesOfSpeech(benchmark::State& state) {
    LongAudio& audio = longAudio();
    const int workers = static_cast<int>(state.range(0));
    sonarith::AsrManager manager(sonarith::ASRConfig(sonarith::ASRConfig::Parameters{.parallelChunkConcurrency = workers}),
                                 audio.models);
    double seconds = 0;
    std::size_t characters = 0;
    for (auto _ : state) {
        sonarith::TdtDecoderState decoderState(manager.decoderLayerCount());
        const auto start = std::chrono::steady_clock::now();
        const sonarith::ASRResult result = manager.transcribe(audio.samples, decoderState);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        characters = result.text.size();
    }
    const double perRun = seconds / static_cast<double>(state.iterations());
    state.counters["rtf"] = perRun / kSeconds;
    state.counters["rtfx"] = kSeconds / perRun;
    state.counters["characters"] = static_cast<double>(characters);
}

BENCHMARK(BM_TenMinutesOfSpeech)->Arg(1)->Arg(4)->Iterations(2)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
