// Speed of the Whisper audio loader: a 25-minute 44.1 kHz stereo file to
// 16 kHz mono samples (three 600 s steps, blocks of 30 s, a converter per
// block), next to the ffmpeg command line doing the same on the same file.
// The ratio is a counter for the record, not a goal.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <random>
#include <string>

#include "platform/audio/AudioFileWriter.hpp"
#include "tests/platform/audio/ToolRunner.hpp"
#include "whisper/AudioProcessor.hpp"

namespace {

constexpr int benchSeconds = 25 * 60;

// 25 minutes of a gliding tone with some noise, 44.1 kHz stereo 16-bit, made once per run.
const std::filesystem::path& twentyFiveMinuteFile() {
    // Never destroyed, so the clean-up at exit can still read it.
    static const std::filesystem::path* path = new std::filesystem::path([] {
        // Honours TMPDIR: the file is about 260 MB.
        std::string pattern = (std::filesystem::temp_directory_path() / "tolvane-whisper-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        const std::filesystem::path file = std::filesystem::path(pattern) / "twenty-five-minutes.wav";
        auto writer = platform::AudioFileWriter::create(file, {platform::AudioFileType::wav, 44100, 2});
        std::mt19937 random(7);
        std::normal_distribution<float> noise(0.0f, 0.02f);
        std::vector<float> block(44100 * 2);
        double phase = 0;
        for (int second = 0; second < benchSeconds; ++second) {
            for (std::size_t i = 0; i < 44100; ++i) {
                const double hz = 200 + 1800 * (0.5 + 0.5 * std::sin(double(second) + double(i) / 44100));
                phase += 2 * std::numbers::pi * hz / 44100;
                const float v = float(0.4 * std::sin(phase));
                block[2 * i] = v + noise(random);
                block[2 * i + 1] = 0.8f * v + noise(random);
            }
            writer->write(block.data(), 44100);
        }
        writer->close();
        std::atexit([] { std::filesystem::remove_all(twentyFiveMinuteFile().parent_path()); });
        return file;
    }());
    return *path;
}

double benchSecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_LoadTwentyFiveMinutesTo16kMono(benchmark::State& state) {
    const auto& file = twentyFiveMinuteFile();
    const lyrebox::AudioProcessor processor;
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        auto samples = processor.loadAudioAsFloatArray(file, lyrebox::AudioInputConfig().channelMode);
        const double elapsed = benchSecondsSince(start);
        benchmark::DoNotOptimize(samples.data());
        if (samples.size() != std::size_t(benchSeconds) * 16000) state.SkipWithError("wrong sample count");
        state.SetIterationTime(elapsed);
        ours += elapsed;

        start = std::chrono::steady_clock::now();
        const auto result = tolvane::testing::runTool({"ffmpeg", "-v", "error", "-y", "-i", file.string(), "-ac", "1",
                                                       "-ar", "16000", "-f", "f32le", "/dev/null"});
        theirs += benchSecondsSince(start);
        if (result.status != 0) state.SkipWithError("ffmpeg failed");
    }
    state.counters["ffmpeg_seconds"] = theirs / double(state.iterations());
    state.counters["ratio_to_ffmpeg"] = theirs > 0 ? ours / theirs : 0.0;
    state.counters["audio_seconds_per_second"] =
        benchmark::Counter(double(benchSeconds) * double(state.iterations()) / ours);
}
BENCHMARK(BM_LoadTwentyFiveMinutesTo16kMono)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
