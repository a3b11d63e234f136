#include "whisper/VADAudioChunker.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "whisper/AudioProcessor.hpp"
#include "whisper/EnergyVAD.hpp"
#include "whisper/WhisperError.hpp"

namespace {

using lyrebox::AudioChunk;
using lyrebox::DecodingOptions;
using lyrebox::EnergyVAD;
using lyrebox::VADAudioChunker;
using lyrebox::VoiceActivityDetector;
using Ranges = std::vector<std::pair<std::int64_t, std::int64_t>>;

// A 440 Hz tone of amplitude 0.5 with exact silence (zeros) in the given
// half-open sample ranges.
std::vector<float> chunkerToneWithSilences(std::int64_t count, const Ranges& silences = {}) {
    std::vector<float> samples(static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; ++i) {
        samples[static_cast<std::size_t>(i)] = 0.5f * std::sin(2.0f * 3.14159265f * 440.0f * static_cast<float>(i) / 16000.0f);
    }
    for (const auto& [start, end] : silences) {
        std::fill(samples.begin() + start, samples.begin() + end, 0.0f);
    }
    return samples;
}

Ranges chunkRanges(const std::vector<AudioChunk>& chunks, const std::vector<float>& samples) {
    Ranges ranges;
    for (const AudioChunk& chunk : chunks) {
        const auto end = chunk.seekOffsetIndex + static_cast<std::int64_t>(chunk.audioSamples.size());
        EXPECT_TRUE(std::equal(chunk.audioSamples.begin(), chunk.audioSamples.end(),
                               samples.begin() + chunk.seekOffsetIndex));
        ranges.emplace_back(chunk.seekOffsetIndex, end);
    }
    return ranges;
}

// Counts how often the detector is asked.
class CountingVAD : public EnergyVAD {
public:
    CountingVAD() : EnergyVAD(16000, 1600, 0, 0.02f) {}
    std::vector<bool> voiceActivity(const std::vector<float>& samples) const override {
        ++calls;
        return EnergyVAD::voiceActivity(samples);
    }
    mutable int calls = 0;
};

TEST(VADChunking, CutsAtTheMiddleOfTheLongestSilenceInTheSecondHalf) {
    const std::vector<std::pair<std::vector<float>, Ranges>> cases = {
        {chunkerToneWithSilences(960000), {{0, 480000}, {480000, 960000}}},
        {chunkerToneWithSilences(960000, {{400000, 416000}}), {{0, 408000}, {408000, 888000}, {888000, 960000}}},
        // Two silences of ten frames each: the earlier one is used.
        {chunkerToneWithSilences(960000, {{320000, 336000}, {400000, 416000}}),
         {{0, 328000}, {328000, 808000}, {808000, 960000}}},
        // 30.5 s of voice: the half-second after the full-length cut is kept.
        {chunkerToneWithSilences(488000), {{0, 480000}, {480000, 488000}}},
        // ...but a silent remainder is not.
        {chunkerToneWithSilences(488000, {{480000, 488000}}), {{0, 480000}}},
    };
    for (const auto& [samples, expected] : cases) {
        VADAudioChunker chunker(16000);
        EXPECT_EQ(chunkRanges(chunker.chunkAll(samples, 480000, std::nullopt), samples), expected)
            << samples.size();
    }
}

TEST(VADChunking, ShortAudioIsOneChunkWithoutTheDetector) {
    const auto vad = std::make_shared<CountingVAD>();
    VADAudioChunker chunker(16000, vad);
    const auto samples = chunkerToneWithSilences(320000);
    const auto chunks = chunker.chunkAll(samples, 480000, std::nullopt);
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0].seekOffsetIndex, 0);
    EXPECT_EQ(chunks[0].audioSamples, samples);
    EXPECT_EQ(vad->calls, 0);
}

TEST(VADChunking, ClipTimestampsPastTheArrayReadNothingBeyondIt) {
    const auto samples = chunkerToneWithSilences(600000);
    DecodingOptions options;
    options.clipTimestamps = {10.0f, 90.0f, 120.0f};
    VADAudioChunker chunker(16000);
    EXPECT_EQ(chunkRanges(chunker.chunkAll(samples, 480000, options), samples),
              (Ranges{{160000, 600000}}));
}

TEST(EnergyDetector, FramesThresholdAndConstructors) {
    const EnergyVAD vad(16000, 1600, 0, 0.02f);
    std::vector<float> samples(3500, 0.5f);
    EXPECT_EQ(vad.voiceActivity(samples), (std::vector<bool>{true, true, true}));
    std::fill(samples.begin() + 3200, samples.end(), 0.0f);
    EXPECT_EQ(vad.voiceActivity(samples), (std::vector<bool>{true, true, false}));

    // A constant 0.02 has exactly that root mean square: silence.
    EXPECT_EQ(EnergyVAD(16000, 4, 0, 0.02f).voiceActivity(std::vector<float>(4, 0.02f)), std::vector<bool>{false});

    const EnergyVAD seconds(EnergyVAD::Seconds{.sampleRate = 16000, .frameLength = 0.1f, .frameOverlap = 0.0f,
                                               .energyThreshold = 0.02f});
    EXPECT_EQ(seconds.frameLengthSamples(), 1600);
    EXPECT_EQ(seconds.frameOverlapSamples(), 0);
    EXPECT_EQ(seconds.energyThreshold(), 0.02f);

    EXPECT_THROW(EnergyVAD(16000, 0, 0, 0.02f), lyrebox::WhisperError);

    // Frames past the array have energy 0.
    EXPECT_EQ(lyrebox::AudioProcessor::calculateVoiceActivityInChunks(std::vector<float>(10, 1.0f), 3, 8, 4, 0.02f),
              (std::vector<bool>{true, true, false}));
    const auto active = lyrebox::AudioProcessor::calculateNonSilentChunks(
        chunkerToneWithSilences(48000, {{16000, 32000}}));
    EXPECT_EQ(active, (std::vector<lyrebox::VoiceActivityRange>{{0, 16000}, {32000, 48000}}));
}

}  // namespace
