#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>

#include "platform/audio/AudioFile.hpp"
#include "platform/audio/AudioFileWriter.hpp"
#include "platform/audio/SampleBuffer.hpp"
#include "platform/log/LogSinks.hpp"
#include "speech/audio/AudioConverter.hpp"
#include "tests/platform/audio/ToolRunner.hpp"
#include "tests/support/TempState.hpp"

using namespace sonarith;
using tolvane::testing::runTool;
using tolvane::testing::TempState;

namespace {

void expectConverterError(const std::function<void()>& body, AudioConverterError::Case expected,
                          const std::string& description) {
    try {
        body();
        ADD_FAILURE() << "no error";
    } catch (const AudioConverterError& e) {
        EXPECT_EQ(e.errorCase(), expected);
        EXPECT_EQ(e.description(), description);
    }
}

}  // namespace

TEST(AudioConverterTests, ConvertsFilesMadeByAudioTools) {
    TempState state;
    const auto mono16k = state.tmp() / "mono16k.wav";
    const auto stereo44k = state.tmp() / "stereo44k.wav";
    const auto speech = state.tmp() / "speech.wav";
    const auto surround = state.tmp() / "surround.wav";
    ASSERT_EQ(runTool({"sox", "-n", "-r", "16000", "-c", "1", "-b", "32", "-e", "floating-point", mono16k.string(),
                       "synth", "1", "sine", "440", "vol", "0.5"}).status, 0);
    ASSERT_EQ(runTool({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", stereo44k.string(), "synth", "2", "sine",
                       "300", "sine", "500"}).status, 0);
    ASSERT_EQ(runTool({"espeak-ng", "-w", speech.string(), "testing the audio front end"}).status, 0);
    ASSERT_EQ(runTool({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=1",
                       "-af", "pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0", surround.string()}).status, 0);

    AudioConverter converter;
    // 16 kHz mono float passes through unchanged.
    const auto mono = converter.resampleAudioFile(mono16k);
    ASSERT_EQ(mono.size(), 16000u);
    auto raw = platform::AudioFile::openForReading(mono16k);
    auto stored = *platform::PcmBuffer::make(raw->processingFormat(), 16000);
    raw->read(stored);
    ASSERT_EQ(stored.frameLength(), 16000u);
    EXPECT_EQ(mono, std::vector<float>(stored.floatChannelData(0), stored.floatChannelData(0) + 16000));
    // 44.1 kHz stereo becomes 2 s of 16 kHz mono.
    EXPECT_NEAR(double(converter.resampleAudioFile(stereo44k).size()), 32000.0, 1.0);
    // espeak-ng speaks at 22,050 Hz.
    const auto spoken = converter.resampleAudioFile(speech);
    auto file = platform::AudioFile::openForReading(speech);
    EXPECT_NEAR(double(spoken.size()), double(file->length()) * 16000.0 / file->processingFormat().sampleRate, 1.0);
    // Six channels are averaged and interpolated: exactly 16,000 samples per second.
    EXPECT_EQ(converter.resampleAudioFile(surround).size(), 16000u);
}

TEST(AudioConverterTests, EmptyAndUnopenableFiles) {
    TempState state;
    const auto empty = state.tmp() / "empty.wav";
    platform::AudioFileWriter::create(empty, {platform::AudioFileType::wav, 44100, 2})->close();
    EXPECT_TRUE(AudioConverter().resampleAudioFile(empty).empty());

    const auto garbage = state.tmp() / "garbage.m4a";
    std::ofstream(garbage) << "this is not audio";
    EXPECT_THROW((void)AudioConverter().resampleAudioFile(garbage), platform::AudioFileError);
    EXPECT_THROW((void)AudioConverter().resampleAudioFile(state.tmp() / "missing.wav"), platform::AudioFileError);
}

TEST(AudioConverterTests, SixChannelBufferTakesTheAveragingPath) {
    TempState state;
    platform::ScopedLogCapture log;
    auto format = *platform::AudioFormat::standard(48000, 6);
    auto buffer = *platform::PcmBuffer::make(format, 48000);
    for (std::uint32_t c = 0; c < 6; ++c)
        for (std::uint32_t i = 0; i < 48000; ++i) buffer.floatChannelData(c)[i] = float(c) * 0.01f + float(i % 7) * 0.1f;
    buffer.setFrameLength(48000);
    AudioConverter converter(16000.0, true);
    const auto out = converter.resampleBuffer(buffer);
    ASSERT_EQ(out.size(), 16000u);
    for (std::size_t i : {std::size_t(0), std::size_t(1), std::size_t(15999)}) {
        float sum = 0;
        for (std::uint32_t c = 0; c < 6; ++c) sum += buffer.floatChannelData(c)[3 * i];
        EXPECT_FLOAT_EQ(out[i], sum * (1.0f / 6.0f));  // position 3 i falls on a sample
    }
    ASSERT_EQ(log.records().size(), 1u);
    // Equal rates average without resampling and log nothing.
    AudioConverter same(48000.0, true);
    EXPECT_EQ(same.resampleBuffer(buffer).size(), 48000u);
    EXPECT_EQ(log.records().size(), 1u);
}

TEST(AudioConverterTests, DebugLinesDescribeEachConversion) {
    TempState state;
    state.setEnv("TOLVANE_LOG_PRIVATE", "1");
    platform::ScopedLogCapture log;
    AudioConverter converter(16000.0, true);
    const std::vector<float> samples(48000, 0.25f);
    const auto out = converter.resample(samples, 48000);
    EXPECT_NEAR(double(out.size()), 16000.0, 1.0);
    auto six = *platform::PcmBuffer::make(*platform::AudioFormat::standard(48000, 6), 480);
    six.setFrameLength(480);
    (void)converter.resampleBuffer(six);
    const auto messages = log.messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].rfind("Audio conversion: 48000 samples \u2192 " + std::to_string(out.size()) + " samples, ratio: 0.333", 0), 0u)
        << messages[0];
    EXPECT_EQ(messages[1], "Manual resampling: 6 channels \u2192 mono, 48000.0Hz \u2192 16000.0Hz");
    EXPECT_EQ(log.records()[0].category, "AudioConverter");
}

TEST(AudioConverterTests, ArraysAndBuffersAtTheTargetRate) {
    AudioConverter converter;
    const std::vector<float> samples = {0.1f, -0.2f, 0.3f};
    EXPECT_TRUE(converter.resample(std::vector<float>{}, 8000).empty());
    EXPECT_EQ(converter.resample(samples, 16000), samples);
    auto buffer = *platform::PcmBuffer::make(converter.targetFormat(), 8);
    std::copy(samples.begin(), samples.end(), buffer.floatChannelData(0));
    buffer.setFrameLength(3);
    EXPECT_EQ(converter.resampleBuffer(buffer), samples);
    // Stereo 16 kHz goes through the converter: the channels are mixed.
    auto stereo = *platform::PcmBuffer::make(*platform::AudioFormat::standard(16000, 2), 2);
    stereo.floatChannelData(0)[0] = 0.5f;
    stereo.floatChannelData(1)[0] = 0.25f;
    stereo.setFrameLength(1);
    EXPECT_EQ(converter.resampleBuffer(stereo), std::vector<float>{0.375f});
    expectConverterError([&] { (void)converter.resample(samples, 0); },
                         AudioConverterError::Case::failedToCreateSourceFormat,
                         "Failed to create a source audio format description for CMSampleBuffer.");
}

TEST(AudioConverterTests, SampleBuffersAndTheirFailures) {
    AudioConverter converter;
    auto format = *platform::AudioFormat::make(platform::AudioCommonFormat::pcmFormatInt16, 16000, 1, false);
    auto pcm = *platform::PcmBuffer::make(format, 4);
    const std::int16_t values[] = {16384, -16384, 8192, 0};
    std::copy(values, values + 4, pcm.int16ChannelData(0));
    pcm.setFrameLength(4);
    const auto out = converter.resampleSampleBuffer(platform::SampleBuffer::fromPcmBuffer(pcm));
    EXPECT_EQ(out, (std::vector<float>{0.5f, -0.5f, 0.25f, 0.0f}));

    expectConverterError([&] { (void)converter.resampleSampleBuffer(platform::SampleBuffer(std::nullopt, 4, {})); },
                         AudioConverterError::Case::sampleBufferFormatMissing,
                         "Sample buffer is missing a valid audio format description.");
    // Fewer bytes than the sample count claims: the copy fails with its status.
    expectConverterError(
        [&] { (void)converter.extractAVAudioPCMBuffer(platform::SampleBuffer(format, 4, std::vector<std::uint8_t>(2))); },
        AudioConverterError::Case::sampleBufferCopyFailed,
        "Failed to copy samples from CMSampleBuffer (status: " + std::to_string(platform::SampleBuffer::statusInvalidRange) + ")");
    EXPECT_EQ(AudioConverterError::conversionFailed(std::nullopt).description(), "Audio conversion failed: Unknown error");
    EXPECT_EQ(AudioConverterError::failedToCreateConverter().description(), "Failed to create audio converter");
    EXPECT_EQ(AudioConverterError::failedToCreateBuffer().description(), "Failed to create conversion buffer");
}
