// Speed of the audio front end:
// - converting ten minutes of 44.1 kHz stereo to 16 kHz mono, next to the
//   ffmpeg command line doing the same on the same file (the ratio is a
//   counter for the record, not a goal);
// - log-mel frames per second on one core.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <random>
#include <string>

#include "platform/audio/AudioFileWriter.hpp"
#include "speech/audio/AudioConverter.hpp"
#include "speech/audio/AudioMelSpectrogram.hpp"
#include "tests/platform/audio/ToolRunner.hpp"

namespace {

// Ten minutes of a gliding tone with some noise, 44.1 kHz stereo 16-bit, made once per run.
const std::filesystem::path& tenMinuteFile() {
    // Never destroyed, so the clean-up at exit can still read it.
    static const std::filesystem::path* path = new std::filesystem::path([] {
        // Honours TMPDIR: the file is about 100 MB.
        std::string pattern = (std::filesystem::temp_directory_path() / "tolvane-audio-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        const std::filesystem::path file = std::filesystem::path(pattern) / "ten-minutes.wav";
        auto writer = platform::AudioFileWriter::create(file, {platform::AudioFileType::wav, 44100, 2});
        std::mt19937 random(7);
        std::normal_distribution<float> noise(0.0f, 0.02f);
        std::vector<float> block(44100 * 2);
        double phase = 0;
        for (int second = 0; second < 600; ++second) {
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
        std::atexit([] { std::filesystem::remove_all(tenMinuteFile().parent_path()); });
        return file;
    }());
    return *path;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_ConvertTenMinutesTo16kMono(benchmark::State& state) {
    const auto& file = tenMinuteFile();
    sonarith::AudioConverter converter;
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        auto samples = converter.resampleAudioFile(file);
        const double elapsed = secondsSince(start);
        benchmark::DoNotOptimize(samples.data());
        state.SetIterationTime(elapsed);
        ours += elapsed;

        start = std::chrono::steady_clock::now();
        const auto result = tolvane::testing::runTool({"ffmpeg", "-v", "error", "-y", "-i", file.string(), "-ac", "1",
                                                       "-ar", "16000", "-f", "f32le", "/dev/null"});
        theirs += secondsSince(start);
        if (result.status != 0) state.SkipWithError("ffmpeg failed");
    }
    state.counters["ffmpeg_seconds"] = theirs / double(state.iterations());
    state.counters["ratio_to_ffmpeg"] = theirs > 0 ? ours / theirs : 0.0;
    state.counters["audio_seconds_per_second"] = benchmark::Counter(600.0 * double(state.iterations()) / ours);
}
BENCHMARK(BM_ConvertTenMinutesTo16kMono)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_LogMelFrameMajor(benchmark::State& state) {
    std::vector<float> audio(16000 * 10);
    for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = float(0.3 * std::sin(0.07 * double(i)));
    sonarith::AudioMelSpectrogram mel;
    std::int64_t frames = 0;
    for (auto _ : state) {
        auto result = mel.computeFlatTransposed(audio);
        benchmark::DoNotOptimize(result.mel.data());
        frames += result.melLength;
    }
    state.counters["frames_per_second"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LogMelFrameMajor)->Unit(benchmark::kMillisecond);

void BM_LogMelBandMajor(benchmark::State& state) {
    std::vector<float> audio(16000 * 10);
    for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = float(0.3 * std::sin(0.07 * double(i)));
    sonarith::AudioMelSpectrogram mel;
    std::int64_t frames = 0;
    for (auto _ : state) {
        auto result = mel.computeFlat(audio);
        benchmark::DoNotOptimize(result.mel.data());
        frames += result.melLength;
    }
    state.counters["frames_per_second"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LogMelBandMajor)->Unit(benchmark::kMillisecond);

}  // namespace
