// Speech regions from chunk probabilities: thresholds, minimum silence,
// padding, cuts of overlong regions, and slicing the audio.

#include "speech/vad/VadManager.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/speech/vad/VadTestModels.hpp"
#include "tests/support/TempState.hpp"

namespace sonarith {
namespace {

using testing::levelSignal;

constexpr std::int64_t chunk = VadManager::chunkSize;

class VadSegmentationTest : public ::testing::Test {
protected:
    VadSegmentationTest() : vad_(VadConfig::defaultConfig(), testing::loadLevelCodedModel(state_.root())) {}

    // Segments of chunk probabilities as sample positions.
    std::vector<std::pair<std::int64_t, std::int64_t>> regions(const std::vector<float>& levels, std::int64_t total,
                                                               const VadSegmentationConfig& config) {
        std::vector<VadResult> results;
        for (float level : levels) results.push_back({level, level >= 0.85F, 0, VadState::initial()});
        std::vector<std::pair<std::int64_t, std::int64_t>> found;
        for (const VadSegment& segment : vad_.segmentSpeech(results, total, config)) {
            // Positions are whole samples, so seconds × 16000 comes back exactly.
            found.emplace_back(std::llround(segment.startTime * 16000), std::llround(segment.endTime * 16000));
        }
        return found;
    }

    tolvane::testing::TempState state_;
    VadManager vad_;
};

using Regions = std::vector<std::pair<std::int64_t, std::int64_t>>;

TEST_F(VadSegmentationTest, OneSpeechChunkAmongSilenceBecomesOnePaddedSegment) {
    std::vector<float> levels(10, 0.1F);
    levels[5] = 0.9F;
    const std::vector<VadSegment> segments = vad_.segmentSpeech(levelSignal(levels));
    ASSERT_EQ(segments.size(), 1U);
    EXPECT_DOUBLE_EQ(segments[0].startTime, 1.18);
    EXPECT_DOUBLE_EQ(segments[0].endTime, 1.636);
    EXPECT_EQ(segments[0].startSample(16000), 18880);
    EXPECT_EQ(segments[0].sampleCount(16000), 26176 - 18880);
}

TEST_F(VadSegmentationTest, RegionsFromProbabilities) {
    struct Case {
        const char* name;
        std::vector<float> levels;
        std::int64_t total;
        VadSegmentationConfig config;
        Regions expected;
    };
    const VadSegmentationConfig defaults;
    const VadSegmentationConfig explicitEnd{.negativeThreshold = 0.4F};
    const VadSegmentationConfig wide{.minSilenceDuration = 0, .speechPadding = 0.3};
    const std::vector<Case> cases = {
        {"no results", {}, 10 * chunk, defaults, {}},
        {"no samples", {0.9F, 0.9F}, 0, defaults, {}},
        {"all below the start threshold", {0.84F, 0.5F, 0.84F}, 3 * chunk, defaults, {}},
        // Speech from sample 0 keeps start 0; speech to the end ends at the audio length.
        {"speech to the end", {0.9F, 0.9F, 0.9F}, 3 * chunk - 10, defaults, {{0, 3 * chunk - 10}}},
        {"region shorter than the minimum speech", {0.9F}, 2000, defaults, {}},
        // Explicit end threshold 0.4 + offset 0.15: speech starts at 0.55 whatever the manager's 0.85.
        {"explicit end threshold starts at 0.55", {0.1F, 0.55F, 0.55F, 0.1F, 0.1F, 0.1F, 0.1F}, 7 * chunk, explicitEnd,
         {{chunk - 1600, 3 * chunk + 1600}}},
        {"explicit end threshold: 0.54 starts nothing", {0.1F, 0.54F, 0.54F, 0.1F}, 4 * chunk, explicitEnd, {}},
        // Silence of three chunks (12,288 ≥ 12,000 samples) ends speech only on the fourth.
        {"three silent chunks are not yet an end", {0.9F, 0.1F, 0.1F, 0.1F, 0.9F}, 5 * chunk, defaults,
         {{0, 5 * chunk}}},
        // Padding 0.3 s (4800 samples) with a 4096-sample gap: the two meet in the middle.
        {"close neighbours meet halfway", {0.9F, 0.9F, 0.1F, 0.9F, 0.9F, 0.1F, 0.1F, 0.1F}, 8 * chunk, wide,
         {{0, 2 * chunk + 2048}, {2 * chunk + 2048, 5 * chunk + 4800}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(regions(c.levels, c.total, c.config), c.expected);
    }
}

// A maximum of 3 s gives 48,000 − 4096 − 3200 = 40,704 samples: the region
// from 0 is cut at chunk 10. Silences: chunks 2–3 (long, lowest `longLevel`)
// and chunk 6 (short, `shortLevel`).
TEST_F(VadSegmentationTest, OverlongRegionIsCutAtTheBestSilence) {
    struct Case {
        const char* name;
        float longLevel;
        float shortLevel;
        bool useLongest;
        double minSilenceAtMax;
        Regions expected;
    };
    const std::int64_t total = 12 * chunk;
    const std::vector<Case> cases = {
        {"clearly silent short one", 0.5F, 0.2F, true, 0.098, {{0, 6 * chunk + 1600}, {7 * chunk - 1600, total}}},
        {"none clearly silent: the longest", 0.5F, 0.4F, true, 0.098, {{0, 2 * chunk + 1600}, {4 * chunk - 1600, total}}},
        {"none clearly silent: the latest", 0.5F, 0.4F, false, 0.098, {{0, 6 * chunk + 1600}, {7 * chunk - 1600, total}}},
        {"both clearly silent: the longest", 0.1F, 0.2F, true, 0.098, {{0, 2 * chunk + 1600}, {4 * chunk - 1600, total}}},
        // A candidate must last longer than 0.256 s = 4096 samples: only the long one counts.
        {"one-chunk silence too short to be a candidate", 0.5F, 0.2F, true, 0.256,
         {{0, 2 * chunk + 1600}, {4 * chunk - 1600, total}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<float> levels = {0.9F, 0.9F, c.longLevel, c.longLevel, 0.9F, 0.9F,
                                           c.shortLevel, 0.9F, 0.9F, 0.9F, 0.9F, 0.9F};
        const VadSegmentationConfig config{.maxSpeechDuration = 3.0,
                                           .minSilenceAtMaxSpeech = c.minSilenceAtMax,
                                           .useMaxPossibleSilenceAtMaxSpeech = c.useLongest};
        EXPECT_EQ(regions(levels, total, config), c.expected);
    }
}

TEST_F(VadSegmentationTest, OverlongRegionWithoutSilenceIsCutAtTheCurrentChunk) {
    const VadSegmentationConfig config{.maxSpeechDuration = 3.0};
    // Cut at chunk 10 (40,960); chunk 10 starts nothing, chunk 11 starts anew.
    EXPECT_EQ(regions(std::vector<float>(12, 0.9F), 12 * chunk, config),
              (Regions{{0, 10 * chunk + 1600}, {11 * chunk - 1600, 12 * chunk}}));
    // Without a limit the region runs to the end.
    const VadSegmentationConfig unlimited{.maxSpeechDuration = std::numeric_limits<double>::infinity()};
    EXPECT_EQ(regions(std::vector<float>(12, 0.9F), 12 * chunk, unlimited), (Regions{{0, 12 * chunk}}));
    // Absurdly large settings stay within the arithmetic (no overflow) and within the audio.
    const VadSegmentationConfig huge{.maxSpeechDuration = 1e300, .speechPadding = 1e300};
    EXPECT_EQ(regions({0.1F, 0.9F, 0.9F}, 3 * chunk, huge), (Regions{{0, 3 * chunk}}));
}

TEST_F(VadSegmentationTest, SpeechAudioIsSlicedPerRegion) {
    const std::vector<float> speech = levelSignal({0.9F, 0.9F, 0.9F});
    const std::vector<std::vector<float>> whole = vad_.segmentSpeechAudio(std::span<const float>(speech).first(12000));
    ASSERT_EQ(whole.size(), 1U);
    EXPECT_EQ(whole[0], std::vector<float>(speech.begin(), speech.begin() + 12000));

    EXPECT_TRUE(vad_.segmentSpeechAudio(levelSignal({0.1F, 0.2F, 0.1F})).empty());

    std::vector<float> levels(10, 0.1F);
    levels[5] = 0.9F;
    const std::vector<float> signal = levelSignal(levels);
    const std::vector<std::vector<float>> pieces = vad_.segmentSpeechAudio(signal);
    ASSERT_EQ(pieces.size(), 1U);
    EXPECT_EQ(pieces[0], std::vector<float>(signal.begin() + 18880, signal.begin() + 26176));
}

TEST(VadSegmentationConfigTest, EffectiveNegativeThreshold) {
    EXPECT_FLOAT_EQ(VadSegmentationConfig{}.effectiveNegativeThreshold(0.85F), 0.7F);
    EXPECT_FLOAT_EQ(VadSegmentationConfig{}.effectiveNegativeThreshold(0.1F), 0.01F);
    EXPECT_FLOAT_EQ(VadSegmentationConfig{.negativeThreshold = 0.4F}.effectiveNegativeThreshold(0.85F), 0.4F);
}

TEST(VadSegmentationConfigDeathTest, ValuesOutOfRangeAreProgrammingErrors) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<std::pair<VadSegmentationConfig, const char*>> cases = {
        {{.silenceThresholdForSplit = 1.5F}, "silenceThresholdForSplit"},
        {{.minSpeechDuration = -0.1}, "minSpeechDuration"},
        {{.minSilenceDuration = nan}, "minSilenceDuration"},
        {{.maxSpeechDuration = 0}, "maxSpeechDuration"},
        {{.speechPadding = -1}, "speechPadding"},
        {{.negativeThreshold = 1.1F}, "negativeThreshold"},
        {{.negativeThresholdOffset = -0.1F}, "negativeThresholdOffset"},
        {{.minSilenceAtMaxSpeech = -1}, "minSilenceAtMaxSpeech"},
    };
    for (const auto& [config, field] : cases) {
        SCOPED_TRACE(field);
        EXPECT_DEATH(config.checkPreconditions(), field);
    }
    VadSegmentationConfig{.maxSpeechDuration = std::numeric_limits<double>::infinity(), .negativeThreshold = 0.0F}
        .checkPreconditions();
}

}  // namespace
}  // namespace sonarith
