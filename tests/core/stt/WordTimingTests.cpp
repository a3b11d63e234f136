#include "core/stt/RescoredTokenTimings.hpp"
#include "core/stt/STTWordTimingBuilder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <tuple>

namespace tolvane {
namespace {

using sonarith::TokenTiming;

TokenTiming token(std::string text, double start, double end, float confidence = 1) {
    return {std::move(text), 7, start, end, confidence};
}

TEST(STTWordTimingBuilder, JoinsPiecesIntoTimedWords) {
    const auto words = STTWordTimingBuilder::words(std::vector{
        token("\u2581hel", 0.10, 0.20, 0.9f), token("lo", 0.20, 0.35, 0.7f), token("\u2581world", 0.40, 0.60, 0.8f)});
    ASSERT_EQ(words.size(), 2u);
    EXPECT_EQ(words[0], (TimestampedWord{"hello", 100, 350, (0.9f + 0.7f) / 2.0f}));
    EXPECT_EQ(words[0].confidence, 0.7999999523162842);
    EXPECT_EQ(words[1], (TimestampedWord{"world", 400, 600, static_cast<double>(0.8f)}));
}

TEST(STTWordTimingBuilder, WordBoundaries) {
    struct Case {
        const char* label;
        std::vector<TokenTiming> tokens;
        std::vector<std::string> words;
    };
    const Case cases[] = {
        {"punctuation sticks to the word before", {token("\u2581yes", 0, 1), token(",", 1, 2)}, {"yes,"}},
        {"a lone marker ends the word", {token("\u2581a", 0, 1), token("\u2581", 1, 2), token("b", 2, 3)}, {"a", "b"}},
        {"an empty token is ignored", {token("\u2581a", 0, 1), token("", 1, 2), token("b", 2, 3)}, {"ab"}},
        {"a marker inside a token is a space", {token("\u2581x", 0, 1), token("a\u2581b", 1, 2)}, {"xa b"}},
        {"leading white space starts a word", {token("\u2581a", 0, 1), token(" b", 1, 2)}, {"a", "b"}},
        {"a token with a time that is not finite is skipped",
         {token("\u2581a", 0, 1), token("\u2581b", std::numeric_limits<double>::quiet_NaN(), 2),
          token("c", 2, std::numeric_limits<double>::infinity()), token("d", 3, 4)},
         {"ad"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> words;
        for (const auto& word : STTWordTimingBuilder::words(c.tokens)) words.push_back(word.word);
        EXPECT_EQ(words, c.words) << c.label;
    }
    EXPECT_TRUE(STTWordTimingBuilder::words(std::nullopt).empty());
    EXPECT_TRUE(STTWordTimingBuilder::words(std::vector<TokenTiming>{}).empty());
}

TEST(STTWordTimingBuilder, TimesAndStartsOfUnmarkedWords) {
    const auto words = STTWordTimingBuilder::words(
        std::vector{token("first", 0.0625, 0.0124), token("\u2581", 0.5, 0.6), token("next", 0.9, 1.0)});
    ASSERT_EQ(words.size(), 2u);
    EXPECT_EQ(words[0].startMs, 63);
    EXPECT_EQ(words[0].endMs, 12);
    EXPECT_EQ(words[1].startMs, 900);
}

// Recognised tokens of whole words: (text, startMs, endMs, confidence).
std::vector<TokenTiming> recognised(std::initializer_list<std::tuple<const char*, int, int, float>> words) {
    std::vector<TokenTiming> tokens;
    for (const auto& [text, start, end, confidence] : words) {
        tokens.push_back(token(std::string("\u2581") + text, start / 1000.0, end / 1000.0, confidence));
    }
    return tokens;
}

struct Expected {
    std::string word;
    std::int64_t startMs;
    std::int64_t endMs;
    float confidence;
    bool operator==(const Expected&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Expected& e) {
    return out << e.word << " " << e.startMs << "-" << e.endMs << " " << e.confidence;
}

std::vector<Expected> summary(const std::vector<TokenTiming>& tokens) {
    std::vector<Expected> result;
    for (const auto& t : tokens) {
        result.push_back({t.token, std::llround(t.startTime * 1000), std::llround(t.endTime * 1000), t.confidence});
    }
    return result;
}

TEST(RescoredTokenTimings, SameWordCountCopiesByPosition) {
    const auto tokens = RescoredTokenTimings::synthesizedTokenTimings(
        "hello World", recognised({{"hello", 0, 300, 0.5f}, {"world", 300, 700, 0.25f}}));
    ASSERT_TRUE(tokens);
    EXPECT_EQ(summary(*tokens), (std::vector<Expected>{{"\u2581hello", 0, 300, 0.5f}, {"\u2581World", 300, 700, 0.25f}}));
    EXPECT_EQ((*tokens)[0].tokenId, -1);
    EXPECT_EQ((*tokens)[1].tokenId, -2);
}

TEST(RescoredTokenTimings, DifferentWordCounts) {
    const auto fox = recognised({{"the", 0, 200, 0.9f}, {"quick", 200, 500, 0.8f}, {"brown", 500, 800, 0.7f},
                                 {"fox", 800, 1000, 0.6f}});
    struct Case {
        const char* label;
        std::vector<TokenTiming> recognised;
        const char* rescored;
        std::vector<Expected> expected;
    };
    const Case cases[] = {
        {"merged words take the span of what they replaced", fox, "the Quick-Brown fox",
         {{"\u2581the", 0, 200, 0.9f}, {"\u2581Quick-Brown", 200, 800, 0}, {"\u2581fox", 800, 1000, 0.6f}}},
        {"trailing new words are zero-length at the end", recognised({{"one", 0, 400, 1}, {"two", 400, 900, 1}}),
         "one two three four",
         {{"\u2581one", 0, 400, 1}, {"\u2581two", 400, 900, 1}, {"\u2581three", 900, 900, 0},
          {"\u2581four", 900, 900, 0}}},
        {"folded keys match across case and diacritics", recognised({{"cafe", 100, 400, 0.5f}, {"x", 400, 500, 1}}),
         "Café",
         {{"\u2581Café", 100, 400, 0.5f}}},
        {"punctuation is timed from the gap around it", recognised({{"a", 0, 100, 1}, {"b", 300, 400, 1}}),
         "a - b c",
         {{"\u2581a", 0, 100, 1}, {"\u2581-", 100, 300, 0}, {"\u2581b", 300, 400, 1}, {"\u2581c", 400, 400, 0}}},
        {"no match shares the whole span", recognised({{"x", 100, 200, 1}, {"y", 200, 600, 1}}), "p q r",
         {{"\u2581p", 100, 267, 0}, {"\u2581q", 267, 433, 0}, {"\u2581r", 433, 600, 0}}},
        {"a repeated word matches in order", recognised({{"a", 0, 100, 0.5f}, {"b", 100, 200, 1}, {"a", 200, 300, 0.25f}}),
         "a a",
         {{"\u2581a", 0, 100, 0.5f}, {"\u2581a", 200, 300, 0.25f}}},
        {"a leading new word shares from the first start", recognised({{"a", 100, 200, 1}, {"b", 200, 300, 1}}),
         "oh a b",
         {{"\u2581oh", 100, 100, 0}, {"\u2581a", 100, 200, 1}, {"\u2581b", 200, 300, 1}}},
        {"a span that would run backwards is clamped", recognised({{"a", 0, 500, 1}, {"b", 400, 600, 1}, {"c", 600, 700, 1}, {"d", 700, 800, 1}}),
         "a new b",
         {{"\u2581a", 0, 500, 1}, {"\u2581new", 500, 500, 0}, {"\u2581b", 400, 600, 1}}},
    };
    for (const auto& c : cases) {
        const auto tokens = RescoredTokenTimings::synthesizedTokenTimings(c.rescored, c.recognised);
        ASSERT_TRUE(tokens) << c.label;
        EXPECT_EQ(summary(*tokens), c.expected) << c.label;
        for (std::size_t i = 0; i < tokens->size(); ++i) EXPECT_EQ((*tokens)[i].tokenId, -static_cast<int>(i) - 1);
    }
}

TEST(RescoredTokenTimings, NothingToTime) {
    const auto words = recognised({{"a", 0, 100, 1}});
    EXPECT_EQ(RescoredTokenTimings::synthesizedTokenTimings(" ", words), std::nullopt);
    EXPECT_EQ(RescoredTokenTimings::synthesizedTokenTimings("a b", {}), std::nullopt);
}

TEST(RescoredTokenTimings, GreedyMatches) {
    const std::vector<TimestampedWord> original{{"a", 0, 0, 1}, {"b", 0, 0, 1}, {"a", 0, 0, 1}};
    using Match = RescoredTokenTimings::WordTimingAlignmentMatch;
    EXPECT_EQ(RescoredTokenTimings::wordTimingAlignmentMatches(original, {"a", "a"}),
              (std::vector<Match>{{0, 0}, {2, 1}}));
    EXPECT_EQ(RescoredTokenTimings::wordTimingAlignmentMatches(original, {"b", "B!", "a", "--"}),
              (std::vector<Match>{{1, 0}, {2, 2}}));
}

}  // namespace
}  // namespace tolvane
