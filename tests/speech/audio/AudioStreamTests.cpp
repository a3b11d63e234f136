#include <gtest/gtest.h>

#include <atomic>
#include <numeric>

#include "base/BackgroundTasks.hpp"
#include "platform/audio/AudioFormat.hpp"
#include "speech/audio/AudioStream.hpp"
#include "tests/support/TempState.hpp"
#include "tests/support/WaitUntil.hpp"

using namespace sonarith;
using Strategy = AudioStreamChunkingStrategy;
using Startup = AudioStreamStartupStrategy;

namespace {

std::vector<float> constant(std::size_t n, float value) { return std::vector<float>(n, value); }

std::vector<float> streamRamp(std::size_t n, float start = 0) {
    std::vector<float> v(n);
    std::iota(v.begin(), v.end(), start);
    return v;
}

}  // namespace

TEST(AudioStreamTests, DerivedSizesAndConstructionErrors) {
    AudioStream stream(1.0, std::nullopt, 0, Strategy::useFixedSkip, Startup::waitForFullChunk);
    EXPECT_EQ(stream.chunkSize(), 16000);
    EXPECT_EQ(stream.skipSize(), 16000);
    EXPECT_EQ(stream.capacity(), 32000);
    EXPECT_EQ(stream.chunkOverlap(), 0.0);
    EXPECT_EQ(stream.overlapSize(), 0);

    struct Case {
        double duration;
        std::optional<double> skip;
        std::optional<double> capacity;
        AudioStreamError::Case expected;
    };
    const std::vector<Case> cases = {
        {0.00001, std::nullopt, std::nullopt, AudioStreamError::Case::invalidChunkDuration},
        {1.0, 1.5, std::nullopt, AudioStreamError::Case::invalidChunkSkip},
        {1.0, 0.00001, std::nullopt, AudioStreamError::Case::invalidChunkSkip},
        {1.0, 0.5, 0.9, AudioStreamError::Case::bufferTooSmall},
    };
    for (const auto& c : cases) {
        try {
            AudioStream bad(c.duration, c.skip, 0, Strategy::useFixedSkip, Startup::startSilent, 16000, c.capacity);
            ADD_FAILURE() << c.duration;
        } catch (const AudioStreamError& e) {
            EXPECT_EQ(e.errorCase(), c.expected);
        }
    }
}

TEST(AudioStreamTests, StartupStrategies) {
    // Silent start: half a chunk of zeros already counts as written.
    AudioStream silent(1.0, 0.5, 10.0, Strategy::useFixedSkip, Startup::startSilent);
    silent.write(constant(7999, 1.0f));
    EXPECT_FALSE(silent.hasNewChunk());
    silent.write(constant(1, 1.0f));
    auto chunk = silent.readChunkIfAvailable();
    ASSERT_TRUE(chunk);
    ASSERT_EQ(chunk->chunk.size(), 16000u);
    EXPECT_EQ(chunk->chunk[7999], 0.0f);
    EXPECT_EQ(chunk->chunk[8000], 1.0f);
    EXPECT_DOUBLE_EQ(chunk->chunkStartTime, 9.5);
    EXPECT_FALSE(silent.readChunkIfAvailable());

    // Ramp-up: chunks of one, then two skips, each from the stream start, then full chunks.
    AudioStream ramping(1.0, 0.5, 0, Strategy::useFixedSkip, Startup::rampUpChunkSize);
    ramping.write(streamRamp(8000));
    auto first = ramping.readChunkIfAvailable();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->chunk.size(), 8000u);
    EXPECT_EQ(first->chunkStartTime, 0.0);
    EXPECT_FALSE(ramping.readChunkIfAvailable());
    ramping.write(streamRamp(8000, 8000));
    auto second = ramping.readChunkIfAvailable();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->chunk.size(), 16000u);
    EXPECT_EQ(second->chunk.front(), 0.0f);
    EXPECT_EQ(second->chunkStartTime, 0.0);
    // Full size reached: the next chunk comes one skip later.
    ramping.write(streamRamp(8000, 16000));
    auto third = ramping.readChunkIfAvailable();
    ASSERT_TRUE(third);
    EXPECT_EQ(third->chunk.front(), 8000.0f);
    EXPECT_DOUBLE_EQ(third->chunkStartTime, 0.5);

    AudioStream waiting(1.0, 0.5, 2.0, Strategy::useFixedSkip, Startup::waitForFullChunk);
    waiting.write(streamRamp(15999));
    EXPECT_FALSE(waiting.hasNewChunk());
    waiting.write(streamRamp(1));
    auto full = waiting.readChunkIfAvailable();
    ASSERT_TRUE(full);
    EXPECT_EQ(full->chunkStartTime, 2.0);
}

TEST(AudioStreamTests, TimestampsFillGapsAndResolveOverlaps) {
    AudioStream stream(1.0, 1.0, 0, Strategy::useFixedSkip, Startup::waitForFullChunk, 16000, 4.0);
    stream.write(constant(4000, 1.0f), 0.25);
    EXPECT_EQ(stream.state().writeIndex, 4000);
    // Stamped 0.25 s later than its expected end: 4,000 zeros go first.
    stream.write(constant(4000, 2.0f), 0.75);
    EXPECT_EQ(stream.state().writeIndex, 12000);
    // Stamped 0.1 s earlier than expected: the newest 1,600 samples are overwritten.
    stream.write(constant(4000, 3.0f), 0.90);
    EXPECT_EQ(stream.state().writeIndex, 14400);
    stream.write(constant(1600, 4.0f));
    auto chunk = stream.readChunkIfAvailable();
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->chunk[3999], 1.0f);
    EXPECT_EQ(chunk->chunk[4000], 0.0f);
    EXPECT_EQ(chunk->chunk[7999], 0.0f);
    EXPECT_EQ(chunk->chunk[8000], 2.0f);
    EXPECT_EQ(chunk->chunk[10399], 2.0f);
    EXPECT_EQ(chunk->chunk[10400], 3.0f);
    EXPECT_EQ(chunk->chunk[14399], 3.0f);
    EXPECT_EQ(chunk->chunk[14400], 4.0f);

    // A block stamped before the buffer's start moves the start earlier.
    AudioStream early(1.0, 1.0, 5.0, Strategy::useFixedSkip, Startup::waitForFullChunk);
    early.write(constant(100, 1.0f), 4.0);
    EXPECT_EQ(early.state().writeIndex, 100);
    EXPECT_DOUBLE_EQ(early.state().bufferStartTime, 4.0 - 100.0 / 16000);
}

TEST(AudioStreamTests, EmptyWriteChangesNothing) {
    AudioStream stream(1.0, 0.5, 3.0, Strategy::useFixedSkip, Startup::startSilent);
    const auto before = stream.state();
    stream.write(std::vector<float>{}, 99.0);
    const auto after = stream.state();
    EXPECT_EQ(before.writeIndex, after.writeIndex);
    EXPECT_EQ(before.temporaryChunkSize, after.temporaryChunkSize);
    EXPECT_EQ(before.bufferStartTime, after.bufferStartTime);
}

TEST(AudioStreamTests, OverflowDropsOldestSamples) {
    // Most recent: writing three chunks at once keeps only the newest chunk.
    AudioStream recent(1.0, 0.5, 0, Strategy::useMostRecent, Startup::waitForFullChunk);
    recent.write(streamRamp(48000));
    auto chunk = recent.readChunkIfAvailable();
    ASSERT_TRUE(chunk);
    ASSERT_EQ(chunk->chunk.size(), 16000u);
    EXPECT_EQ(chunk->chunk.front(), 32000.0f);
    EXPECT_EQ(chunk->chunk.back(), 47999.0f);
    EXPECT_DOUBLE_EQ(chunk->chunkStartTime, 2.0);
    // Only the overlap remains.
    EXPECT_EQ(recent.state().writeIndex, 8000);

    // Fixed skip: the buffer stays full with the newest samples.
    AudioStream fixed(1.0, 0.5, 0, Strategy::useFixedSkip, Startup::waitForFullChunk);
    fixed.write(streamRamp(48000));
    EXPECT_EQ(fixed.state().writeIndex, 24000);
    auto oldest = fixed.readChunkIfAvailable();
    ASSERT_TRUE(oldest);
    EXPECT_EQ(oldest->chunk.front(), 24000.0f);
    EXPECT_DOUBLE_EQ(oldest->chunkStartTime, 1.5);
}

TEST(AudioStreamTests, BoundConsumersReceiveEveryChunk) {
    tolvane::testing::TempState state;
    AudioStream stream(0.5, 0.25, 0, Strategy::useFixedSkip, Startup::waitForFullChunk, 16000, 2.0);
    std::vector<double> starts;
    stream.bind([&](const std::vector<float>& chunk, double start) {
        EXPECT_EQ(chunk.size(), 8000u);
        starts.push_back(start);
    });
    stream.write(streamRamp(16000));
    EXPECT_EQ(starts, (std::vector<double>{0.0, 0.25, 0.5}));
    // A consumer that unbinds stops the delivery; one that throws ends the write.
    stream.bind([&](const std::vector<float>&, double start) {
        starts.push_back(start);
        stream.unbind();
    });
    stream.write(streamRamp(8000));
    EXPECT_EQ(starts.size(), 4u);
    EXPECT_TRUE(stream.hasNewChunk());
    stream.bind([](const std::vector<float>&, double) { throw std::runtime_error("consumer failed"); });
    EXPECT_THROW(stream.write(streamRamp(1)), std::runtime_error);

    AudioStream async(0.5, 0.5, 0, Strategy::useFixedSkip, Startup::waitForFullChunk);
    std::atomic<int> delivered{0};
    async.bind(TaskPriority::utility, [&](const std::vector<float>&, double) { ++delivered; });
    async.write(streamRamp(16000));
    EXPECT_TRUE(tolvane::testing::waitUntil([&] { return delivered.load() == 2; }));
    EXPECT_TRUE(tolvane::BackgroundTasks::shared().drain(std::chrono::seconds(10)));
}

TEST(AudioStreamTests, PcmBuffersAreConvertedToTheStreamRate) {
    AudioStream stream(0.5, std::nullopt, 0, Strategy::useFixedSkip, Startup::waitForFullChunk);
    auto buffer = *platform::PcmBuffer::make(*platform::AudioFormat::standard(48000, 1), 24000);
    for (std::uint32_t i = 0; i < 24000; ++i) buffer.floatChannelData(0)[i] = 0.25f;
    buffer.setFrameLength(24000);
    stream.write(buffer);
    EXPECT_NEAR(double(stream.state().writeIndex), 8000.0, 1.0);
    auto wrong = *platform::PcmBuffer::make(*platform::AudioFormat::standard(48000, 6), 4);
    wrong.setFrameLength(4);
    const auto before = stream.state().writeIndex;
    stream.write(wrong);  // averaged and resampled: a single sample
    EXPECT_EQ(stream.state().writeIndex, before + 1);
    const auto sample = stream.withChunkIfAvailable([](const std::vector<float>& c, double) { return c.size(); });
    EXPECT_EQ(sample, std::optional<std::size_t>(8000));
}
