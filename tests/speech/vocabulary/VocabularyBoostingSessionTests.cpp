// The vocabulary boosting session over function CTC models whose encoder
// spells a scripted matrix: construction with tokenizing and thresholds,
// rescoring with the spotter, its quiet answers and its failures.

#include "speech/vocabulary/VocabularyBoostingSession.hpp"

#include "platform/log/LogSinks.hpp"
#include "tests/speech/hub/FakeHub.hpp"
#include "tests/speech/vocabulary/CtcTestModels.hpp"
#include "tests/speech/vocabulary/RescorerTestSupport.hpp"
#include "tests/support/TempState.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace sonarith {
namespace {

using namespace sonarith::testing;
using R = VocabularyRescorer;
const std::string sessionMark = "\u2581";

// Records of the session's category, as (level, message).
using Level = AppLogger::Level;
platform::LogLevel systemLevel(Level level) {
    switch (level) {
        case Level::debug: return platform::LogLevel::debug;
        case Level::info: return platform::LogLevel::info;
        case Level::warning: return platform::LogLevel::error;
        default: return platform::LogLevel::fault;
    }
}
using Lines = std::vector<std::pair<platform::LogLevel, std::string>>;
Lines sessionLines(const platform::ScopedLogCapture& log) {
    Lines lines;
    for (const auto& record : log.records()) {
        if (record.category == "VocabBoosting") lines.emplace_back(record.level, record.message);
    }
    return lines;
}

class VocabularyBoostingSessionTests : public ::testing::Test {
protected:
    void SetUp() override {
        state_.setEnv("TOLVANE_LOG_PRIVATE", "1");
        writeText(CtcModels::defaultCacheDirectory(CtcModelVariant::ctc110m) / "tokenizer.json", tenPieceTokenizerJSON());
    }

    // One second of audio: eight frames of 0.125 s; "▁kub" (8) and "e" (5)
    // at frames 2 and 3 when `spoken`, blanks elsewhere.
    static FunctionLayout layout(bool spoken) {
        FunctionLayout layout;
        layout.logit = [spoken](std::int64_t frame, std::int64_t token) {
            std::int64_t expected = kBlank;
            if (spoken && frame == 2) expected = 8;
            if (spoken && frame == 3) expected = 5;
            return token == expected ? 30.0f : 0.0f;
        };
        return layout;
    }

    static CtcModels modelsOf(const FunctionCtcModels& functions) {
        CtcModels models = functions.models();
        for (std::int64_t id = 0; id < kPieces; ++id) models.vocabulary[id] = "p" + std::to_string(id);
        return models;
    }

    static std::vector<CustomVocabularyTerm> kube() { return {termWithIds("kube", {8, 5})}; }

    tolvane::testing::TempState state_;
    const std::vector<float> audio_ = std::vector<float>(16000, 0.1f);
    const std::vector<TokenTiming> kubTimings_ =
        timingsOf({{sessionMark + "we", 0.0, 0.2}, {sessionMark + "kub", 0.25, 0.5}});
};

TEST_F(VocabularyBoostingSessionTests, ThresholdsFollowTheVocabularySize) {
    const FunctionCtcModels functions(layout(true));
    const auto models = modelsOf(functions);
    for (const auto& [count, expected] : {std::pair{10, 0.5f}, std::pair{11, 0.55f}, std::pair{101, 0.6f}}) {
        std::vector<CustomVocabularyTerm> terms;
        for (int i = 0; i < count; ++i) terms.push_back(termWithIds("term" + std::to_string(i), {8, 5}));
        const VocabularyBoostingSession session(vocabularyOf(terms, 3, 0.0f), models);
        EXPECT_EQ(session.vocabSizeConfig().minSimilarity, expected) << count;
        EXPECT_EQ(session.vocabSizeConfig().cbw, 4.5f);
        EXPECT_EQ(session.minSimilarity(), expected);
    }
    std::vector<CustomVocabularyTerm> five(5, termWithIds("kube", {8, 5}));
    EXPECT_EQ(VocabularyBoostingSession(vocabularyOf(five, 3, 0.7f), models).minSimilarity(), 0.7f);
    EXPECT_EQ(VocabularyBoostingSession(vocabularyOf(five, 3, 0.4f), models).minSimilarity(), 0.5f);
}

TEST_F(VocabularyBoostingSessionTests, TermsWithoutIdsAreTokenized) {
    const FunctionCtcModels functions(layout(true));
    const auto models = modelsOf(functions);
    {
        const platform::ScopedLogCapture log;
        const VocabularyBoostingSession session(vocabularyOf(kube()), models);
        EXPECT_EQ(sessionLines(log), Lines{});
        EXPECT_EQ(session.spotter().blankId(), 10);
        ASSERT_TRUE(session.rescorer());
        EXPECT_EQ(session.rescorer()->config(), R::Config::defaultConfig());
    }
    {
        const platform::ScopedLogCapture log;
        const VocabularyBoostingSession session(vocabularyOf({CustomVocabularyTerm("Kube"), termWithIds("kubes", {8, 5, 9})}),
                                                models, R::Config{});
        EXPECT_EQ(sessionLines(log),
                  (Lines{{systemLevel(Level::info), "Tokenized 1 vocabulary term(s) with the CTC tokenizer"}}));
        ASSERT_EQ(session.vocabulary().terms.size(), 2u);
        EXPECT_EQ(session.vocabulary().terms[0].ctcTokenIds, (Ids{8, 5}));
        EXPECT_EQ(session.vocabulary().terms[0].textLowercased, "kube");
    }
    {
        // A tokenizer that encodes nothing drops the term.
        const platform::ScopedLogCapture log;
        int loads = 0;
        const VocabularyBoostingSession session(
            vocabularyOf({CustomVocabularyTerm("Zyx")}), models, std::nullopt, [&](const std::filesystem::path&) {
                ++loads;
                return std::make_shared<ScriptedTokenizer>(std::map<std::string, Ids>{});
            });
        EXPECT_EQ(sessionLines(log),
                  (Lines{{systemLevel(Level::info), "Tokenized 0 vocabulary term(s) with the CTC tokenizer"},
                         {systemLevel(Level::warning), "Vocabulary term 'Zyx' produced no CTC tokens; dropped"},
                         {systemLevel(Level::warning),
                          "Vocabulary boosting configured with no usable terms; rescoring will be a no-op"}}));
        EXPECT_EQ(loads, 1);
        EXPECT_TRUE(session.vocabulary().terms.empty());
    }
    // No tokenizer in the models' folder: its error, unchanged.
    std::filesystem::remove(CtcModels::defaultCacheDirectory(CtcModelVariant::ctc110m) / "tokenizer.json");
    EXPECT_THROW(VocabularyBoostingSession(vocabularyOf(kube()), models), CtcTokenizerError);
}

TEST_F(VocabularyBoostingSessionTests, RescoresWithTheSpotter) {
    const FunctionCtcModels functions(layout(true));
    const VocabularyBoostingSession session(vocabularyOf(kube()), modelsOf(functions));
    const platform::ScopedLogCapture log;
    const auto output = session.rescore("we kub", kubTimings_, audio_);
    ASSERT_TRUE(output);
    EXPECT_EQ(output->text, "we kube");
    EXPECT_TRUE(output->wasModified);
    EXPECT_EQ(output->detectedTerms, std::vector<std::string>{"kube"});
    ASSERT_EQ(output->replacements.size(), 1u);
    EXPECT_EQ(output->replacements[0].originalWord, "kub");
    EXPECT_EQ(sessionLines(log), (Lines{{systemLevel(Level::info), "Vocabulary rescoring applied 1 replacement(s)"},
                                        {systemLevel(Level::debug), "  'kub' \u2192 'kube'"}}));

    // Nothing to change, a detection: the input text, unmodified, the term listed.
    const auto same = session.rescore(
        "we  kube", timingsOf({{sessionMark + "we", 0.0, 0.2}, {sessionMark + "kube", 0.25, 0.5}}), audio_);
    ASSERT_TRUE(same);
    EXPECT_EQ(*same, (R::RescoreOutput{"we  kube", {}, false, {"kube"}}));

    // Nothing to change and nothing detected: no answer.
    const FunctionCtcModels silent(layout(false));
    const VocabularyBoostingSession quiet(vocabularyOf(kube()), modelsOf(silent));
    EXPECT_EQ(quiet.rescore("we went", timingsOf({{sessionMark + "we", 0.0, 0.2}, {sessionMark + "went", 0.25, 0.5}}),
                            audio_),
              std::nullopt);
}

TEST_F(VocabularyBoostingSessionTests, QuietAnswersAndFailures) {
    const FunctionCtcModels functions(layout(true));
    const VocabularyBoostingSession session(vocabularyOf(kube()), modelsOf(functions));
    EXPECT_EQ(session.rescore("we kub", {}, audio_), std::nullopt);
    EXPECT_EQ(session.rescore("we kub", kubTimings_, {}), std::nullopt);
    EXPECT_TRUE(functions.windows().empty());

    FunctionLayout broken = layout(true);
    broken.melFeaturesMissing = true;
    const FunctionCtcModels failing(broken);
    const VocabularyBoostingSession failingSession(vocabularyOf(kube()), modelsOf(failing));
    const platform::ScopedLogCapture log;
    EXPECT_EQ(failingSession.rescore("we kub", kubTimings_, audio_), std::nullopt);
    EXPECT_EQ(sessionLines(log),
              (Lines{{systemLevel(Level::warning),
                      "Vocabulary rescoring failed: ASR processing failed: Missing melspectrogram_features from CTC "
                      "MelSpectrogram model"}}));
}

TEST_F(VocabularyBoostingSessionTests, EmptyCtcVocabularyDisablesBoosting) {
    const FunctionCtcModels functions(layout(true));
    const platform::ScopedLogCapture log;
    const VocabularyBoostingSession session(vocabularyOf(kube()), functions.models());
    EXPECT_EQ(sessionLines(log),
              (Lines{{systemLevel(Level::warning), "CTC model vocabulary is empty; vocabulary boosting disabled"}}));
    EXPECT_FALSE(session.rescorer());
    EXPECT_EQ(session.rescore("we kub", kubTimings_, audio_), std::nullopt);
    EXPECT_TRUE(functions.windows().empty());
}

TEST_F(VocabularyBoostingSessionTests, DetectedTermTextsByStartTime) {
    const auto detection = [](const char* text, double start) {
        KeywordDetection d{CustomVocabularyTerm(text)};
        d.startTime = start;
        return d;
    };
    EXPECT_EQ(VocabularyBoostingSession::detectedTermTexts(
                  {detection("Foo", 2.0), detection("foo", 1.0), detection("Bar", 1.5), detection("FOO", 1.0)}),
              (std::vector<std::string>{"foo", "Bar"}));
    EXPECT_TRUE(VocabularyBoostingSession::detectedTermTexts({}).empty());
}

TEST_F(VocabularyBoostingSessionTests, ItnDefaultConfigFixesTheRescueFloors) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ::setenv("SONA_SPOTTER_MIN_SIM", "0.9", 1);
            ::setenv("SONA_SPOTTER_MIN_SIM_MULTI", "0.9", 1);
            ::setenv("SONA_CBW_TAPER_PIVOT", "3", 1);
            const auto& itn = VocabularyBoostingSession::itnDefaultConfig();
            const bool ok = itn.spotterRescueMinSimilarity == 0.3f && itn.spotterRescueMultiWordMinSimilarity == 0.5f &&
                            itn.shortTermCbwTaperPivot == 3 && itn.spotterRescueEnabled &&
                            R::Config::defaultConfig().spotterRescueMinSimilarity == 0.9f;
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace sonarith
