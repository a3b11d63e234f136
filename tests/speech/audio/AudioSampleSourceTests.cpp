#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "platform/fs/FileError.hpp"
#include "platform/log/LogSinks.hpp"
#include "speech/audio/AudioConverter.hpp"
#include "speech/audio/AudioSampleSource.hpp"
#include "tests/platform/audio/ToolRunner.hpp"
#include "tests/support/TempState.hpp"

using namespace sonarith;
using tolvane::testing::runTool;
using tolvane::testing::TempState;

namespace {

std::vector<float> ramp(std::size_t n) {
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = float(i);
    return v;
}

// Copies through the source into a window pre-filled with -1.
std::vector<float> window(const AudioSampleSource& source, std::int64_t offset, std::int64_t count) {
    std::vector<float> out(10, -1.0f);
    source.copySamples(out.data(), offset, count);
    return out;
}

std::vector<std::filesystem::path> leftovers(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> found;
    if (!std::filesystem::exists(folder)) return found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (entry.path().filename().string().rfind("sonarith-streaming-", 0) == 0) found.push_back(entry.path());
    }
    return found;
}

}  // namespace

TEST(AudioSampleSourceTests, WindowRulesHoldForBothForms) {
    TempState state;
    const auto samples = ramp(100);
    const auto raw = state.tmp() / "samples.raw";
    {
        std::ofstream out(raw, std::ios::binary);
        out.write(reinterpret_cast<const char*>(samples.data()), std::streamsize(samples.size() * sizeof(float)));
    }
    const ArrayAudioSampleSource array(samples);
    const DiskBackedAudioSampleSource disk(AudioSampleFile::open(raw), raw);
    for (const AudioSampleSource* source : {static_cast<const AudioSampleSource*>(&array),
                                           static_cast<const AudioSampleSource*>(&disk)}) {
        EXPECT_EQ(source->sampleCount(), 100);
        EXPECT_EQ(window(*source, -5, 10), (std::vector<float>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
        EXPECT_EQ(window(*source, 95, 10), (std::vector<float>{95, 96, 97, 98, 99, -1, -1, -1, -1, -1}));
        EXPECT_EQ(window(*source, 100, 10), std::vector<float>(10, -1.0f));
        EXPECT_EQ(window(*source, 3, 0), std::vector<float>(10, -1.0f));
        EXPECT_EQ(window(*source, 3, -2), std::vector<float>(10, -1.0f));
    }
    // A zero-byte sample file holds no samples.
    const auto empty = state.tmp() / "empty.raw";
    std::ofstream(empty).close();
    const DiskBackedAudioSampleSource none(AudioSampleFile::open(empty), empty);
    EXPECT_EQ(none.sampleCount(), 0);
    EXPECT_EQ(window(none, 0, 10), std::vector<float>(10, -1.0f));
    EXPECT_EQ(window(ArrayAudioSampleSource({}), 0, 10), std::vector<float>(10, -1.0f));
}

TEST(AudioSampleSourceTests, StreamsAFileIntoAMappedTemporaryFile) {
    TempState state;
    const auto input = state.tmp() / "stereo.wav";
    ASSERT_EQ(runTool({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", input.string(), "synth", "1", "sine", "440"}).status, 0);
    state.setEnv("TOLVANE_LOG_PRIVATE", "1");
    platform::ScopedLogCapture log;
    auto [source, loadDuration] = AudioSourceFactory().makeDiskBackedSource(input, 16000);
    const auto messages = log.messages();
    const auto size = std::to_string(source.sampleCount() * 4);
    EXPECT_EQ(messages, (std::vector<std::string>{
                            "Streaming conversion 44100.0Hz\u00D72ch \u2192 16000.0Hz\u00D71ch",
                            "Streaming audio temp file size=" + size + " bytes",
                            "Streaming audio total samples=" + std::to_string(source.sampleCount()),
                        }));
    EXPECT_GE(loadDuration, 0.0);
    EXPECT_NEAR(double(source.sampleCount()), 16000.0, 2.0);
    const auto name = source.fileURL.filename().string();
    EXPECT_EQ(name.rfind("sonarith-streaming-", 0), 0u);
    EXPECT_EQ(name.substr(name.size() - 4), ".raw");
    EXPECT_EQ(name.size(), std::string("sonarith-streaming-").size() + 36 + 4);
    EXPECT_EQ(std::filesystem::file_size(source.fileURL), std::uintmax_t(source.sampleCount()) * 4);
    EXPECT_EQ(source.floatStride, 4u);
    // The tone is there (sox synthesises at full scale).
    std::vector<float> middle(1000);
    source.copySamples(middle.data(), 8000, 1000);
    float peak = 0;
    for (float v : middle) peak = std::max(peak, std::fabs(v));
    EXPECT_GT(peak, 0.5f);

    source.cleanup();
    EXPECT_FALSE(std::filesystem::exists(source.fileURL));
    try {
        source.cleanup();
        ADD_FAILURE() << "second cleanup succeeded";
    } catch (const platform::FileError& e) {
        EXPECT_EQ(e.code(), ENOENT);
    }
}

TEST(AudioSampleSourceTests, ZeroFrameFileGivesAnEmptySource) {
    TempState state;
    const auto input = state.tmp() / "empty.wav";
    ASSERT_EQ(runTool({"sox", "-n", "-r", "16000", "-c", "1", input.string(), "trim", "0", "0"}).status, 0);
    auto result = AudioSourceFactory().makeDiskBackedSource(input, 16000);
    EXPECT_EQ(result.source.sampleCount(), 0);
    result.source.cleanup();
}

TEST(AudioSampleSourceTests, UnopenableFileFailsLogsOnceAndLeavesNothingBehind) {
    TempState state;
    state.setEnv("TOLVANE_LOG_PRIVATE", "1");
    const auto garbage = state.tmp() / "garbage.wav";
    std::ofstream(garbage) << "RIFF but not really";
    platform::ScopedLogCapture log;
    try {
        (void)AudioSourceFactory().makeDiskBackedSource(garbage, 16000);
        ADD_FAILURE() << "no error";
    } catch (const AudioSourceError& e) {
        EXPECT_EQ(e.message().rfind("Streaming audio source creation failed: ", 0), 0u) << e.message();
        EXPECT_EQ(e.description(), "Processing failed: " + e.message());
    }
    int errors = 0;
    for (const auto& record : log.records()) errors += record.level == platform::LogLevel::error;
    EXPECT_EQ(errors, 1);
    EXPECT_TRUE(leftovers(state.root()).empty());
    EXPECT_EQ(AudioSourceFactory::failedToAllocateBuffer("Input", 16384), "Failed to allocate input buffer (16384 frames)");
}

namespace {

// The resident kilobytes of every mapping of `file` in this process.
std::int64_t residentKilobytesMappedFrom(const std::filesystem::path& file) {
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool inFile = false;
    std::int64_t kilobytes = 0;
    while (std::getline(smaps, line)) {
        const auto firstSpace = line.find(' ');
        const bool header = firstSpace != std::string::npos && line.find('-') < firstSpace;
        if (header) {
            inFile = line.size() >= file.string().size() &&
                     line.compare(line.size() - file.string().size(), std::string::npos, file.string()) == 0;
        } else if (inFile && line.rfind("Rss:", 0) == 0) {
            kilobytes += std::stoll(line.substr(4));
        }
    }
    return kilobytes;
}

// A field of /proc/self/status in kilobytes ("VmRSS", "RssFile").
std::int64_t statusKilobytes(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ":", 0) == 0) return std::stoll(line.substr(field.size() + 1));
    }
    return -1;
}

std::string bytesOf(const std::vector<float>& samples) {
    return {reinterpret_cast<const char*>(samples.data()), samples.size() * sizeof(float)};
}

}  // namespace

TEST(AudioSampleSourceTests, AConvertedFloatWAVIsReadInPlaceWithTheDecodersSamples) {
    TempState state;
    struct Case {
        std::string name;
        std::vector<std::string> command;  // writes {file}
        bool inPlace;
    };
    const auto file = [&](const std::string& name) { return (state.tmp() / name).string(); };
    const std::vector<Case> cases = {
        // The file road's own conversion: WAVE_FORMAT_EXTENSIBLE, float.
        {"ffmpeg.wav",
         {"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-f", "lavfi", "-i",
          "sine=frequency=440:sample_rate=44100:duration=2.5", "-ar", "16000", "-ac", "1", "-f", "wav", "-acodec",
          "pcm_f32le", "-y", file("ffmpeg.wav")},
         true},
        {"sox-float.wav",
         {"sox", "-n", "-r", "16000", "-c", "1", "-e", "floating-point", "-b", "32", file("sox-float.wav"), "synth", "1.3",
          "sine", "300"},
         true},
        {"sox-16bit.wav", {"sox", "-n", "-r", "16000", "-c", "1", "-b", "16", file("sox-16bit.wav"), "synth", "1", "sine", "300"}, false},
        {"sox-22k.wav",
         {"sox", "-n", "-r", "22050", "-c", "1", "-e", "floating-point", "-b", "32", file("sox-22k.wav"), "synth", "1",
          "sine", "300"},
         false},
        {"sox-stereo.wav",
         {"sox", "-n", "-r", "16000", "-c", "2", "-e", "floating-point", "-b", "32", file("sox-stereo.wav"), "synth", "1",
          "sine", "300"},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(runTool(c.command).status, 0);
        const std::filesystem::path input = file(c.name);
        auto [source, loadDuration] = AudioSourceFactory().makeDiskBackedSource(input, 16000);
        EXPECT_EQ(source.ownsFile, !c.inPlace);
        EXPECT_EQ(source.fileURL == input, c.inPlace);
        EXPECT_EQ(leftovers(state.root()).size(), c.inPlace ? 0u : 1u);
        std::vector<float> read(std::size_t(source.sampleCount()));
        source.copySamples(read.data(), 0, source.sampleCount());
        // The same samples, to the bit, as decoding the whole file, which
        // the converting road wrote before (a conversion at the same rate
        // passes the samples through).
        if (c.inPlace) {
            EXPECT_EQ(bytesOf(read), bytesOf(AudioConverter().resampleAudioFile(input)));
        }
        source.cleanup();
        EXPECT_TRUE(std::filesystem::exists(input));
        EXPECT_TRUE(leftovers(state.root()).empty());
    }
}

TEST(AudioSampleSourceTests, AnHourOfConvertedAudioIsReadWithoutResidentPages) {
    TempState state;
    const auto hour = state.tmp() / "hour.wav";
    ASSERT_EQ(runTool({"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-f", "lavfi", "-i",
                       "sine=frequency=440:sample_rate=16000:duration=3600", "-ac", "1", "-f", "wav", "-acodec",
                       "pcm_f32le", "-y", hour.string()})
                  .status,
              0);
    auto [source, loadDuration] = AudioSourceFactory().makeDiskBackedSource(hour, 16000);
    ASSERT_EQ(source.sampleCount(), std::int64_t(3600) * 16000);
    EXPECT_FALSE(source.ownsFile);  // read in place

    // Windows of 15 s with 2 s of overlap, front to back, as the chunk
    // processor reads them, into one reused buffer.
    constexpr std::int64_t windowSamples = 15 * 16000;
    constexpr std::int64_t stepSamples = 13 * 16000;
    std::vector<float> buffer(windowSamples);
    const std::int64_t fileBefore = statusKilobytes("RssFile");
    const std::int64_t totalBefore = statusKilobytes("VmRSS");
    std::int64_t mostMapped = 0, mostFileGrowth = 0, mostTotalGrowth = 0;
    double checksum = 0;
    for (std::int64_t offset = 0; offset < source.sampleCount(); offset += stepSamples) {
        source.copySamples(buffer.data(), offset, windowSamples);
        checksum += buffer[std::size_t(offset % windowSamples)];
        if ((offset / stepSamples) % 16 == 0) {
            mostMapped = std::max(mostMapped, residentKilobytesMappedFrom(hour));
            mostFileGrowth = std::max(mostFileGrowth, statusKilobytes("RssFile") - fileBefore);
            mostTotalGrowth = std::max(mostTotalGrowth, statusKilobytes("VmRSS") - totalBefore);
        }
    }
    EXPECT_TRUE(std::isfinite(checksum));
    // The hour is 225 MiB of samples; the reader keeps none of it resident
    // (a bound of 16 pages), and the process grows by far less than the file.
    EXPECT_LE(mostMapped, 16 * 4);
    EXPECT_LT(mostFileGrowth, 16 * 1024);
    EXPECT_LT(mostTotalGrowth, 32 * 1024);
    source.cleanup();
}
