#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/log/LogSinks.hpp"
#include "speech/parakeet_streaming/StreamingUnifiedAsrManager.hpp"
#include "speech/parakeet_streaming/UnifiedAsrManager.hpp"
#include "tests/speech/hub/FakeHub.hpp"
#include "tests/speech/parakeet_streaming/ScriptedRescoring.hpp"
#include "tests/speech/parakeet_streaming/UnifiedTestSupport.hpp"
#include "tests/speech/vocabulary/CtcTestModels.hpp"
#include "tests/speech/vocabulary/RescorerTestSupport.hpp"

namespace sonarith {
namespace {

namespace fs = std::filesystem;
using testing::pcmBuffer;
using testing::ScriptedRescoring;
using testmodels::BurstScript;

TokenTiming segmentToken(std::string token, double start) { return TokenTiming{std::move(token), 0, start, start + 0.08, 1}; }

TEST(UnifiedSegmentCutTests, ASegmentEndsBeforeTheLastWordStart) {
    using Cut = std::optional<std::size_t>;
    const auto cut = [](std::vector<std::string> tokens, bool force) {
        std::vector<TokenTiming> timings;
        for (auto& token : tokens) timings.push_back(segmentToken(std::move(token), 0));
        return StreamingUnifiedAsrManager::vocabSegmentCut(timings, force);
    };
    EXPECT_EQ(cut({}, true), Cut{});
    EXPECT_EQ(cut({" one", "s"}, false), Cut{});  // one word: still growing
    EXPECT_EQ(cut({"s", "x"}, false), Cut{});
    EXPECT_EQ(cut({" one", "s"}, true), Cut{2});
    EXPECT_EQ(cut({" one", " two", "s"}, false), Cut{1});
    EXPECT_EQ(cut({"s", " one", "x", " two"}, false), Cut{3});

    const std::vector<TokenTiming> timings{segmentToken(" a", 0.5), segmentToken(" b", 1.0), segmentToken(" c", 1.96)};
    const auto local = StreamingUnifiedAsrManager::segmentLocalTimings(timings, 1.0);
    ASSERT_EQ(local.size(), 2U);
    EXPECT_EQ(local[0].token, " b");
    EXPECT_NEAR(local[0].startTime, 0, 1e-12);
    EXPECT_NEAR(local[1].endTime, 1.04, 1e-9);
}

class UnifiedSegmentTests : public ::testing::Test {
protected:
    void SetUp() override {
        state_.setEnv("TOLVANE_LOG_PRIVATE", "1");
        folder_ = testing::burstScriptFolder(state_, "set", {.streamingContexts = {UnifiedConfig{}}});
        manager_.loadModels(folder_);
        manager_.setPartialTranscriptCallback([this](const std::string& text) { partials_.push_back(text); });
    }

    // Appends `samples` from `from` in one-second buffers, processing after each.
    void stream(const std::vector<float>& samples, std::size_t from, std::size_t to,
                const std::function<void()>& afterEach = {}) {
        for (std::size_t at = from; at < to; at += 16000) {
            const std::size_t end = std::min(to, at + 16000);
            manager_.appendAudio(pcmBuffer({samples.begin() + std::ptrdiff_t(at), samples.begin() + std::ptrdiff_t(end)}));
            manager_.processBufferedAudio();
            if (afterEach) afterEach();
        }
    }

    tolvane::testing::TempState state_;
    fs::path folder_;
    StreamingUnifiedAsrManager manager_;
    std::vector<std::string> partials_;
};

TEST_F(UnifiedSegmentTests, ShortStreamsAreRescoredAsOneSegmentAtFinish) {
    auto rescoring = std::make_shared<ScriptedRescoring>([](const std::string&) { return "one Two"; });
    platform::ScopedLogCapture log;
    manager_.configureVocabularyBoosting(rescoring, 3);
    const auto messages = log.messages();
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "Vocabulary boosting configured with 3 terms"), 1);

    const std::vector<float> samples = BurstScript().burstAt(10).burstAt(30).render(14 * 16000);
    stream(samples, 0, samples.size());
    EXPECT_TRUE(rescoring->calls().empty());
    EXPECT_EQ(manager_.getPartialTranscript(), "one two");
    EXPECT_EQ(manager_.finish(), "one Two");
    ASSERT_EQ(rescoring->calls().size(), 1U);
    EXPECT_EQ(rescoring->calls()[0].text, " one two");
    ASSERT_EQ(rescoring->calls()[0].timings.size(), 2U);
    EXPECT_NEAR(rescoring->calls()[0].timings[1].startTime, 2.4, 1e-9);
    EXPECT_EQ(rescoring->calls()[0].audioSamples, samples.size());
    EXPECT_EQ(manager_.streamState().rescoredTranscript, " one Two");
    EXPECT_EQ(partials_.back(), "one Two");
    // Decoded times, not rescored ones.
    EXPECT_EQ(manager_.consumeTokenTimings()[1].token, " two");

    // reset() keeps the session.
    manager_.reset();
    manager_.appendAudio(pcmBuffer(BurstScript().burstAt(3).render(40000)));
    EXPECT_EQ(manager_.finish(), "one Two");
    EXPECT_EQ(rescoring->calls().size(), 2U);
}

TEST_F(UnifiedSegmentTests, ARescoringThatChangesNothingCallsNoCallback) {
    auto rescoring = std::make_shared<ScriptedRescoring>();
    manager_.configureVocabularyBoosting(rescoring, 1);
    // Every token, re-arms included, is decoded before finish(): its final window emits nothing.
    const std::vector<float> samples = BurstScript().burstAt(10).burstAt(30).render(14 * 16000);
    stream(samples, 0, samples.size());
    const std::vector<std::string> before = partials_;
    EXPECT_EQ(manager_.finish(), "one two");
    EXPECT_EQ(rescoring->calls().size(), 1U);
    EXPECT_EQ(partials_, before);
}

TEST_F(UnifiedSegmentTests, FifteenSecondsCommitASegmentUpToTheLastWordStart) {
    // A rescoring that changes nothing at first, then upper-cases.
    std::atomic<bool> change = false;
    auto rescoring = std::make_shared<ScriptedRescoring>([&](const std::string& text) {
        std::string answer = text;
        if (change) std::transform(answer.begin(), answer.end(), answer.begin(), ::toupper);
        return answer;
    });
    manager_.configureVocabularyBoosting(rescoring, 1);
    // Words at 12.8, 14.4 and 30.4 s.
    const std::vector<float> samples = BurstScript().burstAt(160).burstAt(180).burstAt(380).render(40 * 16000);

    // Without pending tokens the kept audio is cut to one window after every call.
    std::size_t total = 0;
    stream(samples, 0, 14 * 16000, [&] {
        total += 16000;
        EXPECT_EQ(manager_.streamState().vocabAudioSamples, std::min<std::size_t>(total, 122880));
        EXPECT_EQ(manager_.streamState().vocabAudioGlobalStart, std::int64_t(total) - 122880 > 0 ? std::int64_t(total) - 122880 : 0);
    });
    // The kept audio (from 14 s − one window) reaches 15 s at 21.32 s.
    stream(samples, 14 * 16000, 21 * 16000);
    EXPECT_TRUE(rescoring->calls().empty());
    stream(samples, 21 * 16000, 22 * 16000);
    ASSERT_EQ(rescoring->calls().size(), 1U);
    // " one" is committed unchanged: no callback for it.
    EXPECT_EQ(rescoring->calls()[0].text, " one");
    EXPECT_EQ(manager_.streamState().rescoredTranscript, " one");
    EXPECT_EQ(manager_.streamState().vocabTimings, 1U);
    // The kept audio starts 1 s before " two" (14.4 s).
    EXPECT_EQ(manager_.streamState().vocabAudioGlobalStart, std::int64_t((0.08 * 180 - 1.0) * 16000));
    const std::size_t partialsBefore = partials_.size();

    change = true;
    stream(samples, 22 * 16000, 40 * 16000);
    ASSERT_EQ(rescoring->calls().size(), 2U);
    EXPECT_EQ(rescoring->calls()[1].text, " two");
    EXPECT_EQ(manager_.streamState().rescoredTranscript, " one TWO");
    EXPECT_EQ(partials_.back(), "one TWO three");
    EXPECT_GT(partials_.size(), partialsBefore);
    EXPECT_EQ(manager_.streamState().vocabAudioGlobalStart, std::int64_t((0.08 * 380 - 1.0) * 16000));
    EXPECT_EQ(manager_.finish(), "one TWO THREE");
}

TEST_F(UnifiedSegmentTests, ALeadingSpaceSurvivesRescoringExactlyOnce) {
    auto rescoring = std::make_shared<ScriptedRescoring>([](const std::string&) { return "  one Two"; });
    manager_.configureVocabularyBoosting(rescoring, 1);
    manager_.appendAudio(pcmBuffer(BurstScript().burstAt(10).burstAt(30).render(48000)));
    EXPECT_EQ(manager_.finish(), "one Two");
    EXPECT_EQ(manager_.streamState().rescoredTranscript, " one Two");
}

TEST_F(UnifiedSegmentTests, BoostingConfiguredMidStreamKeepsEarlierText) {
    auto rescoring = std::make_shared<ScriptedRescoring>([](const std::string&) { return "CHANGED"; });
    const std::vector<float> samples = BurstScript().burstAt(5).burstAt(30).render(48000);
    manager_.appendAudio(pcmBuffer(samples));
    manager_.processBufferedAudio();  // decodes frames 0 … 12: "one"
    EXPECT_EQ(manager_.getPartialTranscript(), "one");
    manager_.configureVocabularyBoosting(rescoring, 1);
    EXPECT_EQ(manager_.streamState().rescoredTranscript, " one");
    EXPECT_EQ(manager_.streamState().vocabAudioGlobalStart, 48000);
    // " two" (2.4 s) started before the configuration: committed as decoded.
    EXPECT_EQ(manager_.finish(), "one two");
    EXPECT_TRUE(rescoring->calls().empty());
}

TEST(UnifiedBoostingEndToEndTests, ACtcTermBeatsTheRecognisedWord) {
    tolvane::testing::TempState state;
    state.setEnv("TOLVANE_LOG_PRIVATE", "1");
    testing::writeText(CtcModels::defaultCacheDirectory(CtcModelVariant::ctc110m) / "tokenizer.json",
                       testing::tenPieceTokenizerJSON());
    const fs::path folder = testing::burstScriptFolder(
        state, "set", {.streamingContexts = {UnifiedConfig{}}, .offlineEncoders = true});
    // The script's first two words read "we" and "kub".
    testing::writeText(folder / ModelNames::ParakeetUnified::vocab,
                       R"({"1": "\u2581we", "2": "\u2581kub"})");
    // CTC frames of 0.125 s: "▁kub" (8) and "e" (5) over 1.5 … 1.75 s, where "kub" was heard.
    testing::FunctionLayout layout;
    layout.logit = [](std::int64_t frame, std::int64_t token) {
        std::int64_t expected = testing::kBlank;
        if (frame == 12) expected = 8;
        if (frame == 13) expected = 5;
        return token == expected ? 30.0f : 0.0f;
    };
    const testing::FunctionCtcModels functions(layout);
    CtcModels models = functions.models();
    for (std::int64_t id = 0; id < testing::kPieces; ++id) models.vocabulary[id] = "p" + std::to_string(id);
    const CustomVocabularyContext vocabulary = testing::vocabularyOf({testing::termWithIds("kube", {8, 5})});
    const std::vector<float> samples = BurstScript().burstAt(3).burstAt(20).render(48000);

    UnifiedAsrManager offline;
    offline.loadModels(folder);
    EXPECT_EQ(offline.transcribe(samples), "we kub");
    offline.configureVocabularyBoosting(vocabulary, models);
    EXPECT_EQ(offline.transcribe(samples), "we kube");

    StreamingUnifiedAsrManager streaming;
    streaming.loadModels(folder);
    streaming.configureVocabularyBoosting(vocabulary, models);
    streaming.appendAudio(pcmBuffer(samples));
    streaming.processBufferedAudio();
    EXPECT_EQ(streaming.finish(), "we kube");
    EXPECT_EQ(streaming.consumeTokenTimings()[1].token, " kub");
}

}  // namespace
}  // namespace sonarith
