#include "core/capture/AudioChunker.hpp"

#include "platform/audio/AudioFormat.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <numeric>

namespace {

using tolvane::AudioChunker;

// Samples whose value is their index in the stream, so a chunk shows where it was cut.
std::vector<float> ramp(std::size_t count, float first = 0) {
    std::vector<float> samples(count);
    std::iota(samples.begin(), samples.end(), first);
    return samples;
}

TEST(AudioChunkerTest, FirstChunkLeavesWhenFiveSecondsAreBuffered) {
    AudioChunker chunker;
    EXPECT_FALSE(chunker.addSamples(ramp(79'999)));
    auto chunk = chunker.addSamples(std::vector<float>{79'999.0f});
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->samples, ramp(80'000));
    EXPECT_EQ(chunk->startMs, 0);
    EXPECT_EQ(chunk->endMs, 5000);
    EXPECT_EQ(chunk->durationMs(), 5000);
    // The last second stays as the start of the next chunk.
    EXPECT_EQ(chunker.bufferSampleCount(), 16'000u);
    EXPECT_EQ(chunker.currentPositionMs(), 4000);
}

TEST(AudioChunkerTest, BacklogLeavesOneChunkPerCall) {
    AudioChunker chunker;
    auto first = chunker.addSamples(ramp(200'000));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->startMs, 0);
    EXPECT_EQ(chunker.bufferSampleCount(), 136'000u);

    auto second = chunker.addSamples({});
    ASSERT_TRUE(second);
    EXPECT_EQ(second->startMs, 4000);
    EXPECT_EQ(second->endMs, 9000);
    EXPECT_EQ(second->samples, ramp(80'000, 64'000));
}

TEST(AudioChunkerTest, FlushReturnsTheRemainderAndAdvances) {
    AudioChunker chunker;
    ASSERT_TRUE(chunker.addSamples(ramp(80'000)));
    EXPECT_FALSE(chunker.addSamples(ramp(10'000, 80'000)));
    EXPECT_EQ(chunker.bufferSampleCount(), 26'000u);

    auto last = chunker.flush();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->samples, ramp(26'000, 64'000));
    EXPECT_EQ(last->startMs, 4000);
    EXPECT_EQ(last->endMs, 5625);
    EXPECT_EQ(chunker.bufferSampleCount(), 0u);
    EXPECT_EQ(chunker.currentPositionMs(), 5625);  // 90,000 samples

    chunker.reset();
    EXPECT_EQ(chunker.currentPositionMs(), 0);
}

TEST(AudioChunkerTest, FlushDropsLessThanHalfASecond) {
    AudioChunker chunker;
    chunker.addSamples(ramp(7'999));
    EXPECT_FALSE(chunker.flush());
    EXPECT_EQ(chunker.bufferSampleCount(), 0u);
    EXPECT_EQ(chunker.currentPositionMs(), 0);

    chunker.addSamples(ramp(8'000));
    auto chunk = chunker.flush();
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->startMs, 0);
    EXPECT_EQ(chunk->durationMs(), 500);
}

TEST(AudioChunkerTest, ResamplesByLinearInterpolation) {
    const std::vector<float> input = ramp(48'000);
    const std::vector<float> down = AudioChunker::resample(input, 48'000, 16'000);
    ASSERT_EQ(down.size(), 16'000u);
    for (std::size_t i = 0; i < down.size(); ++i) ASSERT_EQ(down[i], input[3 * i]) << i;

    EXPECT_EQ(AudioChunker::resample(std::vector<float>{0, 1, 2, 3}, 8'000, 16'000),
              (std::vector<float>{0, 0.5f, 1, 1.5f, 2, 2.5f, 3, 3}));
    EXPECT_EQ(AudioChunker::resample(std::vector<float>{0.25f, -1}, 16'000, 16'000), (std::vector<float>{0.25f, -1}));
    EXPECT_TRUE(AudioChunker::resample({}, 8'000, 16'000).empty());
    // Too few samples for one output sample.
    EXPECT_TRUE(AudioChunker::resample(std::vector<float>{1, 2}, 48'000, 16'000).empty());
}

TEST(AudioChunkerTest, DownmixesIntegerSamples) {
    const std::int16_t left[] = {32767, -32768};
    const std::int16_t right[] = {-32767, -32768};
    const std::int16_t* stereo[] = {left, right};
    const auto mixed = AudioChunker::downmixInt16Channels(stereo, 2, 2);
    ASSERT_EQ(mixed.size(), 2u);
    EXPECT_EQ(mixed[0], 0.0f);
    const std::int16_t* mono[] = {left};
    EXPECT_NEAR(AudioChunker::downmixInt16Channels(mono, 2, 1)[1], -1.00003f, 1e-5f);

    const std::int32_t wide[] = {1 << 30};
    const std::int32_t* wideMono[] = {wide};
    EXPECT_EQ(AudioChunker::downmixInt32Channels(wideMono, 1, 1), (std::vector<float>{0.5f}));
}

TEST(AudioChunkerTest, ExtractsPlatformBuffers) {
    // 44.1 kHz stereo float: left 0.5, right -0.25, mixed to 0.125.
    auto format = platform::AudioFormat::standard(44'100, 2);
    ASSERT_TRUE(format);
    std::vector<float> samples(4'410, 0.5f);
    samples.resize(8'820, -0.25f);
    auto buffer = platform::PcmBuffer::adopt(*format, std::move(samples));
    ASSERT_TRUE(buffer);

    auto atOwnRate = AudioChunker::extractSamples(*buffer);
    ASSERT_TRUE(atOwnRate);
    ASSERT_EQ(atOwnRate->size(), 4'410u);
    EXPECT_EQ(atOwnRate->front(), 0.125f);

    auto resampled = AudioChunker::extractAndResample(*buffer);
    ASSERT_TRUE(resampled);
    EXPECT_EQ(resampled->size(), 1'600u);

    // An interleaved 16-bit buffer is read channel by channel.
    auto interleaved = platform::AudioFormat::make(platform::AudioCommonFormat::pcmFormatInt16, 16'000, 2, true);
    auto pcm = platform::PcmBuffer::make(*interleaved, 2);
    ASSERT_TRUE(pcm);
    pcm->setFrameLength(2);
    std::int16_t* data = pcm->int16ChannelData(0);
    const std::int16_t frames[] = {32767, 0, 0, -32767};
    std::copy(std::begin(frames), std::end(frames), data);
    EXPECT_EQ(AudioChunker::extractAndResample(*pcm), (std::vector<float>{0.5f, -0.5f}));

    // No frames, or a sample type without a reader, give nothing.
    auto empty = platform::PcmBuffer::make(*format, 16);
    ASSERT_TRUE(empty);
    EXPECT_FALSE(AudioChunker::extractSamples(*empty));
    auto doubles = platform::AudioFormat::make(platform::AudioCommonFormat::pcmFormatFloat64, 16'000, 1, false);
    auto doubleBuffer = platform::PcmBuffer::make(*doubles, 4);
    doubleBuffer->setFrameLength(4);
    EXPECT_FALSE(AudioChunker::extractSamples(*doubleBuffer));
}

}  // namespace
