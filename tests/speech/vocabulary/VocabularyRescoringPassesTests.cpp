// The rescoring passes over scripted matrices and token timings: the
// term-centric pass with its compounds and multi-word spans, the word-centric
// pass behind the internal switch, the spotter-anchored rescue, the entry
// points and a worked rescoring.

#include "speech/vocabulary/VocabularyRescorer.hpp"

#include "speech/vocabulary/VocabularyRescorerInternal.hpp"
#include "platform/log/LogSinks.hpp"
#include "tests/speech/vocabulary/RescorerTestSupport.hpp"
#include "tests/support/TempState.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

namespace sonarith {
namespace {

using namespace sonarith::testing;
using R = VocabularyRescorer;
const std::string passesMark = "\u2581";

// One word per entry, each 0.2 s long with 0.1 s between words.
std::vector<TokenTiming> wordsOf(const std::vector<std::string>& words) {
    std::vector<Piece> pieces;
    double t = 0;
    for (const auto& word : words) {
        pieces.push_back({passesMark + word, t, t + 0.2});
        t += 0.3;
    }
    return timingsOf(pieces);
}

std::string joinedWords(const std::vector<std::string>& words) {
    std::string text;
    for (const auto& w : words) text += (text.empty() ? "" : " ") + w;
    return text;
}

// (origin, phrase, term, span, alias) of every recorded candidate.
using Seen = std::tuple<CandidateOrigin, std::string, std::string, std::int64_t, std::optional<std::string>>;
std::vector<Seen> seen(const R::CandidateEvidenceOutput& output) {
    std::vector<Seen> result;
    for (const auto& c : output.candidates) {
        result.emplace_back(c.origin, c.basePhrase, c.canonicalTerm, c.wordRange.upperBound - c.wordRange.lowerBound,
                            c.matchedAlias);
    }
    return result;
}

// Candidates of a term-centric rescorer over `words`; the tokenizer encodes
// nothing, so every candidate is recorded without a comparison.
R::CandidateEvidenceOutput candidatesFor(std::vector<CustomVocabularyTerm> terms, const std::vector<std::string>& words,
                                         detail::RescorerSwitches switches = {}, float minSimilarity = 0.5f) {
    R::Config config;
    config.spotterRescueEnabled = false;
    const auto rescorer =
        rescorerOf(vocabularyOf(std::move(terms)), std::make_shared<ScriptedTokenizer>(std::map<std::string, Ids>{}),
                   switches, config);
    return rescorer.ctcTokenEvaluateCandidates(joinedWords(words), wordsOf(words), uniform(40), 0.1, 3.0f, 0.1,
                                               minSimilarity);
}

constexpr auto single = CandidateOrigin::termCentricSingleWord;
constexpr auto multi = CandidateOrigin::termCentricMultiWord;
constexpr auto wordCentric = CandidateOrigin::wordCentric;
constexpr auto rescue = CandidateOrigin::spotterRescue;

// ---------------------------------------------------------------- nothing to do

TEST(VocabularyRescoringPasses, NothingToDoReturnsTheTranscript) {
    const auto vocabulary = vocabularyOf({termWithIds("Nebula", {1, 2})});
    const auto tokenizer = std::make_shared<ScriptedTokenizer>(std::map<std::string, Ids>{{"nebulla", {3}}});
    for (const bool tree : {false, true}) {
        const auto rescorer = rescorerOf(vocabulary, tokenizer, {.useBKTree = tree});
        const R::RescoreOutput same{"  the nebulla ", {}, false, {}};
        EXPECT_EQ(rescorer.ctcTokenRescore("  the nebulla ", {}, uniform(10), 0.1, 3.0f, 0.1, 0.5f), same);
        EXPECT_EQ(rescorer.ctcTokenRescore("  the nebulla ", wordsOf({"the", "nebulla"}), {}, 0.1, 3.0f, 0.1, 0.5f),
                  same);
        EXPECT_EQ(rescorer.ctcTokenEvaluateCandidates("the nebulla", {}, uniform(10), 0.1, 3.0f, 0.1, 0.5f),
                  (R::CandidateEvidenceOutput{"the nebulla", {}, {}}));
    }
}

// ---------------------------------------------------------------- term-centric

TEST(VocabularyRescoringPasses, TermCentricCandidates) {
    // Two words glued into the term.
    auto found = candidatesFor({termWithIds("Datadog", {1})}, {"data", "dog"});
    ASSERT_EQ(found.candidates.size(), 1u);
    EXPECT_EQ(seen(found)[0], (Seen{single, "data dog", "Datadog", 2, std::nullopt}));
    EXPECT_EQ(found.candidates[0].similarity, 1.0f);

    // No compound for a three-character term; none when the next word is
    // already the term (0.9 or more); three-word compounds only from 8 characters.
    EXPECT_TRUE(candidatesFor({termWithIds("Kaf", {1})}, {"ka", "f"}).candidates.empty());
    EXPECT_TRUE(candidatesFor({termWithIds("Datadog", {1})}, {"data", "datadog!"}).candidates.empty());
    EXPECT_EQ(seen(candidatesFor({termWithIds("Kubernetes", {1})}, {"kuber", "net", "es"})),
              (std::vector<Seen>{{single, "kuber net es", "Kubernetes", 3, std::nullopt}}));
    // A worse three-word compound does not replace a two-word one.
    EXPECT_EQ(seen(candidatesFor({termWithIds("Abcdefgh", {1})}, {"abcd", "efgz", "q"})),
              (std::vector<Seen>{{single, "abcd efgz", "Abcdefgh", 2, std::nullopt}}));
    EXPECT_EQ(seen(candidatesFor({termWithIds("Datadog", {1})}, {"da", "ta", "dog"})),
              (std::vector<Seen>{{single, "da ta", "Datadog", 2, std::nullopt}, {single, "ta dog", "Datadog", 2, std::nullopt}}));

    // Aliases: the term's own alias is rewritten, another term's text never,
    // the term's own text gives nothing.
    const auto kubernetes = termWithIds("Kubernetes", {1}, std::nullopt, std::vector<std::string>{"k8s"});
    EXPECT_EQ(seen(candidatesFor({kubernetes}, {"run", "k8s"})),
              (std::vector<Seen>{{single, "k8s", "Kubernetes", 1, std::string("k8s")}}));
    EXPECT_TRUE(candidatesFor({termWithIds("Kafkaesque", {1}), termWithIds("Kafka", {2})}, {"kafka"}).candidates.empty());
    EXPECT_TRUE(candidatesFor({termWithIds("Nebula", {1})}, {"Nebula."}).candidates.empty());

    // Too short a term, or no ids: no candidate and no evidence.
    EXPECT_TRUE(candidatesFor({termWithIds("Ne", {1}), CustomVocabularyTerm("Nebula"), termWithIds("Nebulae", {})},
                              {"nebulla"})
                    .candidates.empty());
}

TEST(VocabularyRescoringPasses, TermCentricMultiWordSpans) {
    const auto newYork = termWithIds("New York", {1});
    EXPECT_EQ(seen(candidatesFor({newYork}, {"knew", "yorke"})),
              (std::vector<Seen>{{multi, "knew yorke", "New York", 2, std::nullopt}}));
    // One word never enters the multi-word phase.
    EXPECT_TRUE(candidatesFor({newYork}, {"newyork"}).candidates.empty());
    // Spans of two and three words for a two-word form, every start tried.
    EXPECT_EQ(seen(candidatesFor({newYork}, {"knew", "yorke", "c"}, {}, 0.5f)),
              (std::vector<Seen>{{multi, "knew yorke", "New York", 2, std::nullopt},
                                 {multi, "knew yorke c", "New York", 3, std::nullopt}}));
    // A term whose only multi-word alias has five words is skipped whole.
    const auto fiveWords =
        termWithIds("Nebula", {1}, std::nullopt, std::vector<std::string>{"one two three four five"});
    EXPECT_TRUE(candidatesFor({fiveWords}, {"nebulla"}).candidates.empty());
    EXPECT_EQ(candidatesFor({termWithIds("Nebula", {1})}, {"nebulla"}).candidates.size(), 1u);
}

// ---------------------------------------------------------------- word-centric

TEST(VocabularyRescoringPasses, WordCentricWindowsAndOverlaps) {
    const detail::RescorerSwitches tree{.useBKTree = true};
    // Glued (1.0) and, in tree mode, as a phrase (0.875).
    const auto glued = candidatesFor({termWithIds("Datadog", {1})}, {"data", "dog"}, tree);
    EXPECT_EQ(seen(glued), (std::vector<Seen>{{wordCentric, "data dog", "Datadog", 2, std::nullopt},
                                              {wordCentric, "data dog", "Datadog", 2, std::nullopt}}));
    EXPECT_EQ(glued.candidates[0].similarity, 1.0f);
    EXPECT_EQ(glued.candidates[1].similarity, 0.875f);
    // A word that normalizes to nothing (a lone en dash) ends the window.
    EXPECT_TRUE(candidatesFor({termWithIds("Datadog", {1})}, {"data", "\u2013", "dog"}, tree).candidates.empty());

    // Two terms pass for one word: both pending, the first in order wins and
    // the other is superseded. On a uniform matrix every sequence scores -1.
    R::Config config;
    config.spotterRescueEnabled = false;
    const auto tokenizer = std::make_shared<ScriptedTokenizer>(std::map<std::string, Ids>{{"nebulla", {3, 4}}});
    const auto rescorer = rescorerOf(vocabularyOf({termWithIds("Nebula", {1, 2}), termWithIds("Nebulae", {5, 6})}),
                                     tokenizer, tree, config);
    const auto timings = wordsOf({"see", "nebulla"});
    const auto evidence = rescorer.ctcTokenEvaluateCandidates("see nebulla", timings, uniform(10), 0.1, 3.0f, 0.1, 0.5f);
    ASSERT_EQ(evidence.candidates.size(), 2u);
    EXPECT_EQ(evidence.candidates[0].canonicalTerm, "Nebula");
    EXPECT_EQ(evidence.candidates[0].legacyOutcome, LegacyApplicationOutcome::applied);
    EXPECT_EQ(evidence.candidates[1].legacyOutcome, LegacyApplicationOutcome::supersededByOverlap);
    EXPECT_EQ(evidence.candidates[1].baseTextUTF8Range, (IndexRange{4, 11}));
    EXPECT_EQ(evidence.candidates[1].tokenRange, (IndexRange{1, 2}));
    EXPECT_EQ(rescorer.ctcTokenRescore("see nebulla", timings, uniform(10), 0.1, 3.0f, 0.1, 0.5f).text, "see Nebula");

    // A negative weight rejects both; they stay in the evidence with their scores.
    const auto rejected = rescorer.ctcTokenEvaluateCandidates("see nebulla", timings, uniform(10), 0.1, -5.0f, 0.1, 0.5f);
    ASSERT_EQ(rejected.candidates.size(), 2u);
    for (const auto& c : rejected.candidates) {
        EXPECT_EQ(c.legacyOutcome, LegacyApplicationOutcome::rejectedByComparison);
        EXPECT_EQ(c.rawVocabularyCTCScore, -1.0f);
        EXPECT_EQ(c.rawOriginalCTCScore, -1.0f);
        EXPECT_EQ(c.effectiveBoost, -5.0f);
    }
}

TEST(VocabularyRescoringPasses, TokenRangesOfSpans) {
    using W = R::WordTiming;
    const std::vector<W> words{W{"a", 0, 1, IndexRange{0, 2}}, W{"b", 1, 2, IndexRange{2, 5}},
                               W{"c", 2, 3, IndexRange{6, 7}}, W{"d", 3, 4, std::nullopt}, W{"e", 4, 5, IndexRange{7, 8}}};
    using Indices = std::vector<std::int64_t>;
    EXPECT_EQ(detail::tokenRange(Indices{0, 1}, words), (IndexRange{0, 5}));
    EXPECT_EQ(detail::tokenRange(Indices{1, 2}, words), std::nullopt);  // 2..<5 then 6..<7
    EXPECT_EQ(detail::tokenRange(Indices{0, 2}, words), std::nullopt);
    EXPECT_EQ(detail::tokenRange(Indices{3, 4}, words), std::nullopt);
    EXPECT_EQ(detail::tokenRange(Indices{2}, words), (IndexRange{6, 7}));
    EXPECT_EQ(detail::tokenRange(Indices{}, words), std::nullopt);
    EXPECT_EQ(detail::tokenRange(Indices{4, 5}, words), std::nullopt);
    EXPECT_EQ(detail::tokenRange(Indices{-1}, words), std::nullopt);
}

// ---------------------------------------------------------------- spotter-anchored rescue

// "we saw table now": "table" from 0.3 s to 1.5 s. The term's tokens 1, 2, 3
// sit at frames 5-7 (0.5-0.8 s at 0.1 s per frame).
struct RescueScene {
    std::vector<TokenTiming> timings = timingsOf({{passesMark + "we", 0.0, 0.2}, {passesMark + "table", 0.3, 1.5},
                                                  {passesMark + "now", 1.6, 1.8}});
    CtcLogProbs logProbs = spelled({8, 8, 8, 8, 8, 1, 2, 3, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8});
};

std::vector<CustomVocabularyTerm> withFillers(CustomVocabularyTerm term, std::size_t total) {
    std::vector<CustomVocabularyTerm> terms{std::move(term)};
    const char* fillers[] = {"Quorvex", "Lyrebox", "Sonarith", "Tolvane", "Pixmoor", "Zenthor", "Bramwick", "Calloway",
                             "Dunmore", "Elkhart"};
    for (std::size_t i = 0; terms.size() < total; ++i) terms.push_back(termWithIds(fillers[i], {7, 7, 7}));
    return terms;
}

R::CandidateEvidenceOutput rescueEvidence(const std::vector<CustomVocabularyTerm>& terms, const RescueScene& scene,
                                          R::Config config = {}) {
    const auto rescorer = rescorerOf(vocabularyOf(terms), std::make_shared<ScriptedTokenizer>(std::map<std::string, Ids>{
                                                               {"table", {4, 5}}}),
                                     {}, config);
    return rescorer.ctcTokenEvaluateCandidates("we saw table now", scene.timings, scene.logProbs, 0.1, 3.0f, 0.1, 0.5f);
}

TEST(VocabularyRescoringPasses, RescueRunsForSmallVocabulariesOnly) {
    const RescueScene scene;
    const auto nebula = termWithIds("Nebula", {1, 2, 3});
    const auto ten = rescueEvidence(withFillers(nebula, 10), scene);
    ASSERT_EQ(ten.candidates.size(), 1u);
    const auto& c = ten.candidates[0];
    EXPECT_EQ(c.origin, rescue);
    EXPECT_EQ(c.basePhrase, "table");
    EXPECT_EQ(c.legacyOutcome, LegacyApplicationOutcome::applied);
    // The word's times, not the detection's.
    EXPECT_EQ(c.startTime, 0.3);
    EXPECT_EQ(c.endTime, 1.5);
    EXPECT_TRUE(rescueEvidence(withFillers(nebula, 11), scene).candidates.empty());
    R::Config off;
    off.spotterRescueEnabled = false;
    EXPECT_TRUE(rescueEvidence(withFillers(nebula, 10), scene, off).candidates.empty());
    // A term threshold above the similarity is the floor.
    EXPECT_TRUE(rescueEvidence({termWithIds("Nebula", {1, 2, 3}, 0.7f)}, scene).candidates.empty());
    // A second detection over the same word is not examined again.
    RescueScene twice;
    twice.logProbs = spelled({8, 8, 8, 8, 1, 2, 3, 8, 8, 1, 2, 3, 8, 8, 8, 8});
    EXPECT_EQ(rescueEvidence({nebula}, twice).candidates.size(), 1u);
}

TEST(VocabularyRescoringPasses, RescueSwitchFromTheEnvironment) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ::setenv("SONA_SPOTTER_RESCUE", "off", 1);
            const RescueScene scene;
            const bool none =
                rescueEvidence({termWithIds("Nebula", {1, 2, 3})}, scene, R::Config::defaultConfig()).candidates.empty();
            std::exit(none ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(VocabularyRescoringPasses, RescueSpansAndStopwords) {
    const auto nebula = termWithIds("Nebula", {1, 2, 3});
    const auto sceneOver = [](std::vector<Piece> pieces) {
        RescueScene scene;
        scene.timings = timingsOf(pieces);
        return scene;
    };
    // The detection covers 0.5-0.8 s.
    EXPECT_TRUE(rescueEvidence({nebula}, sceneOver({{passesMark + "of", 0.4, 0.6}, {passesMark + "the", 0.6, 0.9}}))
                    .candidates.empty());
    const auto theNebla =
        rescueEvidence({nebula}, sceneOver({{passesMark + "the", 0.4, 0.6}, {passesMark + "nebla", 0.6, 0.9}}));
    ASSERT_EQ(theNebla.candidates.size(), 2u);  // "nebla" alone by the pass, both words by the rescue
    EXPECT_EQ(theNebla.candidates[1].origin, rescue);
    EXPECT_EQ(theNebla.candidates[1].basePhrase, "the nebla");
    const std::vector<Piece> five{{passesMark + "a1", 0.40, 0.50},
                                  {passesMark + "b2", 0.52, 0.58},
                                  {passesMark + "c3", 0.60, 0.66},
                                  {passesMark + "d4", 0.68, 0.74},
                                  {passesMark + "e5", 0.76, 0.85}};
    EXPECT_TRUE(rescueEvidence({nebula}, sceneOver(five)).candidates.empty());
    const std::vector<Piece> four(five.begin(), five.begin() + 4);
    EXPECT_EQ(rescueEvidence({nebula}, sceneOver(four)).candidates.size(), 1u);
    R::Config strictMulti;
    strictMulti.spotterRescueMultiWordMinSimilarity = 0.9f;
    EXPECT_TRUE(rescueEvidence({nebula}, sceneOver(four), strictMulti).candidates.empty());
    // A span that already says the term is not rescued.
    EXPECT_TRUE(rescueEvidence({nebula}, sceneOver({{passesMark + "Nebula", 0.4, 0.9}})).candidates.empty());
}

TEST(VocabularyRescoringPasses, RescueWordSelection) {
    const auto rescorer = rescorerOf(vocabularyOf({}), nullptr);
    using W = R::WordTiming;
    const std::vector<W> apart{W{"first", 2.50, 2.70, {}}, W{"second", 3.55, 3.65, {}}};
    using Indices = std::vector<std::int64_t>;
    EXPECT_EQ(detail::wordIndices(rescorer, apart, 3.00, 3.40, 0.5), Indices{1});
    EXPECT_EQ(detail::wordIndices(rescorer, apart, 3.00, 3.40, 0.39), Indices{});
    const std::vector<W> equal{W{"first", 2.5, 2.75, {}}, W{"second", 3.75, 4.0, {}}};
    EXPECT_EQ(detail::wordIndices(rescorer, equal, 3.0, 3.5, 0.5), Indices{});  // both 0.625 s away
    EXPECT_EQ(detail::wordIndices(rescorer, equal, 3.0, 3.5, 0.625), Indices{0});
    EXPECT_EQ(detail::nearestWord(equal, 3.25), (detail::NearestWord{0, 0.625}));
    EXPECT_EQ(detail::wordIndices(rescorer, apart, 3.0, 3.0, 0.5), Indices{});
    EXPECT_EQ(detail::wordIndices(rescorer, apart, 3.4, 3.0, 0.5), Indices{});
    // Inclusive bounds, and one leading run.
    const std::vector<W> row{W{"a", 0.0, 1.0, {}}, W{"b", 1.0, 2.0, {}}, W{"c", 2.0, 3.0, {}}, W{"d", 3.5, 4.0, {}}};
    EXPECT_EQ(detail::wordIndices(rescorer, row, 1.0, 2.0, 0.5), (Indices{0, 1, 2}));
    EXPECT_EQ(detail::nearestWord({}, 1.0), std::nullopt);
}

// ---------------------------------------------------------------- a worked rescoring

TEST(VocabularyRescoringPasses, WorkedRescoring) {
    const auto timings = timingsOf({{passesMark + "I", 0.0, 0.2},
                                    {passesMark + "use", 0.3, 0.5},
                                    {passesMark + "tes", 0.6, 0.8},
                                    {"sel", 0.8, 1.0},
                                    {"ate", 1.0, 1.2}});
    const auto tokenizer = std::make_shared<ScriptedTokenizer>(
        std::map<std::string, Ids>{{"tesselate", {4, 5, 6}}, {"I", {7}}, {"use", {7}}});
    const auto rescorer = rescorerOf(vocabularyOf({termWithIds("Tessellate", {1, 2, 3})}), tokenizer);
    // The term's tokens fit frames 6-8, inside the span's window.
    const auto favoursTerm = spelled({8, 8, 8, 8, 8, 8, 1, 2, 3, 8, 8, 8, 8, 8});
    const auto output = rescorer.ctcTokenRescore("I use tesselate", timings, favoursTerm, 0.1, 4.5f, 0.1, 0.5f);
    EXPECT_EQ(output.text, "I use Tessellate");
    EXPECT_TRUE(output.wasModified);
    ASSERT_EQ(output.replacements.size(), 1u);
    EXPECT_EQ(output.replacements[0].originalWord, "tesselate");
    EXPECT_EQ(output.replacements[0].replacementWord, "Tessellate");
    EXPECT_TRUE(output.replacements[0].reason.starts_with("CTC-vs-CTC: 'Tessellate'=")) << output.replacements[0].reason;

    // The evidence describes the same text: the applied candidate over its words.
    const auto evidence = rescorer.ctcTokenEvaluateCandidates("I use tesselate", timings, favoursTerm, 0.1, 4.5f, 0.1, 0.5f);
    std::vector<std::string> words = evidence.baseWords;
    for (const auto& c : evidence.candidates) {
        if (c.legacyOutcome != LegacyApplicationOutcome::applied) continue;
        for (auto i = c.wordRange.lowerBound; i < c.wordRange.upperBound; ++i) {
            words[static_cast<std::size_t>(i)] = i == c.wordRange.lowerBound ? c.canonicalTerm : "";
        }
    }
    std::string described;
    for (const auto& w : words) {
        if (!w.empty()) described += (described.empty() ? "" : " ") + w;
    }
    EXPECT_EQ(described, output.text);
    // Both the pass and the rescue proposed it; the pass's candidate won.
    ASSERT_EQ(evidence.candidates.size(), 2u);
    EXPECT_EQ(evidence.candidates[0].origin, single);
    EXPECT_EQ(evidence.candidates[1].origin, rescue);
    EXPECT_EQ(evidence.candidates[1].legacyOutcome, LegacyApplicationOutcome::supersededByOverlap);
    EXPECT_EQ(evidence.candidates[0].tokenRange, (IndexRange{2, 5}));
    EXPECT_EQ(evidence.candidates[0].baseTextUTF8Range, (IndexRange{6, 15}));

    // The diagnostic trace, behind the internal switch.
    {
        tolvane::testing::TempState state;
        state.setEnv("TOLVANE_LOG_PRIVATE", "1");
        const platform::ScopedLogCapture log;
        const auto traced = rescorerOf(vocabularyOf({termWithIds("Tessellate", {1, 2, 3})}), tokenizer, {.debugMode = true});
        (void)traced.ctcTokenRescore("I use tesselate", timings, favoursTerm, 0.1, 4.5f, 0.1, 0.5f);
        std::vector<std::string> lines;
        for (const auto& record : log.records()) {
            if (record.category == "VocabularyRescorer") lines.push_back(record.message);
        }
        ASSERT_GE(lines.size(), 13u);
        EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 10),
                  (std::vector<std::string>{
                      "=== VocabularyRescorer (Constrained CTC - Term-Centric) ===", "Words: 3, Frames: 14",
                      "Frame duration: 0.1000s", "CBW: 4.5, Margin: 0.1s, MinSimilarity: 0.5",
                      // "i" glued to "use" resembles the term more than "i" alone.
                      "    [STOPWORD] span 'i use' contains stopword, raising threshold to 0.85",
                      "  'tesselate' vs 'Tessellate' (sim=0.90, span=1)", "    TDT span: [0.60-1.20s]",
                      "    CTC('tesselate'): -20.00",
                      "    CTC('Tessellate' [boundary]): 0.00 + cbw=adaptive=4.50 (base=4.5, tokens=3) = 4.50",
                      "    -> REPLACE (vocab > original)"}));
        EXPECT_EQ(std::vector<std::string>(lines.end() - 3, lines.end()),
                  (std::vector<std::string>{"Final: I use Tessellate", "Replacements: 1",
                                            "==========================================="}));
    }

    const auto favoursPhrase = spelled({8, 8, 8, 8, 8, 8, 4, 5, 6, 8, 8, 8, 8, 8});
    const auto kept = rescorer.ctcTokenRescore("I use tesselate", timings, favoursPhrase, 0.1, 4.5f, 0.1, 0.5f);
    EXPECT_EQ(kept.text, "I use tesselate");
    EXPECT_FALSE(kept.wasModified);
    EXPECT_TRUE(kept.replacements.empty());
}

}  // namespace
}  // namespace sonarith
