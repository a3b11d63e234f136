// The Canary keyword booster over function CTC models whose matrix places
// each term's tokens at chosen frames with chosen scores, and its loading
// from a model hub on 127.0.0.1.

#include "speech/vocabulary/CanaryKeywordBooster.hpp"

#include "speech/hub/HFClient.hpp"
#include "speech/hub/Repo.hpp"
#include "tests/speech/hub/FakeHub.hpp"
#include "tests/speech/vocabulary/CtcTestModels.hpp"
#include "tests/support/TempState.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

namespace sonarith {
namespace {

namespace fs = std::filesystem;
using namespace sonarith::testing;
using Ids = std::vector<std::int64_t>;
using Texts = std::vector<std::string>;

// Frames of 0.125 s; at a scripted frame one token has log-probability
// `score` after the spotter's softmax and the blank the rest, elsewhere the
// blank is certain; every other token stays near -30.
struct Placement {
    std::int64_t frame;
    std::int64_t token;
    float score;
};

FunctionLayout layoutOf(std::vector<Placement> placements) {
    FunctionLayout layout;
    layout.logit = [placements = std::move(placements)](std::int64_t frame, std::int64_t token) {
        for (const auto& p : placements) {
            if (p.frame != frame) continue;
            // Against a blank logit of 30: e^(h − 30) = e^s ÷ (1 − e^s).
            const double h = 30.0 + p.score - std::log(1.0 - std::exp(double(p.score)));
            if (token == p.token) return float(h);
            return token == kBlank ? 30.0f : 0.0f;
        }
        return token == kBlank ? 30.0f : 0.0f;
    };
    return layout;
}

CustomVocabularyContext boosterVocabularyOf(std::vector<CustomVocabularyTerm> terms) {
    return {std::move(terms), 0.5f, -12.0f, 0.52f, 0.54f, 3};
}

CustomVocabularyTerm term(std::string text, Ids ids = {}) {
    return CustomVocabularyTerm(std::move(text), std::nullopt, std::nullopt, std::nullopt,
                                ids.empty() ? std::optional<Ids>() : std::optional<Ids>(ids));
}

class CanaryKeywordBoosterTests : public ::testing::Test {
protected:
    void SetUp() override {
        for (std::string_view name : HFClient::tokenVariables) state_.setEnv(std::string(name), std::nullopt);
        const fs::path folder = state_.root() / "tok";
        writeText(folder / "tokenizer.json", tenPieceTokenizerJSON());
        tokenizer_ = CtcTokenizer::load(folder);
    }

    CanaryKeywordBooster booster(const FunctionCtcModels& functions, bool insertOnMiss = false,
                                 float insertScoreFloor = -8.0f) const {
        return CanaryKeywordBooster(CtcKeywordSpotter(functions.models(), kBlank), tokenizer_, -8.0f, 0.6f, 0.97f,
                                    insertOnMiss, insertScoreFloor);
    }

    tolvane::testing::TempState state_;
    std::shared_ptr<const CtcTokenizer> tokenizer_;
    const std::vector<float> twoSeconds_ = std::vector<float>(32000, 0.1f);  // 16 frames
};

TEST_F(CanaryKeywordBoosterTests, ReplacesTheMostSimilarWindow) {
    // "▁kub" and "e" at frames 4 and 5 with -5 each.
    const FunctionCtcModels functions(layoutOf({{4, 8, -5.0f}, {5, 5, -5.0f}}));
    const auto result = booster(functions).boost("we deployed it on kubernetis yesterday", twoSeconds_,
                                                 boosterVocabularyOf({term("Kubernetes", {8, 5})}));
    EXPECT_EQ(result, (CanaryKeywordBooster::Result{"we deployed it on Kubernetes yesterday", {"Kubernetes"},
                                                    {"Kubernetes"}}));
    // A term without ids is encoded: "kube" is ▁kub, e.
    const auto encoded = booster(functions).boost("a kubi", twoSeconds_, boosterVocabularyOf({term("Kube")}));
    EXPECT_EQ(encoded.text, "a Kube");
    EXPECT_EQ(booster(functions).tokenized(boosterVocabularyOf({term("Kube")})).terms[0].ctcTokenIds, (Ids{8, 5}));
}

TEST_F(CanaryKeywordBoosterTests, DetectionsBelowTheMinimumChangeNothing) {
    // Five tokens at -9: the spotter's threshold relaxes to -10, the booster's does not.
    const FunctionCtcModels weak(layoutOf({{2, 2, -9.0f}, {3, 3, -9.0f}, {4, 4, -9.0f}, {5, 5, -9.0f}, {6, 9, -9.0f}}));
    const std::string transcript = "  some   text kubes ";
    const auto fiveTokens = boosterVocabularyOf({term("kubes", {2, 3, 4, 5, 9})});
    EXPECT_EQ(CtcKeywordSpotter(weak.models(), kBlank).spotKeywordsWithLogProbs(twoSeconds_, fiveTokens, -8.0f)
                  .detections.size(),
              1u);
    const auto result =
        booster(weak).boost(transcript, twoSeconds_, boosterVocabularyOf({term("kubes", {2, 3, 4, 5, 9})}));
    EXPECT_EQ(result, (CanaryKeywordBooster::Result{transcript, {}, {}}));
    // Zero samples: nothing spotted.
    EXPECT_EQ(booster(weak).boost(transcript, {}, boosterVocabularyOf({term("kubes", {2, 3, 4, 5, 9})})).text,
              transcript);

    // A detection that applies nothing still re-joins the words.
    const FunctionCtcModels strong(layoutOf({{4, 8, -1.0f}, {5, 5, -1.0f}}));
    EXPECT_EQ(booster(strong).boost("  a   b ", twoSeconds_, boosterVocabularyOf({term("kube", {8, 5})})),
              (CanaryKeywordBooster::Result{"a b", {"kube"}, {}}));
}

TEST_F(CanaryKeywordBoosterTests, OneEntryPerLowerCasedTerm) {
    const FunctionCtcModels functions(layoutOf({{2, 2, -6.0f}, {3, 3, -6.0f}, {8, 4, -4.0f}, {9, 9, -4.0f}}));
    const auto result = booster(functions).boost("nothing alike here", twoSeconds_,
                                                 boosterVocabularyOf({term("iOS", {2, 3}), term("IOS", {4, 9})}));
    EXPECT_EQ(result.detected, Texts{"IOS"});
    // Equal scores: the earlier detection stays.
    const FunctionCtcModels equal(layoutOf({{2, 2, -4.0f}, {3, 3, -4.0f}, {8, 4, -4.0f}, {9, 9, -4.0f}}));
    EXPECT_EQ(booster(equal)
                  .boost("x", twoSeconds_, boosterVocabularyOf({term("iOS", {2, 3}), term("IOS", {4, 9})}))
                  .detected,
              Texts{"iOS"});
    // Several terms: sorted by their scalars.
    EXPECT_EQ(booster(equal)
                  .boost("x", twoSeconds_, boosterVocabularyOf({term("bet", {2, 3}), term("Bat", {4, 9})}))
                  .detected,
              (Texts{"Bat", "bet"}));
}

TEST_F(CanaryKeywordBoosterTests, PresentTermsWindowsAndInsertion) {
    const FunctionCtcModels functions(layoutOf({{4, 8, -2.0f}, {5, 5, -2.0f}}));
    const auto kube = boosterVocabularyOf({term("Kube", {8, 5})});
    // Already present, in any case and before a comma.
    EXPECT_EQ(booster(functions, true).boost("we run kube, daily", twoSeconds_, kube).text, "we run kube, daily");
    // A window at 0.97 or more that is not the term: kept, then inserted at its time
    // (frame 4 of 16: a quarter of the way through four words).
    EXPECT_EQ(booster(functions).boost("we ku-be it now", twoSeconds_, kube).text, "we ku-be it now");
    EXPECT_EQ(booster(functions, true).boost("we ku-be it now", twoSeconds_, kube),
              (CanaryKeywordBooster::Result{"we Kube ku-be it now", {"Kube"}, {"Kube"}}));
    // Below the insertion floor: dropped.
    EXPECT_EQ(booster(functions, true, -1.0f).boost("we ku-be it now", twoSeconds_, kube).applied, Texts{});
    // A two-word term against a one-word transcript goes to insertion.
    const FunctionCtcModels pair(layoutOf({{4, 8, -2.0f}, {5, 5, -2.0f}, {6, 9, -2.0f}}));
    EXPECT_EQ(booster(pair, true).boost("hello", twoSeconds_, boosterVocabularyOf({term("Kube S", {8, 5, 9})})).text,
              "Kube S hello");
    // An empty transcript stays empty.
    EXPECT_EQ(booster(functions, true).boost("", twoSeconds_, kube).text, "");

    struct Case {
        double start;
        std::size_t samples;
        std::size_t words;
        std::size_t expected;
    };
    for (const auto& c : {Case{0.0, 16000, 10, 0}, Case{1.0, 16000, 10, 10}, Case{5.0, 16000, 10, 10},
                          Case{0.5, 16000, 10, 5}, Case{0.525, 16000, 10, 5}, Case{0.55, 16000, 10, 6},
                          Case{0.0005, 0, 3, 2}, Case{-1.0, 16000, 4, 0}}) {
        EXPECT_EQ(CanaryKeywordBooster::insertionIndex(c.start, c.samples, c.words), c.expected)
            << c.start << " " << c.samples << " " << c.words;
    }
    EXPECT_EQ(CanaryKeywordBooster::normalize("Ku-be, \u201Cnow\u201D!"), "kube now");
}

TEST_F(CanaryKeywordBoosterTests, LoadsFromTheHub) {
    const fs::path source = state_.root() / "published";
    writeCtcModelFolder(source);
    const auto publish = [&](bool withTokenizer) {
        auto hub = std::make_unique<FakeHub>(state_, std::string(rawValue(Repo::parakeetCtc110m)));
        for (const auto& entry : fs::directory_iterator(source)) {
            const std::string name = entry.path().filename().string();
            if (entry.is_directory()) {
                hub->putFolder(name, entry.path());
            } else if (withTokenizer || name != "tokenizer.json") {
                hub->put(name, readText(entry.path()));
            }
        }
        hub->publish();
        return hub;
    };
    {
        const auto hub = publish(false);
        const fs::path expected = CtcTokenizer::getCtcModelDirectory() / "tokenizer.json";
        try {
            (void)CanaryKeywordBooster::load(-8.0f, 0.6f, false, -8.0f);
            FAIL() << "loaded without a tokenizer";
        } catch (const CtcTokenizerError& error) {
            EXPECT_EQ(error.description(), "tokenizer.json not found at " + expected.string());
        }
    }
    fs::remove_all(CtcModels::defaultCacheDirectory(CtcModelVariant::ctc110m));
    const auto hub = publish(true);
    const auto loaded = CanaryKeywordBooster::load(-8.0f, 0.6f, true, -7.0f);
    EXPECT_EQ(loaded.spotter().blankId(), 1024);
    EXPECT_EQ(loaded.maxSimilarity(), 0.97f);
    EXPECT_EQ(loaded.minScore(), -8.0f);
    EXPECT_EQ(loaded.minSimilarity(), 0.6f);
    EXPECT_TRUE(loaded.insertOnMiss());
    EXPECT_EQ(loaded.insertScoreFloor(), -7.0f);
    EXPECT_EQ(loaded.tokenizer()->encode("kube"), (Ids{8, 5}));
}

}  // namespace
}  // namespace sonarith
