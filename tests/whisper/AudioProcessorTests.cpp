#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <cstring>
#include <fstream>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/JSONEncoder.hpp"
#include "platform/audio/AudioFile.hpp"
#include "platform/audio/AudioFileError.hpp"
#include "platform/audio/PcmConverter.hpp"
#include "tests/support/MediaTool.hpp"
#include "tests/support/TempState.hpp"
#include "tests/support/WavWriter.hpp"
#include "tests/whisper/LyreboxLogCapture.hpp"
#include "whisper/AudioProcessor.hpp"
#include "whisper/RecordDecodingError.hpp"
#include "whisper/WhisperError.hpp"

namespace lyrebox {
namespace {

using platform::AudioFormat;
using platform::PcmBuffer;
using quorvexcore::Logging;
using testing::LyreboxLogCapture;
using tolvane::testing::makeMedia;
using tolvane::testing::TempState;
using tolvane::testing::WavSampleFormat;
using tolvane::testing::writeWav;
using SpecificChannel = AudioInputConfig::SpecificChannel;
using SumChannels = AudioInputConfig::SumChannels;

// A deterministic pseudo-random signal in [-0.9, 0.9].
std::vector<float> audioTestNoise(std::size_t count, std::uint32_t seed = 1) {
    std::vector<float> samples(count);
    std::uint32_t state = seed;
    for (auto& sample : samples) {
        state = state * 1664525u + 1013904223u;
        sample = (float(state >> 8) / float(1u << 24) * 2.0f - 1.0f) * 0.9f;
    }
    return samples;
}

// A non-interleaved float32 buffer with one vector per channel.
PcmBuffer audioTestBuffer(const std::vector<std::vector<float>>& channels, double rate) {
    auto buffer = PcmBuffer::make(*AudioFormat::standard(rate, std::uint32_t(channels.size())),
                                  std::uint32_t(channels[0].size()));
    for (std::uint32_t c = 0; c < channels.size(); ++c) {
        std::copy(channels[c].begin(), channels[c].end(), buffer->floatChannelData(c));
    }
    buffer->setFrameLength(std::uint32_t(channels[0].size()));
    return std::move(*buffer);
}

std::vector<float> audioTestChannel(const PcmBuffer& buffer, std::uint32_t channel = 0) {
    return {buffer.floatChannelData(channel), buffer.floatChannelData(channel) + buffer.frameLength()};
}

std::vector<float> audioTestSine(std::size_t count, double rate, double hz, float amplitude) {
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i) {
        samples[i] = amplitude * float(std::sin(2 * std::numbers::pi * hz * double(i) / rate));
    }
    return samples;
}

bool audioTestLogged(const std::vector<std::string>& messages, const std::string& prefix) {
    return std::any_of(messages.begin(), messages.end(), [&](const std::string& m) { return m.starts_with(prefix); });
}

class AudioProcessorTests : public ::testing::Test {
protected:
    TempState state;
    AudioProcessor processor;

    std::filesystem::path path(const std::string& name) const { return state.tmp() / name; }
};

TEST_F(AudioProcessorTests, A16kMonoFloatFileIsReadDirectlyAndOtherFilesAreConverted) {
    const auto samples = audioTestNoise(40'000);
    writeWav(path("mono.wav"), samples, 16'000, 1, WavSampleFormat::float32);
    {
        LyreboxLogCapture log(Logging::LogLevel::debug);
        const PcmBuffer buffer = processor.loadAudio(path("mono.wav"), SumChannels{});
        EXPECT_EQ(audioTestChannel(buffer), samples);  // bit for bit
        EXPECT_FALSE(audioTestLogged(log.messages, "Resampling"));
        EXPECT_TRUE(audioTestLogged(log.messages,
                                    "Audio source details - Sample Rate: 16000.0 Hz, Channel Count: 1, Frame Length: "
                                    "40000, Duration: 2.5s"));
    }
    // The same samples on both channels of a 16 kHz stereo file: mixed (the
    // peak is kept) and passed through the 16 kHz converter.
    std::vector<float> stereo;
    for (const float sample : samples) stereo.insert(stereo.end(), {sample, sample});
    writeWav(path("stereo.wav"), stereo, 16'000, 2, WavSampleFormat::float32);
    LyreboxLogCapture log(Logging::LogLevel::debug);
    const PcmBuffer buffer = processor.loadAudio(path("stereo.wav"), SumChannels{});
    EXPECT_TRUE(audioTestLogged(log.messages, "Resampling 2.50 seconds of audio"));
    EXPECT_TRUE(audioTestLogged(log.messages, "Resampling 0.00s - 2.50s"));
    EXPECT_EQ(buffer.format(), *AudioFormat::standard(16'000, 1));
    ASSERT_EQ(buffer.frameLength(), 40'000u);
    const auto mixed = audioTestChannel(buffer);
    for (std::size_t i = 0; i < mixed.size(); i += 997) EXPECT_NEAR(mixed[i], samples[i], 1e-3) << i;
}

TEST_F(AudioProcessorTests, A10Second44kStereoFileGivesExactly160000Samples) {
    makeMedia({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=10", "-f", "lavfi", "-i",
               "sine=frequency=660:sample_rate=44100:duration=10", "-filter_complex", "[0:a][1:a]amerge=inputs=2",
               "-c:a", "pcm_s16le", path("stereo44.wav").string()});
    const auto samples = processor.loadAudioAsFloatArray(path("stereo44.wav"), SumChannels{});
    EXPECT_EQ(samples.size(), 160'000u);
    // In blocks of 1 s, each converted on its own and rounded: still 160,000.
    const auto file = openAudioFile(path("stereo44.wav"));
    const PcmBuffer blocks = processor.loadAudio(*file, SumChannels{}, 0.0, std::nullopt, 44'100);
    EXPECT_EQ(blocks.frameLength(), 160'000u);
    const auto rms = [](const float* x, std::size_t n) {
        double sum = 0;
        for (std::size_t i = 0; i < n; ++i) sum += double(x[i]) * x[i];
        return std::sqrt(sum / double(n));
    };
    EXPECT_GT(rms(blocks.floatChannelData(0) + 150'000, 10'000), 0.03);  // the end is audio, not padding
}

TEST_F(AudioProcessorTests, A1000FrameBlockAt44kGetsCapacity363AndTheRoundingLine) {
    const PcmBuffer block = audioTestBuffer({audioTestSine(1000, 44'100, 440, 0.5f)}, 44'100);
    const auto converter = platform::PcmConverter::make(block.format(), *AudioFormat::standard(16'000, 1));
    ASSERT_TRUE(converter);
    LyreboxLogCapture log(Logging::LogLevel::debug);
    const PcmBuffer converted = processor.resampleBuffer(block, *converter);
    EXPECT_EQ(converted.frameCapacity(), 363u);
    EXPECT_LE(converted.frameLength(), 363u);
    EXPECT_GE(converted.frameLength(), 360u);
    ASSERT_EQ(log.messages.size(), 1u);
    EXPECT_TRUE(log.messages[0].starts_with("Rounding buffer frame capacity from 362.81")) << log.messages[0];
    EXPECT_TRUE(log.messages[0].ends_with(" to 363.0 to better fit new sample rate")) << log.messages[0];
}

TEST_F(AudioProcessorTests, ChannelModesPickOrMixChannels) {
    const auto left = audioTestSine(4000, 16'000, 300, 0.5f);
    const auto right = audioTestSine(4000, 16'000, 170, 0.25f);
    const PcmBuffer stereo = audioTestBuffer({left, right}, 16'000);
    const auto peak = [](const std::vector<float>& x) {
        float best = 0;
        for (const float v : x) best = std::max(best, std::fabs(v));
        return best;
    };

    const auto mixed = audioTestChannel(*processor.convertToMono(stereo, SumChannels{}));
    EXPECT_NEAR(peak(mixed), 0.5f, 1e-6);
    EXPECT_NE(mixed, left);
    EXPECT_EQ(audioTestChannel(*processor.convertToMono(stereo, SumChannels{std::vector<std::int64_t>{}})), mixed);

    {
        LyreboxLogCapture log(Logging::LogLevel::debug);
        EXPECT_EQ(audioTestChannel(*processor.convertToMono(stereo, SumChannels{std::vector<std::int64_t>{5, 7}})),
                  left);
        EXPECT_EQ(log.messages,
                  std::vector<std::string>{"No valid channel indices provided, defaulting to first channel"});
    }
    // Only channel 1 is valid; listed twice it is added twice and rescaled to its own peak.
    const auto onlyRight =
        audioTestChannel(*processor.convertToMono(stereo, SumChannels{std::vector<std::int64_t>{1, 9, 1}}));
    for (std::size_t i = 0; i < right.size(); i += 101) EXPECT_NEAR(onlyRight[i], right[i], 1e-6);

    EXPECT_EQ(audioTestChannel(*processor.convertToMono(stereo, SpecificChannel{1})), right);
    EXPECT_EQ(audioTestChannel(*processor.convertToMono(stereo, SpecificChannel{3})), left);
    EXPECT_EQ(audioTestChannel(*processor.convertToMono(stereo, SpecificChannel{-1})), left);
    const PcmBuffer mono = audioTestBuffer({right}, 16'000);
    const auto unchanged = processor.convertToMono(mono, SpecificChannel{3});
    EXPECT_EQ(unchanged->format(), mono.format());
    EXPECT_EQ(audioTestChannel(*unchanged), right);

    const PcmBuffer silent = audioTestBuffer({std::vector<float>(500, 0.0f), std::vector<float>(500, 0.0f)}, 16'000);
    EXPECT_EQ(audioTestChannel(*processor.convertToMono(silent, SumChannels{})), std::vector<float>(500, 0.0f));
}

TEST_F(AudioProcessorTests, A25MinuteFileLoadsInThreeStepsWithNothingRepeatedOrMissing) {
    // Every sample encodes its own index, so a shifted or repeated border shows.
    constexpr std::size_t count = 25 * 60 * 16'000;
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i) samples[i] = float(std::int64_t(i % 65'536) - 32'768) / 32'768.0f;
    writeWav(path("long.wav"), samples, 16'000, 1, WavSampleFormat::pcm16);
    LyreboxLogCapture log(Logging::LogLevel::debug);
    const auto loaded = processor.loadAudioAsFloatArray(path("long.wav"), SumChannels{});
    ASSERT_EQ(loaded.size(), count);
    // The file's samples, read in one go.
    const auto file = platform::AudioFile::openForReading(path("long.wav"));
    auto whole = PcmBuffer::make(file->processingFormat(), std::uint32_t(count));
    file->read(*whole);
    ASSERT_EQ(whole->frameLength(), count);
    const auto mismatch = std::mismatch(loaded.begin(), loaded.end(), whole->floatChannelData(0));
    EXPECT_EQ(mismatch.first, loaded.end()) << "first difference at " << (mismatch.first - loaded.begin());
    EXPECT_NEAR(loaded[9'600'000], samples[9'600'000], 1e-4);  // the step border holds its own sample
    std::vector<std::string> steps;
    for (const auto& message : log.messages) {
        if (message.starts_with("Audio buffer details")) steps.push_back(message);
    }
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_NE(steps[0].find("Frame Length: 9600000, Duration: 600.0s"), std::string::npos) << steps[0];
    EXPECT_NE(steps[1].find("Frame Length: 9600000, Duration: 600.0s"), std::string::npos) << steps[1];
    EXPECT_NE(steps[2].find("Frame Length: 4800000, Duration: 300.0s"), std::string::npos) << steps[2];
}

TEST_F(AudioProcessorTests, FloatArrayRangesAreClampedOrEmpty) {
    const auto samples = audioTestNoise(32'000);
    writeWav(path("two.wav"), samples, 16'000, 1, WavSampleFormat::float32);
    writeWav(path("empty.wav"), std::vector<float>{}, 16'000, 1, WavSampleFormat::float32);
    EXPECT_TRUE(processor.loadAudioAsFloatArray(path("empty.wav"), SumChannels{}).empty());
    EXPECT_TRUE(processor.loadAudioAsFloatArray(path("two.wav"), SumChannels{}, 2.0).empty());
    EXPECT_TRUE(processor.loadAudioAsFloatArray(path("two.wav"), SumChannels{}, 5.0, 9.0).empty());
    EXPECT_TRUE(processor.loadAudioAsFloatArray(path("two.wav"), SumChannels{}, 1.5, 1.0).empty());
    EXPECT_EQ(processor.loadAudioAsFloatArray(path("two.wav"), SumChannels{}, 0.5, 100.0),
              std::vector<float>(samples.begin() + 8000, samples.end()));
    EXPECT_EQ(processor.loadAudioAsFloatArray(path("two.wav"), SumChannels{}, 0.25, 0.5),
              std::vector<float>(samples.begin() + 4000, samples.begin() + 8000));
}

TEST_F(AudioProcessorTests, InvalidTimeRangesFailInsteadOfReading) {
    writeWav(path("two.wav"), audioTestNoise(32'000), 16'000, 1, WavSampleFormat::float32);
    makeMedia({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=2", "-ac", "2",
               path("two44.wav").string()});
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        std::optional<double> start;
        std::optional<double> end;
    };
    const std::vector<Case> cases = {{-1.0, {}}, {nan, {}}, {1.5, 1.0}, {3.0, {}}, {0.0, nan}, {0.0, -2.0},
                                     {inf, {}},  {1e300, {}}};
    for (const char* name : {"two.wav", "two44.wav"}) {
        const auto file = openAudioFile(path(name));
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(name) + " start " + std::to_string(c.start.value_or(-99)) + " end " +
                         std::to_string(c.end.value_or(-99)));
            try {
                (void)processor.loadAudio(*file, SumChannels{}, c.start, c.end);
                ADD_FAILURE() << "loaded";
            } catch (const WhisperError& error) {
                EXPECT_EQ(error, WhisperError::loadAudioFailed("Invalid audio time range"));
            }
        }
    }
}

TEST_F(AudioProcessorTests, ParallelLoadsKeepPathOrderAndPerFileErrors) {
    const auto first = audioTestNoise(16'000, 1);
    const auto third = audioTestNoise(8'000, 3);
    writeWav(path("a.wav"), first, 16'000, 1, WavSampleFormat::float32);
    writeWav(path("c.wav"), third, 16'000, 1, WavSampleFormat::float32);
    std::ofstream(path("garbage.wav")) << "not audio at all";
    const std::vector<std::filesystem::path> paths = {path("a.wav"), path("missing.wav"), path("c.wav"),
                                                      path("garbage.wav")};
    const auto results = processor.loadAudio(paths, SumChannels{});
    ASSERT_EQ(results.size(), 4u);
    EXPECT_EQ(std::get<std::vector<float>>(results[0]), first);
    EXPECT_EQ(std::get<std::vector<float>>(results[2]), third);
    try {
        std::rethrow_exception(std::get<std::exception_ptr>(results[1]));
    } catch (const WhisperError& error) {
        EXPECT_EQ(error, WhisperError::loadAudioFailed("Resource path does not exist " + path("missing.wav").string()));
    }
    EXPECT_THROW(std::rethrow_exception(std::get<std::exception_ptr>(results[3])), platform::AudioFileError);
    EXPECT_TRUE(processor.loadAudio(std::vector<std::filesystem::path>{}, SumChannels{}).empty());
}

TEST_F(AudioProcessorTests, PadOrTrimGivesExactlyOneWindow) {
    const auto value = [](const std::shared_ptr<AudioProcessorOutputType>& output) {
        const MultiArray array = multiArrayOf(*output);
        EXPECT_EQ(array->shape(), std::vector<std::int64_t>{480'000});
        EXPECT_EQ(array->dataType(), platform::MLMultiArrayDataType::float32);
        const auto* data = static_cast<const float*>(array->dataPointer());
        return std::vector<float>(data, data + array->count());
    };
    const auto short100 = audioTestNoise(100);
    std::vector<float> expected(480'000, 0.0f);
    std::copy(short100.begin(), short100.end(), expected.begin());
    EXPECT_EQ(value(processor.padOrTrim(short100, 0, 480'000)), expected);

    const auto long500k = audioTestNoise(500'000);
    EXPECT_EQ(value(processor.padOrTrim(long500k, 0, 480'000)),
              std::vector<float>(long500k.begin(), long500k.begin() + 480'000));
    const MultiArray shifted = processor.padOrTrimAudio(long500k, 30'000, 480'000, true);
    EXPECT_EQ(shifted->value(0), long500k[30'000]);
    EXPECT_EQ(shifted->value(469'999), long500k[499'999]);
    EXPECT_EQ(shifted->value(470'000), 0.0);

    // A length no array can have fails the call instead of the process.
    EXPECT_EQ(processor.padOrTrimAudio(short100, 0, std::numeric_limits<std::int64_t>::max()), nullptr);
    EXPECT_EQ(processor.padOrTrimAudio(short100, 0, -1), nullptr);

    LyreboxLogCapture log(Logging::LogLevel::error);
    EXPECT_EQ(processor.padOrTrim(short100, 100, 480'000), nullptr);
    EXPECT_EQ(processor.padOrTrim(short100, -1, 480'000), nullptr);
    EXPECT_EQ(processor.padOrTrim(std::vector<float>{}, 0, 480'000), nullptr);
    EXPECT_EQ(log.messages, std::vector<std::string>(3, "startIndex is outside the buffer size"));
}

TEST_F(AudioProcessorTests, ConvertBufferToArrayCopiesAndZeroesTheFirstChannel) {
    const auto left = audioTestNoise(3000, 5);
    const auto right = audioTestNoise(3000, 6);
    PcmBuffer buffer = audioTestBuffer({left, right}, 16'000);
    EXPECT_EQ(processor.convertBufferToArray(buffer, 1024), left);
    EXPECT_EQ(audioTestChannel(buffer, 0), std::vector<float>(3000, 0.0f));
    EXPECT_EQ(audioTestChannel(buffer, 1), right);
}

TEST_F(AudioProcessorTests, ChannelModeJSONRoundTripsAndRejectsAmbiguousObjects) {
    const std::vector<std::pair<ChannelMode, std::string>> table = {
        {SpecificChannel{2}, R"({"specificChannel":{"_0":2}})"},
        {SumChannels{std::vector<std::int64_t>{0, 1}}, R"({"sumChannels":{"_0":[0,1]}})"},
        {SumChannels{}, R"({"sumChannels":{}})"},
    };
    const tolvane::JSONEncoder encoder({.pretty = false, .sortedKeys = true});
    for (const auto& [mode, text] : table) {
        SCOPED_TRACE(text);
        EXPECT_EQ(encoder.encode(toJSON(mode)), text);
        EXPECT_EQ(channelModeFromJSON(nlohmann::json::parse(text)), mode);
    }
    EXPECT_EQ(channelModeFromJSON(nlohmann::json::parse(R"({"sumChannels":{"_0":null},"other":1})")),
              ChannelMode{SumChannels{}});

    using Case = RecordDecodingError::Case;
    const std::string keys = "Invalid number of keys found, expected one.";
    struct Failure {
        std::string text;
        Case errorCase;
        std::string description;
    };
    const std::vector<Failure> failures = {
        {R"({})", Case::typeMismatch, keys},
        {R"({"other":{}})", Case::typeMismatch, keys},
        {R"({"specificChannel":{"_0":1},"sumChannels":{}})", Case::typeMismatch, keys},
        {R"({"specificChannel":{}})", Case::keyNotFound, "\"_0\" is missing"},
        {R"({"specificChannel":{"_0":"one"}})", Case::typeMismatch, "\"_0\" is not an integer"},
    };
    for (const auto& failure : failures) {
        SCOPED_TRACE(failure.text);
        try {
            (void)channelModeFromJSON(nlohmann::json::parse(failure.text));
            ADD_FAILURE() << "decoded";
        } catch (const RecordDecodingError& error) {
            EXPECT_EQ(error.errorCase(), failure.errorCase);
            EXPECT_EQ(error.description(), failure.description);
        }
    }
}

TEST_F(AudioProcessorTests, AsyncLoadMixesTheWholeFileAndWaveformViewsAreRawBytes) {
    std::vector<float> stereo;
    for (const float sample : audioTestSine(16'000, 16'000, 200, 0.5f)) stereo.insert(stereo.end(), {sample, 0.0f});
    writeWav(path("stereo.wav"), stereo, 16'000, 2, WavSampleFormat::float32);
    const PcmBuffer buffer = processor.loadAudioAsync(path("stereo.wav"));
    EXPECT_EQ(buffer.frameLength(), 16'000u);
    EXPECT_THROW((void)processor.loadAudioAsync(path("missing.wav")), WhisperError);

    const std::vector<float> samples = {1.0f, -2.0f, 0.5f, 0.25f};
    const auto image = processor.createWaveformImage(samples, 2.9, 2.0);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size(), 16u);
    EXPECT_EQ(std::memcmp(image->data(), samples.data(), 16), 0);
    EXPECT_FALSE(processor.createWaveformImage(samples, 3.0, 2.0));
    EXPECT_FALSE(processor.createWaveformImage(samples, 0.0, 2.0));
}

}  // namespace
}  // namespace lyrebox
