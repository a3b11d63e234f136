// Speed of the dictation buffer path: ten minutes of 48 kHz stereo in
// 4,096-frame buffers mixed to mono and converted to 16 kHz, as the
// recorder's processing queue does for every microphone buffer, next to sox
// converting the same samples from a file (the ratio is a counter for the
// record, not a goal).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "core/capture/DictationBufferConversion.hpp"
#include "platform/audio/AudioFileWriter.hpp"
#include "tests/platform/audio/ToolRunner.hpp"

namespace {

constexpr double kCaptureBenchRate = 48'000;
constexpr std::uint32_t kCaptureBenchFrames = 4'096;
constexpr int kCaptureBenchSeconds = 600;

// The ten minutes as 4,096-frame stereo buffers, and the same samples in a
// WAV file for sox; made once per run.
struct CaptureBenchInput {
    std::vector<std::shared_ptr<const platform::PcmBuffer>> buffers;
    std::filesystem::path file;
};

const CaptureBenchInput& captureBenchInput() {
    // Never destroyed, so the clean-up at exit can still read it.
    static const CaptureBenchInput* input = new CaptureBenchInput([] {
        CaptureBenchInput made;
        std::string pattern = (std::filesystem::temp_directory_path() / "tolvane-capture-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        made.file = std::filesystem::path(pattern) / "ten-minutes.wav";
        auto writer = platform::AudioFileWriter::create(made.file, {platform::AudioFileType::wav, 48000, 2});
        const auto format = *platform::AudioFormat::standard(kCaptureBenchRate, 2);
        std::mt19937 random(11);
        std::normal_distribution<float> noise(0.0f, 0.02f);
        const std::uint64_t total = std::uint64_t(kCaptureBenchRate) * kCaptureBenchSeconds;
        std::vector<float> interleaved(std::size_t(kCaptureBenchFrames) * 2);
        double phase = 0;
        for (std::uint64_t start = 0; start < total; start += kCaptureBenchFrames) {
            const auto frames = std::uint32_t(std::min<std::uint64_t>(kCaptureBenchFrames, total - start));
            auto buffer = *platform::PcmBuffer::make(format, kCaptureBenchFrames);
            buffer.setFrameLength(frames);
            for (std::uint32_t i = 0; i < frames; ++i) {
                const double t = double(start + i) / kCaptureBenchRate;
                phase += 2 * std::numbers::pi * (300 + 1500 * (0.5 + 0.5 * std::sin(t))) / kCaptureBenchRate;
                const float v = float(0.4 * std::sin(phase));
                buffer.floatChannelData(0)[i] = interleaved[2 * i] = v + noise(random);
                buffer.floatChannelData(1)[i] = interleaved[2 * i + 1] = 0.7f * v + noise(random);
            }
            writer->write(interleaved.data(), frames);
            made.buffers.push_back(std::make_shared<platform::PcmBuffer>(std::move(buffer)));
        }
        writer->close();
        std::atexit([] { std::filesystem::remove_all(captureBenchInput().file.parent_path()); });
        return made;
    }());
    return *input;
}

double captureBenchSecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_DownmixAndConvertTenMinutesOfBuffers(benchmark::State& state) {
    const auto& input = captureBenchInput();
    const auto output = *platform::AudioFormat::standard(16'000, 1);
    double ours = 0, theirs = 0;
    std::uint64_t produced = 0;
    for (auto _ : state) {
        tolvane::TapConverterCache cache;
        auto start = std::chrono::steady_clock::now();
        for (const auto& buffer : input.buffers) {
            const auto mono = tolvane::downmixChannelsToMono(buffer);
            const auto result = tolvane::convertDictationBuffer(*mono, output, cache);
            if (result.buffer) produced += result.buffer->frameLength();
        }
        const double elapsed = captureBenchSecondsSince(start);
        state.SetIterationTime(elapsed);
        ours += elapsed;

        start = std::chrono::steady_clock::now();
        const auto sox = tolvane::testing::runTool(
            {"sox", input.file.string(), "-t", "f32", "-r", "16000", "-c", "1", "/dev/null"});
        theirs += captureBenchSecondsSince(start);
        if (sox.status != 0) state.SkipWithError("sox failed");
    }
    state.counters["sox_seconds"] = theirs / double(state.iterations());
    state.counters["ratio_to_sox"] = theirs > 0 ? ours / theirs : 0.0;
    state.counters["audio_seconds_per_second"] = benchmark::Counter(kCaptureBenchSeconds * double(state.iterations()) / ours);
    state.counters["output_frames"] = double(produced) / double(state.iterations());
}
BENCHMARK(BM_DownmixAndConvertTenMinutesOfBuffers)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
