#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "platform/log/LogSinks.hpp"
#include "speech/core/ASRError.hpp"
#include "speech/parakeet_streaming/UnifiedAsrManager.hpp"
#include "tests/speech/parakeet_streaming/ScriptedRescoring.hpp"
#include "tests/speech/parakeet_streaming/UnifiedTestSupport.hpp"

namespace sonarith {
namespace {

namespace fs = std::filesystem;
using platform::MLComputeUnits;
using testing::pcmBuffer;
using testing::ScriptedRescoring;
using testing::wrapped;
using testmodels::BurstScript;

class UnifiedOfflineTests : public ::testing::Test {
protected:
    void SetUp() override { state_.setEnv("TOLVANE_LOG_PRIVATE", "1"); }

    fs::path folder(bool sameWord = false) {
        return testing::burstScriptFolder(
            state_, sameWord ? "same" : "set",
            {.streamingContexts = {},
             .precisions = {UnifiedEncoderPrecision::int8, UnifiedEncoderPrecision::fp16},
             .offlineEncoders = true,
             .sameWord = sameWord});
    }

    // The offline set as models whose joint counts its calls.
    UnifiedModelSet countingModels(const fs::path& set) {
        namespace names = ModelNames::ParakeetUnified;
        UnifiedModelSet models;
        models.encoder = platform::MLModel::load(set / names::offlineEncoderInt8File);
        models.decoder = platform::MLModel::load(set / names::decoderFile);
        models.jointDecision =
            wrapped(platform::MLModel::load(set / names::jointDecisionFile), [this](const auto&, auto&) { ++jointCalls_; });
        models.tokenizer = std::make_shared<const Tokenizer>(set / names::vocab);
        return models;
    }

    tolvane::testing::TempState state_;
    std::atomic<int> jointCalls_ = 0;
};

TEST_F(UnifiedOfflineTests, EveryBurstIsOneWordAcrossTheWindowSeams) {
    UnifiedAsrManager manager;
    manager.loadModels(folder(true));
    // Every 1.6 s for 40 s; frames 165, 185, 325 and 345 lie in the seams'
    // overlaps ([162, 187) and [324, 349)).
    BurstScript script;
    script.burstsEvery(5, 20, 500);
    const auto result = manager.transcribeWithTimings(script.render(40 * 16000));
    ASSERT_EQ(script.frames().size(), 25U);
    std::string expected;
    for (std::size_t k = 0; k < script.frames().size(); ++k) expected += k == 0 ? "go" : " go";
    EXPECT_EQ(result.text, expected);
    ASSERT_EQ(result.tokenTimings.size(), script.frames().size());
    for (std::size_t k = 0; k < script.frames().size(); ++k) {
        EXPECT_NEAR(result.tokenTimings[k].startTime, 0.08 * double(script.frames()[k]), 1e-9) << k;
        EXPECT_EQ(result.tokenTimings[k].token, " go");
    }
}

TEST_F(UnifiedOfflineTests, NothingToTranscribeStillAsksTheVocabulary) {
    UnifiedAsrManager manager;
    manager.loadModels(countingModels(folder()));
    auto rescoring = std::make_shared<ScriptedRescoring>();
    manager.configureVocabularyBoosting(rescoring, 1);
    EXPECT_EQ(manager.transcribe(std::span<const float>()), "");
    EXPECT_EQ(jointCalls_, 0);
    ASSERT_EQ(rescoring->calls().size(), 1U);
    EXPECT_EQ(rescoring->calls()[0].text, "");
    EXPECT_TRUE(rescoring->calls()[0].timings.empty());
}

TEST_F(UnifiedOfflineTests, TokenTimesLastUntilTheNextTokenOrTheClipEnd) {
    const TokenVocabulary vocabulary{{1, "\xE2\x96\x81one"}, {2, "two"}, {3, "\xE2\x96\x81three"}};
    const auto timings = UnifiedAsrManager::tokenTimings(
        {{1, 10, 0.5f, 0}, {2, 10, 0.6f, 0}, {101, 11, 0.9f, 0}, {3, 20, 0.7f, 0}}, 0.08, vocabulary, 1.62);
    const std::vector<TokenTiming> expected{
        {" one", 1, 0.8, 0.8, 0.5f},
        {"two", 2, 0.8, 0.88, 0.6f},
        {" three", 3, 1.6, 1.62, 0.7f},
    };
    ASSERT_EQ(timings.size(), expected.size());
    for (std::size_t k = 0; k < expected.size(); ++k) {
        EXPECT_EQ(timings[k].token, expected[k].token);
        EXPECT_EQ(timings[k].tokenId, expected[k].tokenId);
        EXPECT_NEAR(timings[k].startTime, expected[k].startTime, 1e-9);
        EXPECT_NEAR(timings[k].endTime, expected[k].endTime, 1e-9);
        EXPECT_EQ(timings[k].confidence, expected[k].confidence);
    }
    // A clip that ends before the last token starts: the token keeps no duration.
    EXPECT_NEAR(UnifiedAsrManager::tokenTimings({{3, 20, 1, 0}}, 0.08, vocabulary, 1.0).back().endTime, 1.6, 1e-9);
}

TEST_F(UnifiedOfflineTests, TheStreamIsCollectedAndTranscribedAtFinish) {
    UnifiedAsrManager manager;
    std::vector<std::string> partials;
    manager.setPartialTranscriptCallback([&](const std::string& text) { partials.push_back(text); });
    const std::vector<float> first = BurstScript().burstAt(10).render(32000);
    manager.appendAudio(pcmBuffer(first));
    try {
        (void)manager.finish();
        ADD_FAILURE() << "expected notInitialized";
    } catch (const ASRError& error) {
        EXPECT_EQ(error.description(), "AsrManager not initialized. Call initialize() first.");
    }
    manager.loadModels(countingModels(folder()));
    manager.appendAudio(pcmBuffer(BurstScript().burstAt(5).render(32000)));
    manager.processBufferedAudio();
    EXPECT_EQ(jointCalls_, 0);
    EXPECT_EQ(manager.getPartialTranscript(), "");
    // The samples kept from the failed finish come first.
    EXPECT_EQ(manager.finish(), "one two");
    EXPECT_EQ(manager.getPartialTranscript(), "one two");
    EXPECT_EQ(manager.finish(), "");
    EXPECT_EQ(partials, (std::vector<std::string>{"one two", ""}));
    EXPECT_EQ(manager.getPartialTranscript(), "");
    manager.appendAudio(pcmBuffer(first));
    EXPECT_EQ(manager.finish(), "one");
    manager.reset();
    EXPECT_EQ(manager.getPartialTranscript(), "");
    EXPECT_EQ(manager.displayName(), "Parakeet Unified 0.6B (offline 15s batch)");
}

TEST_F(UnifiedOfflineTests, LoadingPicksTheEncoderUnitsAndRescoringKeepsTheDecodedTimes) {
    const fs::path set = folder();
    platform::MLModelConfiguration all;
    all.computeUnits = MLComputeUnits::all;
    for (const auto precision : {UnifiedEncoderPrecision::int8, UnifiedEncoderPrecision::fp16}) {
        platform::ScopedLogCapture log;
        UnifiedAsrManager manager(all, UnifiedConfig{}, precision);
        manager.loadModels(set);
        const auto loaded = manager.loadedModels();
        EXPECT_EQ(loaded.encoder->configuration().computeUnits, precision == UnifiedEncoderPrecision::int8
                                                                    ? MLComputeUnits::cpuAndNeuralEngine
                                                                    : MLComputeUnits::all);
        EXPECT_EQ(loaded.decoder->configuration().computeUnits, MLComputeUnits::cpuOnly);
        EXPECT_EQ(loaded.jointDecision->configuration().computeUnits, MLComputeUnits::cpuOnly);
        const auto messages = log.messages();
        EXPECT_EQ(std::count(messages.begin(), messages.end(),
                             "Parakeet Unified offline models loaded (15 s window, 2 s overlap)."),
                  1);
    }

    UnifiedAsrManager manager;
    manager.loadModels(set);
    auto rescoring = std::make_shared<ScriptedRescoring>([](const std::string&) { return "one Two"; });
    manager.configureVocabularyBoosting(rescoring, 2);
    const std::vector<float> samples = BurstScript().burstAt(10).burstAt(30).render(48000);
    const auto result = manager.transcribeWithTimings(samples);
    EXPECT_EQ(result.text, "one Two");
    ASSERT_EQ(result.tokenTimings.size(), 2U);
    EXPECT_EQ(result.tokenTimings[1].token, " two");
    ASSERT_EQ(rescoring->calls().size(), 1U);
    EXPECT_EQ(rescoring->calls()[0].text, "one two");
    EXPECT_EQ(rescoring->calls()[0].audioSamples, samples.size());
    EXPECT_EQ(manager.transcribe(pcmBuffer(samples)), "one Two");
}

}  // namespace
}  // namespace sonarith
