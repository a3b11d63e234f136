#include <gtest/gtest.h>

#include <stdexcept>

#include "tests/whisper/LyreboxLogCapture.hpp"
#include "whisper/VoiceActivityDetector.hpp"

namespace lyrebox {
namespace {

// A detector that answers fixed decisions whatever the samples.
class FixedDecisionsVAD : public VoiceActivityDetector {
public:
    explicit FixedDecisionsVAD(std::vector<bool> decisions)
        : VoiceActivityDetector(16000, 1600, 0), decisions_(std::move(decisions)) {}
    [[nodiscard]] std::vector<bool> voiceActivity(const std::vector<float>& /*samples*/) const override {
        return decisions_;
    }

private:
    std::vector<bool> decisions_;
};

TEST(VoiceActivityDetectorTests, activeChunksMergeVoicedFramesAndEndAtTheSampleCount) {
    struct Case {
        std::vector<bool> decisions;
        std::size_t sampleCount;
        std::vector<VoiceActivityRange> expected;
    };
    const std::vector<Case> cases = {
        {{true, true, false, true}, 8000, {{0, 3200}, {4800, 6400}}},
        {{true, false, true, true}, 5000, {{0, 1600}, {3200, 5000}}},
        {{false, false}, 3200, {}},
        {{}, 0, {}},
    };
    for (const Case& item : cases) {
        const FixedDecisionsVAD vad(item.decisions);
        const std::vector<float> samples(item.sampleCount, 0.0F);
        EXPECT_EQ(vad.calculateActiveChunks(samples), item.expected) << item.sampleCount;
    }
}

TEST(VoiceActivityDetectorTests, longestSilenceIsTheFirstOfTheLongestFalseRuns) {
    const FixedDecisionsVAD vad({});
    EXPECT_EQ(vad.findLongestSilence({true, false, false, true, false, false, true}), (VoiceActivityRange{1, 3}));
    EXPECT_EQ(vad.findLongestSilence({false, true, false, false, false}), (VoiceActivityRange{2, 5}));
    EXPECT_EQ(vad.findLongestSilence({true, true, true}), std::nullopt);
    EXPECT_EQ(vad.findLongestSilence({}), std::nullopt);
    EXPECT_EQ(vad.findLongestSilence(std::vector<bool>(5, false)), (VoiceActivityRange{0, 5}));
}

TEST(VoiceActivityDetectorTests, indexConversionsAndTheActiveRangeForms) {
    const FixedDecisionsVAD vad({true, true, false, true});
    EXPECT_EQ(vad.voiceActivityIndexToSeconds(10), 1.0F);
    EXPECT_EQ(vad.voiceActivityIndexToAudioSampleIndex(3), 4800);
    const std::vector<float> samples(8000, 0.0F);
    EXPECT_EQ(vad.voiceActivityAsync(samples), (std::vector<bool>{true, true, false, true}));
    EXPECT_EQ(vad.voiceActivityClipTimestamps(samples), (std::vector<float>{0.0F, 0.2F, 0.3F, 0.4F}));
    EXPECT_EQ(vad.calculateNonSilentSeekClips(samples), (std::vector<SeekClip>{{0, 3200}, {4800, 6400}}));
    EXPECT_EQ(vad.calculateSeekTimestamps(samples), (std::vector<SeekTimestamp>{{0.0F, 0.2F}, {0.3F, 0.4F}}));
}

std::shared_ptr<TranscriptionResult> placementChunkResult(std::string text, std::optional<std::vector<WordTiming>> words) {
    TranscriptionSegment segment{.id = 0, .seek = 0, .start = 1.0F, .end = 2.5F, .text = text};
    segment.words = std::move(words);
    return std::make_shared<TranscriptionResult>(
        TranscriptionResultStruct{.text = std::move(text), .segments = {segment}, .language = "en"});
}

TEST(AudioChunkingTests, aChunkAtThirtySecondsShiftsSegmentsWordsAndSeek) {
    const auto result = placementChunkResult(" Hello", std::vector<WordTiming>{{.word = " Hello", .start = 1.0F, .end = 2.0F}});
    const std::vector<TranscriptionOutcome> outcomes = {TranscriptionOutcome::success({result})};
    const auto placed = AudioChunking::updateSeekOffsetsForResults(outcomes, {{.seekOffsetIndex = 480000}});
    ASSERT_EQ(placed.size(), 1U);
    EXPECT_EQ(placed[0], result);
    EXPECT_EQ(result->seekTime(), 30.0F);
    const TranscriptionSegment segment = result->segments().at(0);
    EXPECT_EQ(segment.seek, 480000);
    EXPECT_EQ(segment.start, 31.0F);
    EXPECT_EQ(segment.end, 32.5F);
    EXPECT_EQ(segment.words->at(0).start, 31.0F);
    EXPECT_EQ(segment.words->at(0).end, 32.0F);
}

TEST(AudioChunkingTests, aFailedChunkIsLoggedAndLeftOutAndTheOthersKeepTheirOrder) {
    testing::LyreboxLogCapture log(quorvexcore::Logging::LogLevel::debug);
    const auto first = placementChunkResult(" one", std::nullopt);
    const auto last = placementChunkResult(" three", std::vector<WordTiming>{});
    const std::vector<TranscriptionOutcome> outcomes = {
        TranscriptionOutcome::success({first}),
        TranscriptionOutcome::failure(std::make_exception_ptr(std::runtime_error("decoder broke"))),
        TranscriptionOutcome::success({last}),
    };
    const auto placed = AudioChunking::updateSeekOffsetsForResults(
        outcomes, {{.seekOffsetIndex = 0}, {.seekOffsetIndex = 16000}, {.seekOffsetIndex = 32000}});
    EXPECT_EQ(placed, (std::vector<std::shared_ptr<TranscriptionResult>>{first, last}));
    EXPECT_EQ(log.messages, (std::vector<std::string>{"Error transcribing chunk 1: decoder broke"}));
    // Absent and empty word lists stay as they were.
    EXPECT_EQ(first->segments().at(0).words, std::nullopt);
    EXPECT_EQ(last->segments().at(0).words, std::vector<WordTiming>{});
    EXPECT_EQ(last->segments().at(0).start, 3.0F);
    EXPECT_EQ(first->seekTime(), 0.0F);
}

TEST(AudioChunkingTests, emptyAndAllFailedOutcomesGiveNoResultsAndLargeOffsetsGoThroughFloatSeconds) {
    const std::vector<TranscriptionOutcome> failed = {
        TranscriptionOutcome::failure(std::make_exception_ptr(std::runtime_error("a"))),
        TranscriptionOutcome::success({}),
    };
    EXPECT_TRUE(AudioChunking::updateSeekOffsetsForResults(failed, {{}, {}}).empty());

    // 2^24 + 1 samples: the seconds round trip lands on a neighbouring sample.
    const std::int64_t offset = (std::int64_t{1} << 24) + 1;
    const auto result = placementChunkResult(" far", std::nullopt);
    AudioChunking::updateSeekOffsetsForResults({TranscriptionOutcome::success({result})}, {{.seekOffsetIndex = offset}});
    const float seconds = static_cast<float>(offset) / 16000.0F;
    EXPECT_EQ(result->segments().at(0).seek, static_cast<std::int64_t>(seconds * 16000.0F));
    EXPECT_NE(result->segments().at(0).seek, offset);
}

}  // namespace
}  // namespace lyrebox
