// The vocabulary rescorer's core: construction and configuration, words from
// token pieces, the candidate search and its guards, the constrained-CTC
// evaluation over scripted matrices, arbitration and finalization, and the
// evidence with its base-text alignment.

#include "speech/vocabulary/VocabularyRescorer.hpp"

#include "speech/vocabulary/VocabularyRescorerInternal.hpp"
#include "tests/speech/hub/FakeHub.hpp"
#include "tests/speech/vocabulary/CtcTestModels.hpp"
#include "tests/speech/vocabulary/RescorerTestSupport.hpp"
#include "tests/support/FailureText.hpp"
#include "tests/support/TempState.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>

namespace sonarith {
namespace {

namespace fs = std::filesystem;
using namespace sonarith::testing;
using R = VocabularyRescorer;

constexpr float kRescorerInfinity = std::numeric_limits<float>::infinity();

using tolvane::testing::failureOf;

// ---------------------------------------------------------------- construction and configuration

TEST(VocabularyRescorer, CreateLoadsTheTokenizerAndLeavesTheSwitchesOff) {
    tolvane::testing::TempState state;
    const fs::path folder = state.root() / "ctc";
    writeText(folder / "tokenizer.json", tenPieceTokenizerJSON());
    const auto rescorer = R::create(matrixSpotter(), vocabularyOf({CustomVocabularyTerm("kube")}),
                                    R::Config::defaultConfig(), folder);
    ASSERT_NE(rescorer.ctcTokenizer(), nullptr);
    EXPECT_EQ(rescorer.ctcTokenizer()->encode("kube"), (Ids{8, 5}));
    EXPECT_FALSE(rescorer.debugMode());
    EXPECT_FALSE(rescorer.useBKTree());
    EXPECT_EQ(rescorer.bkTree(), nullptr);
    EXPECT_EQ(rescorer.bkTreeMaxDistance(), 3);
    EXPECT_EQ(rescorer.logger().category(), "VocabularyRescorer");

    // Without a folder, the 110M model's default folder; its absence is the
    // tokenizer's own error, unchanged.
    const fs::path none = state.root() / "none";
    EXPECT_EQ(failureOf([&] { (void)R::create(matrixSpotter(), vocabularyOf({}), {}, none); }),
              "tokenizer.json not found at " + (none / "tokenizer.json").string());
    EXPECT_EQ(failureOf([&] { (void)R::create(matrixSpotter(), vocabularyOf({}), {}, std::nullopt); }),
              "tokenizer.json not found at " + (CtcTokenizer::getCtcModelDirectory() / "tokenizer.json").string());

    // The internal switch on builds the tree of the vocabulary.
    const auto word = rescorerOf(vocabularyOf({CustomVocabularyTerm("kube")}), nullptr, {.useBKTree = true});
    ASSERT_NE(word.bkTree(), nullptr);
    EXPECT_EQ(word.bkTree()->count(), 1);
}

TEST(VocabularyRescorer, AdaptiveWeight) {
    const R::Config defaults;
    R::Config off;
    off.useAdaptiveThresholds = false;
    for (const std::int64_t count : {0, 1, 3, 6, 12}) EXPECT_EQ(off.adaptiveCbw(3.0f, count), 3.0f) << count;
    for (const std::int64_t count : {0, 1, 2, 3}) EXPECT_EQ(defaults.adaptiveCbw(3.0f, count), 3.0f) << count;
    EXPECT_FLOAT_EQ(defaults.adaptiveCbw(3.0f, 6), 3.9f);
    EXPECT_FLOAT_EQ(defaults.adaptiveCbw(3.0f, 12), 4.8f);
    R::Config tapered;
    tapered.shortTermCbwTaperPivot = 4;
    EXPECT_FLOAT_EQ(tapered.adaptiveCbw(4.0f, 1), 0.25f);
    EXPECT_FLOAT_EQ(tapered.adaptiveCbw(4.0f, 2), 1.0f);
    EXPECT_FLOAT_EQ(tapered.adaptiveCbw(4.0f, 0), 0.25f);
    EXPECT_FLOAT_EQ(tapered.adaptiveCbw(4.0f, 3), 2.25f);
    // No reference count: the base weight, never a division by zero.
    R::Config noReference;
    noReference.referenceTokenCount = 0;
    EXPECT_EQ(noReference.adaptiveCbw(3.0f, 6), 3.0f);
}

TEST(VocabularyRescorer, DefaultConfigReadsTheEnvironmentOncePerProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* pivot;
        const char* rescue;
        std::int64_t expectedPivot;
        bool expectedRescue;
    };
    for (const auto& c : {Case{"abc", "No", 1, false}, Case{" 4", "maybe", 1, true}, Case{"4", "off", 4, false}}) {
        EXPECT_EXIT(
            {
                ::setenv("SONA_CBW_TAPER_PIVOT", c.pivot, 1);
                ::setenv("SONA_SPOTTER_RESCUE", c.rescue, 1);
                ::setenv("SONA_SPOTTER_MIN_SIM", "0.25", 1);
                const R::Config first = R::Config::defaultConfig();
                // Later changes are not seen.
                ::setenv("SONA_CBW_TAPER_PIVOT", "7", 1);
                ::setenv("SONA_SPOTTER_RESCUE", c.expectedRescue ? "off" : "on", 1);
                const bool ok = first.shortTermCbwTaperPivot == c.expectedPivot &&
                                first.spotterRescueEnabled == c.expectedRescue &&
                                first.spotterRescueMinSimilarity == 0.25f && first.shortTermCbwTaperExponent == 2.0f &&
                                first.spotterRescueMultiWordMinSimilarity == 0.0f && first.useAdaptiveThresholds &&
                                first.referenceTokenCount == 3 && R::Config::defaultConfig() == first;
                std::exit(ok ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "")
            << c.pivot << " / " << c.rescue;
    }
}

// ---------------------------------------------------------------- words from token pieces

TEST(VocabularyRescorer, WordTimingsFromPieces) {
    using W = R::WordTiming;
    struct Case {
        std::vector<Piece> pieces;
        std::vector<W> expected;
    };
    const std::string mark = "\u2581";
    const Case cases[] = {
        {{{mark + "Hel", 0.0, 0.2}, {"lo", 0.2, 0.4}, {mark + "world", 0.5, 0.9}},
         {W{"Hello", 0.0, 0.4, IndexRange{0, 2}}, W{"world", 0.5, 0.9, IndexRange{2, 3}}}},
        {{{mark + "foo", 0.0, 0.2}, {"<blank>", 0.2, 0.3}, {"bar", 0.3, 0.5}}, {W{"foobar", 0.0, 0.5, std::nullopt}}},
        {{{mark + "foo", 0.0, 0.2}, {"<blank>", 0.2, 0.3}, {mark + "bar", 0.3, 0.5}},
         {W{"foo", 0.0, 0.2, IndexRange{0, 1}}, W{"bar", 0.3, 0.5, IndexRange{2, 3}}}},
        {{{mark, 0.0, 0.1}, {"foo", 0.1, 0.3}}, {W{"foo", 0.1, 0.3, IndexRange{1, 2}}}},
        {{{"go", 0.0, 0.1}, {mark + "on", 0.2, 0.3}}, {W{"go", 0.0, 0.1, IndexRange{0, 1}}, W{"on", 0.2, 0.3, IndexRange{1, 2}}}},
        {{{" a", 0.0, 0.1}, {"b", 0.1, 0.2}, {"<pad>", 0.2, 0.9}, {"", 0.9, 1.0}},
         {W{"ab", 0.0, 0.2, IndexRange{0, 2}}}},
        {{{"<pad>", 0.0, 0.1}, {"<blank>", 0.1, 0.2}}, {}},
        {{}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(R::buildWordTimings(timingsOf(c.pieces)), c.expected)
            << (c.pieces.empty() ? std::string("<none>") : c.pieces.front().text);
    }
}

// ---------------------------------------------------------------- candidate search and guards

std::vector<std::pair<std::string, std::int64_t>> keys(const std::vector<R::CandidateMatch>& matches) {
    std::vector<std::pair<std::string, std::int64_t>> result;
    for (const auto& match : matches) result.emplace_back(match.term.text, match.spanLength);
    return result;
}
using Keys = std::vector<std::pair<std::string, std::int64_t>>;

TEST(VocabularyRescorer, CandidateSearch) {
    const auto rescorer = rescorerOf(
        vocabularyOf({CustomVocabularyTerm("Datadog", std::nullopt, std::vector<std::string>{"ddog"}),
                      CustomVocabularyTerm("abcde"), CustomVocabularyTerm("abcdef"), CustomVocabularyTerm("..."),
                      CustomVocabularyTerm("Strict", std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0.9f)}),
        nullptr);
    EXPECT_TRUE(rescorer.findCandidateTermsForWord("", {"data", "dog"}, 0.0f, std::nullopt).empty());
    // Aliases play no part: "ddog" is 0.57 like "datadog".
    EXPECT_EQ(keys(rescorer.findCandidateTermsForWord("ddog", {}, 0.6f, std::nullopt)), Keys{});
    // The glued three-word form "abcde" (5 characters) is never compared;
    // "abcdef" (6) is.
    EXPECT_EQ(keys(rescorer.findCandidateTermsForWord("ab", {"c", "de"}, 0.8f, std::nullopt)), Keys{});
    EXPECT_EQ(keys(rescorer.findCandidateTermsForWord("ab", {"cd", "ef"}, 0.8f, std::nullopt)),
              (Keys{{"abcdef", 3}}));
    // Empty adjacent words: only the word alone.
    EXPECT_EQ(keys(rescorer.findCandidateTermsForWord("abcdex", {"", ""}, 0.8f, std::nullopt)),
              (Keys{{"abcde", 1}, {"abcdef", 1}}));
    // A term's own threshold: "strikt" is 0.83 like "strict", below 0.9.
    EXPECT_EQ(keys(rescorer.findCandidateTermsForWord("strikt", {}, 0.5f, std::nullopt)), Keys{});
    EXPECT_EQ(keys(rescorer.findCandidateTermsForWord("data", {"dog"}, 0.9f, std::nullopt)), (Keys{{"Datadog", 2}}));
}

TEST(VocabularyRescorer, CandidateOrderAndTreeMode) {
    // "abcd" + "vwxyz": span 1 against "abcdq" and "abcdr" (0.8 each) and
    // span 2 as a phrase against "abcd vwxqq" (0.8).
    const auto vocabulary = vocabularyOf({CustomVocabularyTerm("abcdq"), CustomVocabularyTerm("abcd vwxQQ"),
                                          CustomVocabularyTerm("abcdr")});
    const auto linear = rescorerOf(vocabulary, nullptr);
    const auto matches = linear.findCandidateTermsForWord("abcd", {"vwxyz"}, 0.75f, std::nullopt);
    EXPECT_EQ(keys(matches), (Keys{{"abcd vwxQQ", 2}, {"abcdq", 1}, {"abcdr", 1}}));
    for (const auto& match : matches) EXPECT_FLOAT_EQ(match.similarity, 0.8f);

    // On a small table the tree finds what the linear scan finds.
    const auto table = vocabularyOf({CustomVocabularyTerm("kubernetes"), CustomVocabularyTerm("datadog"),
                                     CustomVocabularyTerm("grafana"), CustomVocabularyTerm("terraform"),
                                     CustomVocabularyTerm("postgres")});
    const auto scan = rescorerOf(table, nullptr);
    const auto tree = rescorerOf(table, nullptr, {.useBKTree = true});
    struct Query {
        std::string word;
        std::vector<std::string> adjacent;
    };
    // (With following words the tree also compares phrases with one-word
    // terms, which the scan never does.)
    for (const auto& q : {Query{"kubernetis", {}}, Query{"grafina", {}}, Query{"datadg", {}},
                          Query{"postgress", {}}, Query{"nothing", {"here"}}}) {
        EXPECT_EQ(tree.findCandidateTermsForWord(q.word, q.adjacent, 0.6f, 0.6f),
                  scan.findCandidateTermsForWord(q.word, q.adjacent, 0.6f, 0.6f))
            << q.word;
    }
    EXPECT_FALSE(tree.findCandidateTermsForWord("kubernetis", {}, 0.6f, 0.6f).empty());
}

TEST(VocabularyRescorer, GuardRules) {
    const auto rescorer = rescorerOf(vocabularyOf({}), nullptr);
    const auto term = [](const char* text, std::optional<float> own = std::nullopt) {
        return CustomVocabularyTerm(text, std::nullopt, std::nullopt, std::nullopt, std::nullopt, own);
    };
    struct Case {
        CustomVocabularyTerm term;
        std::vector<std::string> span;
        float similarity;
        bool passes;
    };
    const Case cases[] = {
        {term("Nebula", 0.9f), {"nebulo"}, 0.85f, false},
        {term("Nebula", 0.9f), {"nebulo"}, 0.9f, true},
        // 4 characters against 6: ratio 0.67 needs 0.8.
        {term("Nebula"), {"nebu"}, 0.79f, false},
        {term("Nebula"), {"nebu"}, 0.8f, true},
        // 5 characters are never raised, whatever the ratio.
        {term("Nebulizers"), {"nebul"}, 0.5f, true},
        // A single stopword is skipped whatever its similarity.
        {term("The"), {"the"}, 1.0f, false},
        // Spans: the floor, and a multi-word stopword raising to 0.85.
        {term("Nebula"), {"neb", "ula"}, 0.54f, false},
        {term("Nebula"), {"neb", "ula"}, 0.55f, true},
        {term("Nebula"), {"the", "nebula"}, 0.84f, false},
        {term("Nebula"), {"the", "nebula"}, 0.85f, true},
        {term("Nebula"), {"went", "nebula"}, 0.56f, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(detail::passesGuardRules(rescorer, c.term, c.span, c.similarity, 0.5f), c.passes)
            << c.term.text << " / " << c.span.front() << " / " << c.similarity;
    }
    EXPECT_FLOAT_EQ(detail::checkLengthRatioRules(rescorer, "nebu", "Nebula", 0.9f, 0.5f), 0.8f);
    EXPECT_FLOAT_EQ(detail::checkLengthRatioRules(rescorer, "nebul", "Nebulizers", 0.9f, 0.5f), 0.5f);
    EXPECT_EQ(detail::checkStopwordRules(rescorer, "the", 1, {"the"}, "The", 0.5f),
              (detail::StopwordDecision{true, 0.5f}));
    EXPECT_EQ(detail::checkStopwordRules(rescorer, "went", 2, {"went", "nebula"}, "x", 0.9f),
              (detail::StopwordDecision{false, 0.9f}));
    EXPECT_EQ(R::multiWordStopwords().size(), 83u);
    EXPECT_EQ(R::stopwords().size(), 122u);
}

TEST(VocabularyRescorer, NonNumericReasons) {
    const std::string numeric = "CTC-vs-CTC: 'Nebula'=-1.00 <= 'nebulo'=-0.50";
    EXPECT_EQ(R::nonNumericComparisonReason("No tokenizer available", true, false), "No tokenizer available");
    EXPECT_EQ(R::nonNumericComparisonReason(numeric, true, false),
              "CTC comparison rejected: one or more finite diagnostic scores were unavailable");
    EXPECT_EQ(R::nonNumericComparisonReason("CTC-vs-CTC: 'a'=-1.00 > 'b'=-inf", true, true),
              "CTC comparison passed: one or more finite diagnostic scores were unavailable");
    EXPECT_EQ(R::nonNumericComparisonReason(numeric, false, false),
              "CTC comparison unavailable: required finite score evidence was missing");
}

// ---------------------------------------------------------------- constrained-CTC evaluation

R::CTCMatchCandidate candidateOf(std::string phrase, std::string term, Ids tokens, double start, double end,
                                 std::int64_t span = 1) {
    R::CTCMatchCandidate candidate;
    candidate.origin = CandidateOrigin::termCentricSingleWord;
    candidate.originalPhrase = std::move(phrase);
    candidate.vocabTerm = std::move(term);
    candidate.vocabTokens = std::move(tokens);
    candidate.similarity = 0.7f;
    candidate.spanLength = span;
    for (std::int64_t i = 0; i < span; ++i) candidate.spanIndices.push_back(i);
    candidate.spanStartTime = start;
    candidate.spanEndTime = end;
    return candidate;
}

TEST(VocabularyRescorer, EvaluationWindowIsClampedToTheMatrix) {
    // The term's tokens 1, 2 fill frames 0 and 1; the phrase's 3, 4 the last two.
    const auto tokenizer = std::make_shared<ScriptedTokenizer>(std::map<std::string, Ids>{{"tasel", {3, 4}}});
    const auto rescorer = rescorerOf(vocabularyOf({}), tokenizer);
    const auto logProbs = spelled({1, 2, kMatrixBlank, kMatrixBlank, kMatrixBlank, 3, 4});
    // Starts at 0.05 s with a margin of 0.5 s: the window starts at row 0.
    auto result = rescorer.evaluateCTCMatch(candidateOf("tasel", "Tassel", {1, 2}, 0.05, 0.15), logProbs, 0.1, 0.0f, 0.5);
    EXPECT_EQ(result.rawVocabularyCTCScore, 0.0f);
    // The window is [0, 6): the phrase's frames 5 and 6 are not both in it.
    EXPECT_EQ(result.rawOriginalCTCScore, -20.0f);
    // Ends past the last row: cut at the row count.
    result = rescorer.evaluateCTCMatch(candidateOf("tasel", "Tassel", {1, 2}, 0.55, 9.0), logProbs, 0.1, 0.0f, 0.0);
    EXPECT_EQ(result.rawOriginalCTCScore, 0.0f);
    EXPECT_EQ(result.rawVocabularyCTCScore, -20.0f);
    EXPECT_TRUE(result.comparisonWasPerformed);
    EXPECT_FALSE(result.shouldReplace);
    EXPECT_EQ(result.originalScore, 0.0f);
    EXPECT_EQ(result.boostedVocabScore, -20.0f);
    EXPECT_EQ(result.reason, "CTC-vs-CTC: 'Tassel'=-20.00 <= 'tasel'=0.00");
    // A window shorter than the tokens: the term cannot fit at all.
    result = rescorer.evaluateCTCMatch(candidateOf("tasel", "Tassel", {1, 2, 3}, 0.65, 0.7), logProbs, 0.1, 0.0f, 0.0);
    EXPECT_EQ(result.boostedVocabScore, -kRescorerInfinity);
    EXPECT_EQ(result.rawVocabularyCTCScore, std::nullopt);
}

TEST(VocabularyRescorer, EvaluationDecidesStrictlyAndWeighsTheChosenTokens) {
    // Every sequence scores -1 per token on a uniform matrix.
    const auto logProbs = uniform(20);
    const auto tokenizer = std::make_shared<ScriptedTokenizer>(
        std::map<std::string, Ids>{{"tessel ate", {1, 2}}, {"Tesselate", {1, 2}}},
        std::map<std::string, Ids>{{"tessellate", {1, 2, 3, 4, 5, 6}}, {"Tessellate", {1, 2, 3, 4, 5, 6}}});
    const auto rescorer = rescorerOf(vocabularyOf({}), tokenizer);

    // Equal scores keep the phrase.
    auto result = rescorer.evaluateCTCMatch(candidateOf("Tesselate", "tessellate", {3, 4}, 0.0, 2.0), logProbs, 0.1,
                                            0.0f, 0.0);
    EXPECT_FALSE(result.shouldReplace);
    EXPECT_NE(result.reason.find(" <= "), std::string::npos) << result.reason;
    EXPECT_EQ(result.reason, "CTC-vs-CTC: 'tessellate'=-1.00 <= 'Tesselate'=-1.00");
    EXPECT_EQ(result.replacement, "Tessellate");  // capitalised like the recognised word

    // A tie with the glued spelling keeps the two boundary tokens: weight 3.0.
    result = rescorer.evaluateCTCMatch(candidateOf("tessel ate", "tessellate", {3, 4}, 0.0, 2.0, 2), logProbs, 0.1,
                                       3.0f, 0.0);
    EXPECT_TRUE(result.shouldReplace);
    EXPECT_EQ(result.effectiveBoost, 3.0f);
    EXPECT_FLOAT_EQ(result.boostedVocabScore, 2.0f);
    EXPECT_EQ(result.replacement, "tessellate");
    EXPECT_EQ(result.reason, "CTC-vs-CTC (multi-word): 'tessellate'=2.00 > 'tessel ate'=-1.00");

    // Strictly better glued tokens are chosen and their six tokens weigh 3.9.
    CtcLogProbs better = uniform(20);
    for (std::size_t t = 0; t < 6; ++t) better[t][t + 1] = 0.0f;
    result = rescorer.evaluateCTCMatch(candidateOf("tessel ate", "tessellate", {7, 3}, 0.0, 2.0, 2), better, 0.1,
                                       3.0f, 0.0);
    EXPECT_EQ(result.rawVocabularyCTCScore, 0.0f);
    ASSERT_TRUE(result.effectiveBoost);
    EXPECT_FLOAT_EQ(*result.effectiveBoost, 3.9f);
}

TEST(VocabularyRescorer, EvaluationWithoutEvidence) {
    const auto logProbs = uniform(10);
    const auto candidate = candidateOf("blah", "Nebula", {1, 2}, 0.0, 1.0);
    const auto none = rescorerOf(vocabularyOf({}), nullptr).evaluateCTCMatch(candidate, logProbs, 0.1, 3.0f, 0.0);
    EXPECT_EQ(none.reason, "No tokenizer available");
    EXPECT_FALSE(none.comparisonWasPerformed);
    EXPECT_FALSE(none.shouldReplace);
    EXPECT_EQ(none.originalScore, -kRescorerInfinity);
    EXPECT_EQ(none.boostedVocabScore, -1.0f);
    EXPECT_EQ(none.rawVocabularyCTCScore, -1.0f);
    EXPECT_EQ(none.effectiveBoost, std::nullopt);
    EXPECT_EQ(none.replacement, "Nebula");

    const auto empty = rescorerOf(vocabularyOf({}), std::make_shared<ScriptedTokenizer>(std::map<std::string, Ids>{}))
                           .evaluateCTCMatch(candidate, logProbs, 0.1, 3.0f, 0.0);
    EXPECT_EQ(empty.reason, "Empty tokens for original phrase");
    EXPECT_FALSE(empty.comparisonWasPerformed);
    EXPECT_EQ(empty.rawOriginalCTCScore, std::nullopt);

    // Frame timings that cannot be turned into rows.
    const auto rescorer =
        rescorerOf(vocabularyOf({}), std::make_shared<ScriptedTokenizer>(std::map<std::string, Ids>{{"blah", {3}}}));
    struct Timing {
        double frameDuration;
        double start;
        double end;
        double margin;
    };
    const double nan = std::nan("");
    const double inf = std::numeric_limits<double>::infinity();
    for (const auto& t : {Timing{0.0, 0.0, 1.0, 0.1}, Timing{-0.04, 0.0, 1.0, 0.1}, Timing{nan, 0.0, 1.0, 0.1},
                          Timing{inf, 0.0, 1.0, 0.1}, Timing{0.04, nan, 1.0, 0.1}, Timing{0.04, 0.0, inf, 0.1},
                          Timing{0.04, 0.0, 1.0, -inf}, Timing{1e-320, 0.0, 1.0, 0.1}}) {
        auto c = candidate;
        c.spanStartTime = t.start;
        c.spanEndTime = t.end;
        const auto result = rescorer.evaluateCTCMatch(c, logProbs, t.frameDuration, 3.0f, t.margin);
        EXPECT_EQ(result.reason, "Invalid frame timing") << t.frameDuration << " " << t.start << " " << t.end;
        EXPECT_FALSE(result.shouldReplace);
        EXPECT_FALSE(result.comparisonWasPerformed);
        EXPECT_EQ(result.originalScore, -kRescorerInfinity);
    }
}

// ---------------------------------------------------------------- arbitration and finalization

R::PendingReplacement pendingOf(float similarity, std::vector<std::int64_t> indices, std::string replacement,
                                std::optional<std::int64_t> id = std::nullopt) {
    R::PendingReplacement pending;
    pending.candidateID = id;
    pending.candidate.spanIndices = std::move(indices);
    pending.candidate.spanLength = static_cast<std::int64_t>(pending.candidate.spanIndices.size());
    pending.candidate.originalPhrase = "phrase";
    pending.result.shouldReplace = true;
    pending.result.comparisonWasPerformed = true;
    pending.result.replacement = std::move(replacement);
    pending.similarity = similarity;
    return pending;
}

std::vector<std::string> winners(const std::vector<R::PendingReplacement>& pending,
                                 const std::set<std::int64_t>& occupied = {}) {
    std::vector<std::string> result;
    for (const auto& p : R::arbitratePendingReplacements(pending, occupied).accepted) result.push_back(p.result.replacement);
    return result;
}
using Names = std::vector<std::string>;

TEST(VocabularyRescorer, Arbitration) {
    EXPECT_EQ(winners({pendingOf(0.91f, {1}, "B"), pendingOf(0.93f, {0, 1}, "A")}), Names{"A"});
    EXPECT_EQ(winners({pendingOf(0.93f, {1}, "A"), pendingOf(0.91f, {0, 1}, "B")}), Names{"A"});
    // Same bucket: fewer words first, even at a lower similarity.
    EXPECT_EQ(winners({pendingOf(0.92f, {0, 1}, "A"), pendingOf(0.90f, {0}, "B")}), Names{"B"});
    EXPECT_EQ(winners({pendingOf(0.90f, {0}, "B"), pendingOf(0.92f, {0}, "A")}), Names{"A"});
    // Full ties keep the appending order.
    EXPECT_EQ(winners({pendingOf(0.9f, {0}, "first"), pendingOf(0.9f, {0}, "second")}), Names{"first"});
    EXPECT_EQ(winners({pendingOf(0.6f, {0}, "low"), pendingOf(0.9f, {3}, "high")}), (Names{"high", "low"}));
    EXPECT_EQ(winners({pendingOf(0.9f, {2, 3}, "taken"), pendingOf(0.6f, {0}, "free")}, {3}), Names{"free"});
    EXPECT_EQ(winners({pendingOf(0.9f, {}, "spanless"), pendingOf(0.9f, {}, "again")}), (Names{"spanless", "again"}));
}

TEST(VocabularyRescorer, FinalizationRebuildsTheText) {
    const auto rescorer = rescorerOf(vocabularyOf({}), nullptr);
    std::vector<detail::ModifiedWord> words{{"I", 0, 1}, {"love", 1, 2}, {"new", 2, 3}, {"york", 3, 4}, {"", 4, 5},
                                            {"ok", 5, 6}};
    std::set<std::int64_t> replaced;
    std::vector<R::RescoringResult> replacements;
    auto output = detail::finalizeReplacements(
        rescorer, {pendingOf(0.9f, {2, 3}, "New York"), pendingOf(0.8f, {5}, "")}, words, replaced, replacements,
        nullptr);
    EXPECT_EQ(output.text, "I love New York");
    EXPECT_TRUE(output.wasModified);
    EXPECT_EQ(replaced, (std::set<std::int64_t>{2, 3, 5}));
    ASSERT_EQ(output.replacements.size(), 2u);
    EXPECT_EQ(output.replacements[0].replacementWord, "New York");
    EXPECT_TRUE(output.replacements[0].shouldReplace);
    EXPECT_EQ(words[3].word, "");
    EXPECT_EQ(words[3].startTime, 3);

    std::vector<detail::ModifiedWord> plain{{"a", 0, 1}, {"b", 1, 2}};
    std::vector<R::RescoringResult> none;
    std::set<std::int64_t> empty;
    output = detail::finalizeReplacements(rescorer, {}, plain, empty, none, nullptr);
    EXPECT_EQ(output, (R::RescoreOutput{"a b", {}, false, {}}));
}

// ---------------------------------------------------------------- evidence

TEST(VocabularyRescorer, BaseWordsAlignToLexicalByteRanges) {
    using Ranges = std::vector<std::optional<IndexRange>>;
    const auto align = &R::alignBaseWordsToUTF8Ranges;
    EXPECT_EQ(align("Hello, \u201Cworld\u201D.", {"Hello,", "\u201Cworld\u201D."}),
              (Ranges{IndexRange{0, 5}, IndexRange{10, 15}}));
    EXPECT_EQ(align("pay $5 for A+ now", {"pay", "$5", "for", "A+", "now"}),
              (Ranges{IndexRange{0, 3}, IndexRange{4, 6}, IndexRange{7, 10}, IndexRange{11, 13}, IndexRange{14, 17}}));
    EXPECT_EQ(align("Stop! Why? Note: (aside)", {"Stop!", "Why?", "Note:", "(aside)"}),
              (Ranges{std::nullopt, std::nullopt, std::nullopt, std::nullopt}));
    EXPECT_EQ(align("a--b", {"a", "-", "b"}), (Ranges(3)));
    EXPECT_EQ(align("a a", {"a"}), (Ranges(1)));
    EXPECT_EQ(align("Hello world", {"hello", "world"}), (Ranges(2)));
    EXPECT_EQ(align("Hello world", {"Hello", ""}), (Ranges(2)));
    EXPECT_EQ(align("anything", {}), Ranges{});
    // A word that would end inside a character ("e" before a combining accent).
    EXPECT_EQ(align("cafe\xCC\x81", {"cafe"}), (Ranges(1)));
    // Gaps may hold line breaks and several spaces.
    EXPECT_EQ(align("  one\n\ntwo ", {"one", "two"}), (Ranges{IndexRange{2, 5}, IndexRange{7, 10}}));

    EXPECT_EQ(R::substring("h\u00E9llo", {0, 3}), "h\u00E9");
    EXPECT_EQ(R::substring("h\u00E9llo", {0, 2}), std::nullopt);
    EXPECT_EQ(R::substring("abc", {-1, 2}), std::nullopt);
    EXPECT_EQ(R::substring("abc", {2, 1}), std::nullopt);
    EXPECT_EQ(R::substring("abc", {1, 4}), std::nullopt);
    EXPECT_TRUE(detail::isSafeLexicalBoundary("\u20AC"));
    EXPECT_TRUE(detail::isSafeLexicalBoundary("="));
    EXPECT_FALSE(detail::isSafeLexicalBoundary(")"));
}

TEST(VocabularyRescorer, EvidenceRecordsAndReconciles) {
    R::CandidateEvidenceCollector collector;
    collector.baseText = "we use Nebulla and Kafka";
    collector.baseWords = {"we", "use", "Nebulla", "and", "Kafka"};
    collector.baseWordUTF8Ranges = R::alignBaseWordsToUTF8Ranges(collector.baseText, collector.baseWords);

    const auto result = [](bool performed, bool replace, std::optional<float> boost) {
        R::CTCMatchResult r;
        r.comparisonWasPerformed = performed;
        r.shouldReplace = replace;
        r.rawVocabularyCTCScore = -1.0f;
        r.rawOriginalCTCScore = -2.0f;
        r.effectiveBoost = boost;
        r.reason = std::string("CTC-vs-CTC: 'x'=1.00 ") + (replace ? ">" : "<=") + " 'y'=0.00";
        return r;
    };
    auto single = candidateOf("Nebulla", "Nebula", {1}, 0.5, 0.9);
    single.spanIndices = {2};
    auto spanning = candidateOf("Nebulla and", "Nebula", {1}, 0.5, 1.2, 2);
    spanning.spanIndices = {2, 3};
    auto scattered = candidateOf("use Nebulla", "Nebula", {1}, 0.2, 0.9, 2);
    scattered.spanIndices = {2, 4};
    auto infinite = candidateOf("Kafka", "Kafkaesque", {1}, std::nan(""), 2.0);
    infinite.spanIndices = {4};

    EXPECT_EQ(R::recordCandidateEvidence(single, result(true, true, 3.0f), nullptr), std::nullopt);
    EXPECT_TRUE(collector.candidates.empty());

    EXPECT_EQ(R::recordCandidateEvidence(single, result(true, true, 3.0f), &collector), 0);
    EXPECT_EQ(R::recordCandidateEvidence(spanning, result(true, true, 3.0f), &collector), 1);
    EXPECT_EQ(R::recordCandidateEvidence(scattered, result(true, false, 3.0f), &collector), 2);
    EXPECT_EQ(R::recordCandidateEvidence(infinite, result(true, false, kRescorerInfinity), &collector), 3);
    EXPECT_EQ(R::recordCandidateEvidence(infinite, result(false, false, std::nullopt), &collector), 4);

    const auto& c = collector.candidates;
    EXPECT_EQ(c[0].wordRange, (IndexRange{2, 3}));
    EXPECT_EQ(c[0].baseTextUTF8Range, (IndexRange{7, 14}));
    EXPECT_EQ(c[0].reason, "CTC-vs-CTC: 'x'=1.00 > 'y'=0.00");
    EXPECT_EQ(c[0].rawOriginalCTCScore, -2.0f);
    EXPECT_EQ(c[0].legacyOutcome, LegacyApplicationOutcome::applied);
    EXPECT_EQ(c[1].baseTextUTF8Range, (IndexRange{7, 18}));
    EXPECT_EQ(c[2].wordRange, (IndexRange{0, 0}));
    EXPECT_EQ(c[2].baseTextUTF8Range, std::nullopt);
    EXPECT_EQ(c[2].legacyOutcome, LegacyApplicationOutcome::rejectedByComparison);
    EXPECT_EQ(c[3].effectiveBoost, std::nullopt);
    EXPECT_EQ(c[3].startTime, std::nullopt);
    EXPECT_EQ(c[3].endTime, 2.0);
    EXPECT_EQ(c[3].reason, "CTC comparison rejected: one or more finite diagnostic scores were unavailable");
    EXPECT_EQ(c[4].legacyOutcome, LegacyApplicationOutcome::unavailableEvidence);
    EXPECT_EQ(c[4].reason, "CTC comparison unavailable: required finite score evidence was missing");

    // Finalization settles the outcomes: 0 and 1 overlap, 1 loses.
    const auto rescorer = rescorerOf(vocabularyOf({}), nullptr);
    std::vector<detail::ModifiedWord> words;
    for (const auto& w : collector.baseWords) words.push_back({w, 0, 0});
    std::set<std::int64_t> replaced;
    std::vector<R::RescoringResult> replacements;
    R::PendingReplacement first{0, single, result(true, true, 3.0f), 0.9f};
    first.result.replacement = "Nebula";
    R::PendingReplacement second{1, spanning, result(true, true, 3.0f), 0.7f};
    const auto output =
        detail::finalizeReplacements(rescorer, {first, second}, words, replaced, replacements, &collector);
    EXPECT_EQ(output.text, "we use Nebula and Kafka");
    EXPECT_EQ(c[0].legacyOutcome, LegacyApplicationOutcome::applied);
    EXPECT_EQ(c[1].legacyOutcome, LegacyApplicationOutcome::supersededByOverlap);
    EXPECT_EQ(c[2].legacyOutcome, LegacyApplicationOutcome::rejectedByComparison);
    EXPECT_EQ(c[4].legacyOutcome, LegacyApplicationOutcome::unavailableEvidence);
}

}  // namespace
}  // namespace sonarith
