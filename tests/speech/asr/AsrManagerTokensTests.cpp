// Token ids to text, timings and confidence, and the removal of the tokens a
// window repeats from the previous one.

#include <gtest/gtest.h>

#include "platform/log/LogSinks.hpp"
#include "speech/asr/AsrManagerTokens.hpp"
#include "tests/support/TempState.hpp"

namespace sonarith {
namespace {

const std::string kTokensMarker = "\xE2\x96\x81";

class AsrManagerTokensTests : public ::testing::Test {
protected:
    std::vector<TokenTiming> timings(const std::vector<int>& tokens, const std::vector<int>& frames,
                                     const std::vector<int>& durations = {}) {
        const std::vector<float> confidences(tokens.size(), 0.9f);
        return createTokenTimings(vocabulary, tokens, frames, confidences, durations);
    }
    static std::vector<std::pair<double, double>> spans(const std::vector<TokenTiming>& timings) {
        std::vector<std::pair<double, double>> out;
        for (const auto& t : timings) out.emplace_back(t.startTime, t.endTime);
        return out;
    }

    tolvane::testing::TempState environment;
    TokenVocabulary vocabulary{{1, kTokensMarker + "Hello"}, {2, kTokensMarker + "world"}, {3, "."}, {4, ""}};
    AppLogger logger{"ASR"};
};

void expectSpans(const std::vector<std::pair<double, double>>& actual,
                 const std::vector<std::pair<double, double>>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) {
        EXPECT_NEAR(actual[i].first, expected[i].first, 1e-9) << i;
        EXPECT_NEAR(actual[i].second, expected[i].second, 1e-9) << i;
    }
}

TEST_F(AsrManagerTokensTests, EmissionDelayComesFromTheEnvironmentOnEveryCall) {
    struct Case {
        std::optional<std::string> value;
        double secondStart;
    };
    for (const Case& c : std::vector<Case>{{std::nullopt, 0.72},
                                           {"0", 0.8},
                                           {"abc", 0.72},
                                           {"", 0.72},
                                           {"+2", 0.64},
                                           {"-1", 0.88},
                                           {" 2", 0.72},
                                           {"99999999999999999999", 0.72}}) {
        environment.setEnv("TDT_EMISSION_DELAY_FRAMES", c.value);
        const auto result = timings({1, 2}, {0, 10});
        ASSERT_EQ(result.size(), 2u);
        EXPECT_NEAR(result[1].startTime, c.secondStart, 1e-9) << c.value.value_or("unset");
        EXPECT_EQ(result[0].startTime, c.value == "-1" ? 0.08 : 0.0);
    }
}

TEST_F(AsrManagerTokensTests, EndsFromDurationsOrTheNextToken) {
    environment.setEnv("TDT_EMISSION_DELAY_FRAMES", std::nullopt);
    // Without durations: the next start, at least 0.08 s; the last token 0.08 s.
    expectSpans(spans(timings({1, 2, 3}, {1, 11, 12})), {{0.0, 0.8}, {0.8, 0.88}, {0.88, 0.96}});
    // With durations: duration × 0.08 (at least one frame); a zero duration
    // falls back to the next start or start + 0.08, whichever is later.
    expectSpans(spans(timings({1, 2, 3}, {1, 11, 12}, {3, 0, 0})), {{0.0, 0.24}, {0.8, 0.88}, {0.88, 0.96}});
    // Equal frames keep their order; the first ends a frame after its start.
    const auto same = timings({2, 1}, {5, 5});
    EXPECT_EQ(same[0].tokenId, 2);
    expectSpans(spans(same), {{0.32, 0.4}, {0.32, 0.4}});
    // Sorted by frame; a shorter duration list shortens the result.
    const auto sorted = timings({1, 2, 3}, {9, 2, 4}, {1, 1});
    ASSERT_EQ(sorted.size(), 2u);
    EXPECT_EQ(sorted[0].tokenId, 2);
    EXPECT_EQ(sorted[1].tokenId, 1);
}

TEST_F(AsrManagerTokensTests, TimingTextsAndMismatchedLists) {
    const auto result = timings({1, 3, 9999}, {0, 1, 2});
    ASSERT_EQ(result.size(), 3u);
    EXPECT_EQ(result[0].token, " Hello");
    EXPECT_EQ(result[1].token, ".");
    EXPECT_EQ(result[2].token, "token_9999");
    EXPECT_EQ(result[2].confidence, 0.9f);
    EXPECT_TRUE(createTokenTimings(vocabulary, std::vector<int>{1, 2, 3}, std::vector<int>{0, 1},
                                   std::vector<float>{1, 1, 1}, {})
                    .empty());
    EXPECT_TRUE(
        createTokenTimings(vocabulary, std::vector<int>{1}, std::vector<int>{0}, std::vector<float>{}, {}).empty());
    EXPECT_TRUE(timings({}, {}).empty());
}

TEST_F(AsrManagerTokensTests, ConfidenceIsTheClampedMean) {
    environment.setEnv("TOLVANE_LOG_PRIVATE", "1");
    platform::ScopedLogCapture log;
    EXPECT_EQ(calculateConfidence(logger, 2, true, std::vector<float>{0.9f, 0.9f}), 0.1f);
    EXPECT_EQ(calculateConfidence(logger, 2, false, std::vector<float>{0.05f, 0.05f}), 0.1f);
    EXPECT_EQ(calculateConfidence(logger, 2, false, std::vector<float>{1.2f, 1.2f}), 1.0f);
    EXPECT_EQ(calculateConfidence(logger, 3, false, std::vector<float>{0.2f, 0.4f, 0.9f}), (0.2f + 0.4f + 0.9f) / 3.0f);
    EXPECT_TRUE(log.messages().empty());
    EXPECT_EQ(calculateConfidence(logger, 3, false, std::vector<float>{0.9f, 0.9f}), 0.5f);
    EXPECT_EQ(calculateConfidence(logger, 0, false, std::vector<float>{}), 0.5f);
    EXPECT_EQ(log.messages(),
              std::vector<std::string>(2, "Expected token confidences but got none - this should not happen"));
}

TEST_F(AsrManagerTokensTests, TextJoinsKnownPieces) {
    EXPECT_EQ(convertTokensToText(vocabulary, std::vector<int>{1, 2, 3}), "Hello world.");
    EXPECT_EQ(convertTokensToText(vocabulary, std::vector<int>{9, 4, 1, 77}), "Hello");
    EXPECT_EQ(convertTokensToText(vocabulary, std::vector<int>{9, 10}), "");
    EXPECT_EQ(convertTokensToText(vocabulary, std::vector<int>{}), "");
    const TokenVocabulary withBreak{{1, "\n"}, {2, kTokensMarker + "a"}, {3, kTokensMarker}};
    EXPECT_EQ(convertTokensToText(withBreak, std::vector<int>{1, 2, 3}), "\n a");
}

TEST_F(AsrManagerTokensTests, RepeatedPrefixRemoval) {
    struct Case {
        std::string name;
        DuplicateTokenRemovalRequest request;
        DeduplicatedTokens expected;
    };
    const std::vector<Case> cases{
        {"exact overlap",
         {.previous = {5, 6, 7}, .current = {6, 7, 8}, .maxOverlap = 12, .frameTolerance = 25},
         {{8}, 2}},
        {"punctuation first",
         {.previous = {5, 7883}, .current = {7883, 9}, .maxOverlap = 12, .frameTolerance = 25},
         {{9}, 1}},
        {"punctuation then overlap",
         {.previous = {1, 2, 7883}, .current = {7883, 1, 2, 3}, .maxOverlap = 12, .frameTolerance = 25},
         {{3}, 3}},
        {"own punctuation set",
         {.previous = {5, 7883},
          .current = {7883, 9},
          .maxOverlap = 12,
          .frameTolerance = 25,
          .punctuationTokens = std::unordered_set<int>{1}},
         {{7883, 9}, 0}},
        {"frames too far apart",
         {.previous = {5, 6},
          .current = {5, 6, 8},
          .maxOverlap = 12,
          .previousTimestamps = std::vector<int>{10, 11},
          .currentTimestamps = std::vector<int>{40, 41, 42},
          .frameTolerance = 25},
         {{5, 6, 8}, 0}},
        {"frames close enough",
         {.previous = {5, 6},
          .current = {5, 6, 8},
          .maxOverlap = 12,
          .previousTimestamps = std::vector<int>{10, 11},
          .currentTimestamps = std::vector<int>{30, 31, 32},
          .frameTolerance = 25},
         {{8}, 2}},
        {"bounded search drops through the run",
         {.previous = {1, 2, 3, 4}, .current = {9, 2, 3, 5}, .maxOverlap = 12, .frameTolerance = 25},
         {{5}, 3}},
        {"single tokens never match",
         {.previous = {5}, .current = {5, 6}, .maxOverlap = 12, .frameTolerance = 25},
         {{5, 6}, 0}},
        {"overlap limit", {.previous = {5, 6}, .current = {5, 6}, .maxOverlap = 1, .frameTolerance = 25}, {{}, 2}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(removeDuplicateTokenSequence(logger, 20, c.request), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace sonarith
