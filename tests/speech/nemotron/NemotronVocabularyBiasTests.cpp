#include <gtest/gtest.h>

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "speech/nemotron/NemotronVocabularyBias.hpp"

namespace sonarith {
namespace {

using Bias = NemotronVocabularyBias;
using Candidates = std::vector<Bias::Candidate>;
using Pieces = std::unordered_map<std::int64_t, std::string>;

// Pieces numbered from 0 in the order given.
Pieces numberedPieces(const std::vector<std::string>& pieces) {
    Pieces numbered;
    for (std::size_t k = 0; k < pieces.size(); ++k) numbered[std::int64_t(k)] = pieces[k];
    return numbered;
}

std::unique_ptr<Bias> biasOver(const std::vector<CustomVocabularyTerm>& terms, const Pieces& pieces = {}) {
    return Bias::make(terms, pieces, Bias::defaultBoost);
}

// The piece forms and boosts of the entries, in order.
std::vector<std::pair<std::u32string, float>> entriesOf(const Bias& bias) {
    std::vector<std::pair<std::u32string, float>> entries;
    for (const Bias::Entry& entry : bias.entries()) entries.emplace_back(entry.pieceForm, entry.boost);
    return entries;
}

TEST(NemotronVocabularyBias, ShortOrSwitchedOffTermsGiveNoBias) {
    EXPECT_EQ(biasOver({CustomVocabularyTerm("AI"), CustomVocabularyTerm("Kubernetes", 0.0f),
                        CustomVocabularyTerm("Kubernetes", -1.0f), CustomVocabularyTerm("A I"),
                        CustomVocabularyTerm("  ab \t", 2.0f, std::vector<std::string>{"x y"})}),
              nullptr);
    EXPECT_EQ(biasOver({}), nullptr);
    // A term switched off drops its aliases with it; a short text keeps its usable alias.
    const auto bias = biasOver({CustomVocabularyTerm("k8s", 0.0f, std::vector<std::string>{"kubernetes"}),
                                CustomVocabularyTerm("AI", 2.0f, std::vector<std::string>{"A.I.", "ai"})});
    ASSERT_NE(bias, nullptr);
    EXPECT_EQ(entriesOf(*bias), (std::vector<std::pair<std::u32string, float>>{{U"\u2581a.i.", 2.0f}}));
}

TEST(NemotronVocabularyBias, EntriesCarryThePieceFormAndTheBoostOfEachSurface) {
    const auto bias = biasOver({
        CustomVocabularyTerm("New York", 6.0f, std::vector<std::string>{"NYC", "Big  Apple"}),
        CustomVocabularyTerm("Tolvane", 6.5f),
        CustomVocabularyTerm("Sonarith"),
        CustomVocabularyTerm("\u6771\u4EAC"),                        // 東京
        CustomVocabularyTerm("\uC11C\uC6B8", 1.5f),                  // 서울
        CustomVocabularyTerm("\u6771\u4EAC \u30BF\u30EF\u30FC"),     // 東京 タワー
        CustomVocabularyTerm("CAFE\u0301 Noir"),                     // decomposed É
    });
    ASSERT_NE(bias, nullptr);
    const std::vector<std::pair<std::u32string, float>> expected{
        {U"\u2581new\u2581york", 6.0f},
        {U"\u2581nyc", 6.0f},
        {U"\u2581big\u2581apple", 6.0f},
        {U"\u2581tolvane", 4.5f},
        {U"\u2581sonarith", 4.5f},
        {U"\u6771\u4EAC", 4.5f},
        {U"\uC11C\uC6B8", 1.5f},
        {U"\u6771\u4EAC\u30BF\u30EF\u30FC", 4.5f},
        {U"\u2581caf\u00E9\u2581noir", 4.5f},
    };
    EXPECT_EQ(entriesOf(*bias), expected);
    EXPECT_EQ(bias->tailCap(), 10u);
    // The caller's default boost applies to terms without a usable weight.
    const auto lowDefault = Bias::make({CustomVocabularyTerm("Sonarith", 7.0f)}, {}, 2.0f);
    ASSERT_NE(lowDefault, nullptr);
    EXPECT_EQ(lowDefault->entries().front().boost, 2.0f);
}

class NemotronVocabularyBiasMatchTests : public ::testing::Test {
protected:
    // "Kubernetes" (▁kubernetes) over pieces of which only some continue it.
    static constexpr std::int64_t k = 0, ku = 1, kube = 2, r = 3, rn = 4, ernetes = 5, etes = 6, the = 7, enTag = 8,
                                  unk = 9;
    NemotronVocabularyBiasMatchTests()
        : bias_(biasOver({CustomVocabularyTerm("Kubernetes")},
                         numberedPieces({"\u2581k", "\u2581Ku", "\u2581kube", "r", "rn", "ernetes", "etes",
                                         "\u2581the", "<en>", "<unk>"}))) {}

    // The candidate ids, in the order given.
    Candidates withDefaultBoost(std::vector<std::int64_t> ids) {
        Candidates list;
        for (const std::int64_t id : ids) list.push_back({id, Bias::defaultBoost});
        return list;
    }

    std::unique_ptr<Bias> bias_;
};

TEST_F(NemotronVocabularyBiasMatchTests, EmittedPiecesMakeTheirContinuationsCandidates) {
    ASSERT_NE(bias_, nullptr);
    // A term is never started by its one-letter piece.
    EXPECT_EQ(bias_->candidates(), withDefaultBoost({ku, kube}));
    bias_->observe(kube);
    EXPECT_EQ(bias_->candidates(), withDefaultBoost({ku, kube, r, rn}));
    bias_->observe(rn);
    EXPECT_EQ(bias_->candidates(), withDefaultBoost({ku, kube, etes}));
    // A suffix of the emitted text may begin the term after other words.
    bias_->resetMatchState();
    bias_->observe(the);
    bias_->observe(kube);
    EXPECT_EQ(bias_->candidates(), withDefaultBoost({ku, kube, r, rn}));
    bias_->observe(the);  // the text left the term
    EXPECT_EQ(bias_->candidates(), withDefaultBoost({ku, kube}));
}

TEST_F(NemotronVocabularyBiasMatchTests, TokensWithoutAnOrdinaryPieceChangeNothing) {
    ASSERT_NE(bias_, nullptr);
    bias_->observe(kube);
    const Candidates continued = bias_->candidates();
    for (const std::int64_t id : {enTag, unk, std::int64_t{1234}, std::int64_t{-1}}) {
        bias_->observe(id);
        EXPECT_EQ(bias_->tail(), U"\u2581kube") << id;
        EXPECT_TRUE(bias_->hasCachedCandidates()) << id;
        EXPECT_EQ(bias_->candidates(), continued) << id;
    }
    bias_->observe(r);
    EXPECT_FALSE(bias_->hasCachedCandidates());
    bias_->resetMatchState();
    EXPECT_EQ(bias_->tail(), U"");
    EXPECT_EQ(bias_->candidates(), withDefaultBoost({ku, kube}));
}

TEST_F(NemotronVocabularyBiasMatchTests, TheTailKeepsOnlyTheLongestPieceForm) {
    ASSERT_NE(bias_, nullptr);
    ASSERT_EQ(bias_->tailCap(), 11u);
    for (const std::int64_t id : {the, kube, rn, ernetes, the}) {
        bias_->observe(id);
        EXPECT_LE(bias_->tail().size(), 11u);
    }
    EXPECT_EQ(bias_->tail(), U"ernetes\u2581the");
}

TEST(NemotronVocabularyBias, ATokenTwoTermsOfferKeepsTheLargerBoost) {
    const Pieces pieces = numberedPieces({"\u2581kub", "\u2581kube", "ctl", "r"});
    for (const bool largerFirst : {false, true}) {
        std::vector<CustomVocabularyTerm> terms{CustomVocabularyTerm("Kubernetes", 2.0f),
                                                CustomVocabularyTerm("kubectl", 5.0f)};
        if (largerFirst) std::swap(terms[0], terms[1]);
        const auto bias = biasOver(terms, pieces);
        ASSERT_NE(bias, nullptr);
        EXPECT_EQ(bias->candidates(), (Candidates{{0, 5.0f}, {1, 5.0f}}));
        bias->observe(1);
        EXPECT_EQ(bias->candidates(), (Candidates{{0, 5.0f}, {1, 5.0f}, {2, 5.0f}, {3, 2.0f}}));
    }
}

TEST(NemotronVocabularyBias, CJKTermsStartWithSingleCharactersAndCandidatesAscend) {
    // Ids out of piece order: the list still ascends by id.
    const Pieces pieces{{40, "\u4EAC"}, {7, "\u6771\u4EAC"}, {12, "\u6771"}, {3, "\u2581tokyo"}, {25, "<ja>"}};
    const auto bias = biasOver({CustomVocabularyTerm("\u6771\u4EAC", 3.0f), CustomVocabularyTerm("Tokyo")}, pieces);
    ASSERT_NE(bias, nullptr);
    EXPECT_EQ(bias->candidates(), (Candidates{{3, 4.5f}, {7, 3.0f}, {12, 3.0f}}));
    bias->observe(12);
    EXPECT_EQ(bias->candidates(), (Candidates{{3, 4.5f}, {7, 3.0f}, {12, 3.0f}, {40, 3.0f}}));
}

}  // namespace
}  // namespace sonarith
