#include "whisper/LogitsFiltering.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

#include "tests/whisper/LyreboxLogCapture.hpp"
#include "whisper/quorvexcore/MLMultiArrayUtilities.hpp"

namespace {

using lyrebox::LanguageLogitsFilter;
using lyrebox::SpecialTokens;
using lyrebox::SuppressBlankFilter;
using lyrebox::SuppressTokensFilter;
using lyrebox::TimestampRulesFilter;
using quorvexcore::Float16;
using Ids = std::vector<std::int64_t>;
using Runs = std::vector<std::pair<std::int64_t, std::int64_t>>;

// Whisper's multilingual vocabulary.
constexpr std::int64_t kFilterVocabulary = 51865;
constexpr std::uint16_t kFilterNegativeInfinityBits = 0xFC00;
// start of transcript, English, transcribe: the prompt of a window.
const Ids kFilterPrompt{50258, 50259, 50359};

std::shared_ptr<platform::MLMultiArray> makeFilterLogits(std::int64_t width, float value = 0) {
    return quorvexcore::makeMultiArray({1, 1, width}, platform::MLMultiArrayDataType::float16,
                                       Float16::fromFloat(value));
}

void setFilterLogit(platform::MLMultiArray& logits, std::int64_t id, float value) {
    logits.setValue(std::vector<std::int64_t>{0, 0, id}, static_cast<double>(value));
}

std::uint16_t filterLogitBits(const platform::MLMultiArray& logits, std::int64_t id) {
    const std::int64_t offset = quorvexcore::linearOffset(logits, std::vector<std::int64_t>{0, 0, id});
    return static_cast<const std::uint16_t*>(logits.dataPointer())[offset];
}

// The ids at negative infinity, as [begin, end) runs.
Runs suppressedRuns(const platform::MLMultiArray& logits) {
    Runs runs;
    const std::int64_t width = logits.shape().back();
    for (std::int64_t id = 0; id < width; ++id) {
        if (filterLogitBits(logits, id) != kFilterNegativeInfinityBits) continue;
        if (!runs.empty() && runs.back().second == id) {
            runs.back().second = id + 1;
        } else {
            runs.emplace_back(id, id + 1);
        }
    }
    return runs;
}

Ids withFilterPrompt(const Ids& sampled) {
    Ids tokens = kFilterPrompt;
    tokens.insert(tokens.end(), sampled.begin(), sampled.end());
    return tokens;
}

TEST(TimestampRulesFilterTests, KeepsTheTimestampGrammarOfMultilingualIds) {
    struct Case {
        const char* name;
        Ids tokens;
        Runs suppressed;
    };
    const std::vector<Case> cases{
        {"nothing sampled: only no-timestamps, no limit on the first timestamp", withFilterPrompt({}),
         {{50363, 50364}}},
        {"text then a timestamp: no text, no smaller timestamp", withFilterPrompt({1000, 50414}),
         {{0, 50257}, {50363, 50414}}},
        {"a complete pair: no timestamp", withFilterPrompt({50374, 50374}), {{50363, kFilterVocabulary}}},
        {"a lone timestamp counts as a pair", withFilterPrompt({50369}), {{50363, kFilterVocabulary}}},
        {"text after a pair: timestamps move on", withFilterPrompt({50374, 50374, 1000}), {{50363, 50375}}},
        {"previous-context prompt: no task among the first three", {50361, 123, 456, 50258, 50259, 50359, 1000},
         {}},
        {"empty token list", {}, {}},
    };
    const TimestampRulesFilter filter(SpecialTokens{}, 3, 1, true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto logits = makeFilterLogits(kFilterVocabulary);
        // Text and end of text far more likely than all timestamps together,
        // so no timestamp is forced.
        setFilterLogit(*logits, 100, 20);
        setFilterLogit(*logits, 50257, 20);
        const auto result = filter.filterLogits(logits, c.tokens);
        EXPECT_EQ(result, logits);
        EXPECT_EQ(suppressedRuns(*result), c.suppressed);
    }
}

TEST(TimestampRulesFilterTests, SampleBeginFollowsTheTaskTokenOrTheStoredValue) {
    const TimestampRulesFilter multilingual(SpecialTokens{}, 2, std::nullopt, true);
    EXPECT_EQ(multilingual.sampleBegin({50258, 50358}), 2);             // translate at 1, stored 2
    EXPECT_EQ(multilingual.sampleBegin({50258, 50259, 50359, 7}), 3);   // transcribe at 2
    EXPECT_EQ(multilingual.sampleBegin({50258, 50259, 1, 50359}), std::nullopt);  // beyond the first three
    EXPECT_EQ(multilingual.sampleBegin({}), std::nullopt);
    const TimestampRulesFilter english(SpecialTokens{}, 5, std::nullopt, false);
    EXPECT_EQ(english.sampleBegin({}), 5);
    EXPECT_EQ(english.sampleBegin({50258, 50359}), 5);
}

TEST(TimestampRulesFilterTests, ForcesATimestampWhenTimestampsHoldMostProbability) {
    // 1,501 timestamp logits of 0 (mass log 1501 ≈ 7.3) against a best text logit of 5.
    auto logits = makeFilterLogits(kFilterVocabulary);
    setFilterLogit(*logits, 100, 5);
    EXPECT_TRUE(TimestampRulesFilter::sumOfProbabilityOverTimestampsIsAboveAnyOtherToken(*logits, 50364));
    const TimestampRulesFilter filter(SpecialTokens{}, 3, std::nullopt, true);
    EXPECT_EQ(suppressedRuns(*filter.filterLogits(logits, kFilterPrompt)), (Runs{{0, 50364}}));

    // One finite timestamp as likely as the best text token: equal, so false.
    auto equal = makeFilterLogits(kFilterVocabulary);
    quorvexcore::fillLastDimension(*equal, {50364, kFilterVocabulary}, Float16{kFilterNegativeInfinityBits});
    setFilterLogit(*equal, 50400, 5);
    setFilterLogit(*equal, 100, 5);
    EXPECT_FALSE(TimestampRulesFilter::sumOfProbabilityOverTimestampsIsAboveAnyOtherToken(*equal, 50364));
    // Nudging the timestamp up one half-precision step tips it.
    setFilterLogit(*equal, 50400, 5.00390625F);
    EXPECT_TRUE(TimestampRulesFilter::sumOfProbabilityOverTimestampsIsAboveAnyOtherToken(*equal, 50364));
}

TEST(TimestampRulesFilterTests, EmptyRangesLogAndAnswerFalse) {
    lyrebox::testing::LyreboxLogCapture log(quorvexcore::Logging::LogLevel::error);
    auto logits = makeFilterLogits(100);
    setFilterLogit(*logits, 3, -30);
    EXPECT_FALSE(TimestampRulesFilter::sumOfProbabilityOverTimestampsIsAboveAnyOtherToken(*logits, 100));
    EXPECT_FALSE(TimestampRulesFilter::sumOfProbabilityOverTimestampsIsAboveAnyOtherToken(*logits, 0));

    // A filter whose timestamps lie beyond narrow logits writes only what fits.
    SpecialTokens narrow;
    narrow.endToken = 50;
    narrow.noTimestampsToken = 60;
    narrow.timeTokenBegin = 100;
    const TimestampRulesFilter filter(narrow, 1, std::nullopt, false);
    const auto result = filter.filterLogits(logits, {1, 20, 150});
    EXPECT_EQ(suppressedRuns(*result), (Runs{{0, 50}, {60, 61}}));
    EXPECT_EQ(log.messages, (std::vector<std::string>{"Cannot create `logSumExpInputDescriptor`",
                                                      "Cannot create `maxTextTokenLogProbInputDescriptor`",
                                                      "Cannot create `logSumExpInputDescriptor`"}));
}

TEST(SuppressBlankFilterTests, SuppressesWhitespaceAndEndOnlyAtTheFirstSampledPosition) {
    const SuppressBlankFilter filter(SpecialTokens{}, 4);
    for (const std::size_t count : {0, 3, 4, 5}) {
        SCOPED_TRACE(count);
        auto logits = makeFilterLogits(kFilterVocabulary);
        const auto result = filter.filterLogits(logits, Ids(count, 7));
        EXPECT_EQ(result, logits);
        EXPECT_EQ(suppressedRuns(*result), count == 4 ? (Runs{{220, 221}, {50257, 50258}}) : Runs{});
    }
}

TEST(SuppressTokensFilterTests, SetsItsIdsOnEveryCallAndSkipsIdsOutsideTheLogits) {
    const SuppressTokensFilter filter({9, 5});
    for (const Ids& tokens : {Ids{}, Ids{50258, 50259, 50359}, Ids{1, 2, 3, 4, 5}}) {
        auto logits = makeFilterLogits(kFilterVocabulary);
        EXPECT_EQ(suppressedRuns(*filter.filterLogits(logits, tokens)), (Runs{{5, 6}, {9, 10}}));
    }

    const SuppressTokensFilter empty({});
    auto untouched = makeFilterLogits(kFilterVocabulary);
    EXPECT_EQ(suppressedRuns(*empty.filterLogits(untouched, {1})), Runs{});

    // Out of range ids are kept in the list but never written (ASan watches
    // the memory around the array).
    const SuppressTokensFilter outside({-1, 64, 65, 1'000'000, 63});
    EXPECT_EQ(outside.suppressTokenIndexes().size(), 5U);
    auto small = makeFilterLogits(64);
    EXPECT_EQ(suppressedRuns(*outside.filterLogits(small, {})), (Runs{{63, 64}}));
}

TEST(LanguageLogitsFilterTests, ListsNonLanguageIdsAndActsFromSampleBegin) {
    std::unordered_set<std::int64_t> languages;
    for (std::int64_t id = 50259; id < 50259 + 99; ++id) languages.insert(id);
    const LanguageLogitsFilter filter(languages, kFilterVocabulary, 2);

    const auto& indexes = filter.nonLanguageTokenIndexes();
    ASSERT_EQ(indexes.size(), 51766U);
    EXPECT_TRUE(std::is_sorted(indexes.begin(), indexes.end()));
    EXPECT_EQ(indexes[50258], (Ids{0, 0, 50258}));
    EXPECT_EQ(indexes[50259], (Ids{0, 0, 50358}));
    EXPECT_EQ(indexes.back(), (Ids{0, 0, kFilterVocabulary - 1}));

    auto early = makeFilterLogits(kFilterVocabulary);
    EXPECT_EQ(suppressedRuns(*filter.filterLogits(early, {50258})), Runs{});
    for (const Ids& tokens : {Ids{50258, 50259}, Ids{50258, 50259, 50359}}) {
        auto logits = makeFilterLogits(kFilterVocabulary);
        EXPECT_EQ(suppressedRuns(*filter.filterLogits(logits, tokens)),
                  (Runs{{0, 50259}, {50259 + 99, kFilterVocabulary}}));
    }

    EXPECT_TRUE(LanguageLogitsFilter::getNonLanguageTokenIndexes(-5, languages).empty());
    EXPECT_TRUE(LanguageLogitsFilter::getNonLanguageTokenIndexes(0, languages).empty());
    // Built for a wider vocabulary than the logits: only ids that fit are written.
    const LanguageLogitsFilter wide({1}, 10, 0);
    auto narrow = makeFilterLogits(4);
    EXPECT_EQ(suppressedRuns(*wide.filterLogits(narrow, {})), (Runs{{0, 1}, {2, 4}}));
}

}  // namespace
