// Window layout and the planning of window starts over in-memory recordings.

#include <gtest/gtest.h>

#include <stdexcept>

#include "speech/asr/ChunkProcessor.hpp"

namespace sonarith {
namespace {

using Start = ChunkProcessor::ChunkStartDecision;
using Layout = ChunkProcessor::ChunkLayout;

constexpr std::int64_t kFrame = 1280;
constexpr std::int64_t kChunk = 239360;
constexpr std::int64_t kStride = 207360;

ChunkProcessor processorOver(std::vector<float> samples) {
    ChunkProcessor processor;
    processor.totalSamples = static_cast<std::int64_t>(samples.size());
    processor.sampleSource = std::make_shared<const ArrayAudioSampleSource>(std::move(samples));
    return processor;
}

// `count` samples at `level`, with the given ranges set to other levels.
struct Range {
    std::int64_t begin;
    std::int64_t end;
    float level;
};
std::vector<float> levels(std::int64_t count, float level, const std::vector<Range>& ranges = {}) {
    std::vector<float> samples(static_cast<std::size_t>(count), level);
    for (const Range& range : ranges) {
        std::fill(samples.begin() + range.begin, samples.begin() + range.end, range.level);
    }
    return samples;
}

TEST(ChunkLayoutTests, TheLayoutFollowsMelContextAndVersion) {
    struct Case {
        bool melContext;
        std::optional<AsrModelVersion> version;
        int warmupFrames;
        Layout expected;
    };
    const std::vector<Case> cases{
        {true, AsrModelVersion::v3, 0, {238080, 206080, 1280, 0}},
        {false, std::nullopt, 0, {239360, 207360, 0, 0}},
        {false, AsrModelVersion::v3, 7, {239360, 207360, 0, 8960}},
        {false, AsrModelVersion::v2, 7, {239360, 207360, 0, 0}},
        {true, AsrModelVersion::ultra, 7, {238080, 206080, 1280, 0}},
    };
    for (const Case& c : cases) {
        ChunkProcessor processor;
        processor.noMelWarmupPrefixFrames = c.warmupFrames;
        EXPECT_EQ(processor.chunkLayout(c.melContext, c.version), c.expected)
            << c.melContext << " " << (c.version ? caseName(*c.version) : "none") << " " << c.warmupFrames;
    }
    // The overlap is capped at half a window.
    ChunkProcessor wide;
    wide.overlapSeconds = 10.0;
    EXPECT_EQ(wide.chunkLayout(false, std::nullopt).strideSamples, 120320);
}

TEST(ChunkLayoutTests, RegularStartsFollowTheStride) {
    EXPECT_EQ(processorOver(std::vector<float>(500000)).regularChunkStarts(kStride),
              (std::vector<Start>{{0, false}, {207360, false}, {414720, false}}));
    // A recording no longer than the stride has a single start from both planners.
    const ChunkProcessor shortOne = processorOver(levels(kStride, 0.1f));
    EXPECT_EQ(shortOne.regularChunkStarts(kStride), (std::vector<Start>{{0, false}}));
    EXPECT_EQ(shortOne.silenceAlignedChunkStarts(kChunk, kStride, true), (std::vector<Start>{{0, false}}));
}

TEST(ChunkLayoutTests, DigitalSilenceTakesTheFirstCandidateOfEachSearch) {
    const ChunkProcessor silence = processorOver(std::vector<float>(1000000, 0.0f));
    EXPECT_EQ(silence.silenceAlignedChunkStarts(kChunk, kStride, true),
              (std::vector<Start>{{0, false}, {143360, false}, {350720, false}, {558080, false}, {765440, false}}));
    EXPECT_EQ(silence.speechEndSamples(), 1000000);
}

TEST(ChunkLayoutTests, StartsMoveOntoTheQuietestBoundaryNearTheStride) {
    struct Case {
        std::string name;
        std::vector<Range> ranges;
        bool canUseWarmupPrefix;
        Start second;
    };
    // Silent frames around boundary k: frames k − 1 and k.
    const auto gapAt = [](std::int64_t k) { return Range{(k - 1) * kFrame, (k + 1) * kFrame, 0.0f}; };
    const std::vector<Case> cases{
        {"one silent boundary", {gapAt(150)}, false, {150 * kFrame, false}},
        {"the earlier of two equally silent boundaries", {gapAt(170), gapAt(140)}, false, {140 * kFrame, false}},
        // Only half as loud within 6 frames of the stride position: the narrow search takes it.
        {"a quieter boundary close by", {{160 * kFrame, 163 * kFrame, 0.05f}}, false, {161 * kFrame, false}},
        {"a quieter boundary further away", {{150 * kFrame, 153 * kFrame, 0.05f}}, false, {162 * kFrame, false}},
        // Loud audio follows the silent boundary, so it may take a warm-up
        // prefix, unless the stride position and the end of the overlap are
        // both loud.
        {"a warm-up prefix over loud audio", {gapAt(140)}, true, {162 * kFrame, false}},
        {"a warm-up prefix before a quiet stride position",
         {gapAt(140), {161 * kFrame, 163 * kFrame, 0.05f}},
         true,
         {140 * kFrame, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto starts =
            processorOver(levels(500000, 0.1f, c.ranges)).silenceAlignedChunkStarts(kChunk, kStride, c.canUseWarmupPrefix);
        ASSERT_EQ(starts.size(), 3U);
        EXPECT_EQ(starts[1], c.second);
    }
}

TEST(ChunkLayoutTests, SpeechEndsAtTheLastLoudBlockCountedFromTheEnd) {
    // Blocks are aligned to the end: 100,500 − 16 × 1,280 = 80,020 closes the
    // last block that reaches into the speech.
    EXPECT_EQ(processorOver(levels(100500, 0.0f, {{0, 80000, 0.1f}})).speechEndSamples(), 80020);
    EXPECT_EQ(processorOver(levels(100500, 0.1f)).speechEndSamples(), 100500);
    // Nothing reaches the speech level: speech to the end.
    EXPECT_EQ(processorOver(levels(100500, 0.0004f)).speechEndSamples(), 100500);
    EXPECT_EQ(processorOver({}).speechEndSamples(), 0);
}

TEST(ChunkLayoutTests, ReadFailuresOfTheSourceEndThePlanning) {
    struct FailingSource final : AudioSampleSource {
        [[nodiscard]] std::int64_t sampleCount() const override { return 500000; }
        void copySamples(float*, std::int64_t, std::int64_t) const override {
            throw std::runtime_error("the sample file is gone");
        }
    };
    ChunkProcessor processor;
    processor.sampleSource = std::make_shared<const FailingSource>();
    processor.totalSamples = 500000;
    EXPECT_THROW((void)processor.speechEndSamples(), std::runtime_error);
    EXPECT_THROW((void)processor.silenceAlignedChunkStarts(kChunk, kStride, false), std::runtime_error);
    EXPECT_EQ(processor.regularChunkStarts(kStride).size(), 3U);  // reads nothing
}

}  // namespace
}  // namespace sonarith
