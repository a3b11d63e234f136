#include "whisper/DecodingResult.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "whisper/TranscriptionProgress.hpp"

namespace lyrebox {
namespace {

using Thresholds = DecodingFallback::Thresholds;
using Window = DecodingFallback::WindowStatistics;

constexpr float nan = std::numeric_limits<float>::quiet_NaN();

TEST(DecodingFallback, TheFirstCheckThatFiresDecides) {
    const Thresholds defaults{.noSpeechThreshold = 0.6f, .compressionRatioThreshold = 2.4f, .logProbThreshold = -1.0f};
    const Window quiet{
        .isFirstTokenLogProbTooLow = false, .noSpeechProb = 0.1f, .compressionRatio = 1.5f, .avgLogProb = -0.3f};
    const struct {
        const char* name;
        Thresholds thresholds;
        Window window;
        std::optional<DecodingFallback> expected;
    } cases[] = {
        {"thresholds absent", {}, {false, 0.99f, 9.0f, -9.0f}, std::nullopt},
        {"first token too low even when silent",
         defaults,
         {true, 0.7f, 3.0f, -1.2f},
         DecodingFallback{true, "firstTokenLogProbThreshold"}},
        {"first token too low, thresholds absent",
         {},
         {true, 0, 0, 0},
         DecodingFallback{true, "firstTokenLogProbThreshold"}},
        {"silence stops the checks", defaults, {false, 0.7f, 3.0f, -1.2f}, DecodingFallback{false, "silence"}},
        {"compression ratio",
         defaults,
         {false, 0.6f, 3.0f, -1.2f},
         DecodingFallback{true, "compressionRatioThreshold"}},
        {"compression ratio equal to its threshold", defaults, {false, 0.1f, 2.4f, -0.3f}, std::nullopt},
        {"log probability", defaults, {false, 0.1f, 2.4f, -1.2f}, DecodingFallback{true, "logProbThreshold"}},
        {"log probability equal to its threshold", defaults, {false, 0.1f, 1.0f, -1.0f}, std::nullopt},
        {"within every threshold", defaults, quiet, std::nullopt},
        {"no-speech check off",
         {.noSpeechThreshold = {}, .compressionRatioThreshold = 2.4f, .logProbThreshold = {}},
         {false, 0.99f, 3.0f, -5.0f},
         DecodingFallback{true, "compressionRatioThreshold"}},
        {"NaN values never fire", defaults, {false, nan, nan, nan}, std::nullopt},
        {"NaN thresholds never fire",
         {.noSpeechThreshold = nan, .compressionRatioThreshold = nan, .logProbThreshold = nan},
         {false, 0.99f, 9.0f, -9.0f},
         std::nullopt},
    };
    for (const auto& testCase : cases) {
        EXPECT_EQ(DecodingFallback::decide(testCase.thresholds, testCase.window), testCase.expected) << testCase.name;
    }
}

TEST(DecodingFallback, ReadsTheThresholdsOfDecodingOptions) {
    struct OptionsLike {
        std::optional<float> compressionRatioThreshold = 2.4f;
        std::optional<float> logProbThreshold = -1.0f;
        std::optional<float> firstTokenLogProbThreshold = -1.5f;
        std::optional<float> noSpeechThreshold = 0.6f;
    };
    const Window silentAndRepetitive{
        .isFirstTokenLogProbTooLow = false, .noSpeechProb = 0.7f, .compressionRatio = 3.0f, .avgLogProb = 0};
    EXPECT_EQ(DecodingFallback::decide(OptionsLike{}, silentAndRepetitive), (DecodingFallback{false, "silence"}));
    EXPECT_EQ(DecodingFallback::decide(OptionsLike{.noSpeechThreshold = std::nullopt}, silentAndRepetitive),
              (DecodingFallback{true, "compressionRatioThreshold"}));
}

TEST(DecodingRecords, StatesEmptyResultsAndChunks) {
    EXPECT_EQ(description(TranscriptionState::convertingAudio), "Converting Audio");
    EXPECT_EQ(description(TranscriptionState::transcribing), "Transcribing");
    EXPECT_EQ(description(TranscriptionState::finished), "Finished");

    const DecodingResult empty = DecodingResult::emptyResults();
    EXPECT_EQ(empty.text, "");
    EXPECT_EQ(empty.language, "");
    EXPECT_TRUE(empty.languageProbs.empty() && empty.tokens.empty() && empty.tokenLogProbs.empty());
    EXPECT_EQ(empty.avgLogProb, 0);
    EXPECT_EQ(empty.noSpeechProb, 0);
    EXPECT_EQ(empty.temperature, 0);
    EXPECT_EQ(empty.compressionRatio, 0);
    EXPECT_FALSE(empty.fallback.has_value());
    EXPECT_FALSE(empty.cache.has_value());
    EXPECT_FALSE(empty.timings.has_value());

    const TranscriptionProgress progress{.timings = {}, .text = " Hello", .tokens = {50364, 2425}};
    EXPECT_EQ(progress.windowId, 0);
    EXPECT_FALSE(progress.temperature.has_value());
    EXPECT_EQ((AudioChunk{.seekOffsetIndex = 480000, .audioSamples = {0.5f}}).seekOffsetIndex, 480000);
}

}  // namespace
}  // namespace lyrebox
