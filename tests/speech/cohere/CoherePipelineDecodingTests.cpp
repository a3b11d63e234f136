#include "speech/cohere/CoherePipeline.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sonarith {
namespace {

TEST(CoherePipelineDecoding, RepetitionPenaltyHitsEachDistinctIdOnce) {
    std::vector<float> logits(10, 1.0f);
    logits[5] = 2.0f;
    logits[9] = -2.0f;
    CoherePipeline::applyRepetitionPenalty(logits, std::vector<int>{5, 5, 9, 10, 42, -1}, 1.1f);
    EXPECT_FLOAT_EQ(logits[5], 1.8181818f);
    EXPECT_FLOAT_EQ(logits[9], -2.2f);
    for (const std::size_t untouched : {0u, 1u, 8u}) EXPECT_EQ(logits[untouched], 1.0f);

    std::vector<float> same{3.0f, -3.0f};
    CoherePipeline::applyRepetitionPenalty(same, std::vector<int>{0, 1}, 1.0f);
    CoherePipeline::applyRepetitionPenalty(same, std::vector<int>{}, 1.5f);
    EXPECT_EQ(same, (std::vector<float>{3.0f, -3.0f}));
}

TEST(CoherePipelineDecoding, NoRepeatNgramBansWhatFollowedTheKey) {
    struct Case {
        std::vector<int> history;
        int n;
        std::vector<int> banned;
    };
    const Case cases[] = {
        {{1, 2, 3, 1, 2}, 3, {3}},
        {{1, 2}, 3, {}},
        {{1, 2, 3, 1, 2}, 0, {}},
        {{1, 2, 3, 1, 2}, 1, {1, 2, 3}},
        {{4, 7, 4, 2, 4}, 2, {7, 2}},
        {{1, 2, 30, 1, 2}, 3, {}},  // 30 is past the logits
        {{1}, 3, {}},
    };
    for (const auto& testCase : cases) {
        std::vector<float> logits(10, 0.5f);
        CoherePipeline::applyNoRepeatNgram(logits, testCase.history, testCase.n);
        std::vector<int> banned;
        for (int id = 0; id < 10; ++id) {
            if (logits[std::size_t(id)] == -1e9f) {
                banned.push_back(id);
            } else {
                EXPECT_EQ(logits[std::size_t(id)], 0.5f);
            }
        }
        std::sort(banned.begin(), banned.end());
        auto expected = testCase.banned;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(banned, expected) << "n=" << testCase.n << " history size " << testCase.history.size();
    }
}

TEST(CoherePipelineDecoding, ByteFallbackPiecesAreExactlySixBytes) {
    const std::pair<std::string, std::optional<std::uint8_t>> cases[] = {
        {"<0x41>", 65}, {"<0xC3>", 0xC3}, {"<0xa9>", 0xA9}, {"<0x4G>", std::nullopt}, {"<0x41", std::nullopt},
        {"<0x041>", std::nullopt}, {"<0X41>", std::nullopt}, {"A", std::nullopt},
    };
    for (const auto& [piece, byte] : cases) EXPECT_EQ(CoherePipeline::parseByteFallback(piece), byte) << piece;
}

TEST(CoherePipelineDecoding, TokensBecomeText) {
    const CoherePipeline::Vocabulary vocabulary = {
        {0, "▁unk"},   {1, "▁nospeech"}, {2, "▁pad"},    {3, "▁eos"},       {4, "▁start"}, {20, "▁Hello"},
        {21, "<0xC3>"}, {22, "<0xA9>"},    {23, "▁world"}, {24, "<|en|>"},    {25, ""},       {26, "<0x4G>"},
        {27, "<0x41>"}, {28, "▁"},         {29, " \t"},    {30, "\n"},
    };
    struct Case {
        std::vector<int> ids;
        std::string text;
    };
    const Case cases[] = {
        {{20, 21, 22, 23}, "Helloé world"},
        {{20, 21}, "Hello\uFFFD"},
        {{21, 21, 23}, "\uFFFD\uFFFD world"},
        {{26, 27}, "<0x4G>A"},
        {{0, 1, 2, 3, 4, 24, 25, 99, 20}, "Hello"},
        {{28, 29, 28}, ""},
        {{20, 30}, "Hello\n"},
        {{}, ""},
    };
    for (const auto& testCase : cases) {
        EXPECT_EQ(CoherePipeline::convertTokensToText(testCase.ids, vocabulary), testCase.text) << testCase.text;
    }
    EXPECT_EQ(CoherePipeline::convertTokensToText(std::vector<int>{20, 23}, {}), "");
}

TEST(CoherePipelineDecoding, MergeKeepsThePrefixAndDropsTheMatchedSuffixStart) {
    struct Case {
        std::vector<int> prefix;
        std::vector<int> suffix;
        int minMatch;
        std::vector<int> merged;
    };
    const Case cases[] = {
        {{1, 2, 3, 4, 5, 6}, {3, 4, 5, 6, 7, 8}, 4, {1, 2, 3, 4, 5, 6, 7, 8}},
        {{1, 2, 3, 4, 5, 6}, {3, 4, 5, 6, 7, 8}, 5, {1, 2, 3, 4, 5, 6, 3, 4, 5, 6, 7, 8}},
        {{1, 2, 3, 4, 5, 6}, {9, 3, 4, 5, 6, 3, 4, 5, 6, 7}, 4, {1, 2, 3, 4, 5, 6, 3, 4, 5, 6, 7}},
        {{}, {3, 4}, 4, {3, 4}},
        {{3, 4}, {}, 4, {3, 4}},
    };
    for (const auto& testCase : cases) {
        EXPECT_EQ(CoherePipeline::mergeTokenStreams(testCase.prefix, testCase.suffix, 32, testCase.minMatch),
                  testCase.merged);
    }
    // Only the last `windowTokens` of the prefix and the first of the suffix are compared.
    const std::vector<int> prefix{1, 2, 3, 4, 5, 6, 7, 8};
    const std::vector<int> suffix{1, 2, 3, 4, 9};
    EXPECT_EQ(CoherePipeline::mergeTokenStreams(prefix, suffix, 4, 4),
              (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 4, 9}));
    EXPECT_EQ(CoherePipeline::mergeTokenStreams(prefix, suffix, 8, 4), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

}  // namespace
}  // namespace sonarith
