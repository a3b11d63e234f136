#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "speech/core/ASRError.hpp"
#include "speech/parakeet_streaming/StreamingUnifiedAsrManager.hpp"
#include "tests/speech/parakeet_streaming/UnifiedTestSupport.hpp"

namespace sonarith {
namespace {

using testing::pcmBuffer;
using testing::wrapped;
using testmodels::BurstScript;

constexpr std::int64_t kSixSeconds = 6 * 16000;

// What a stream gave: the final text, its token times and every partial text.
struct StreamRun {
    std::string text;
    std::vector<TokenTiming> timings;
    std::vector<std::string> partials;
};

std::vector<float> unifiedSlice(const std::vector<float>& samples, std::size_t from, std::size_t count) {
    const std::size_t end = std::min(samples.size(), from + count);
    return {samples.begin() + std::ptrdiff_t(from), samples.begin() + std::ptrdiff_t(end)};
}

// Feeds `samples` in buffers of `bufferSize`, processing after each, then finishes.
StreamRun streamUnified(StreamingUnifiedAsrManager& manager, const std::vector<float>& samples, std::size_t bufferSize) {
    StreamRun run;
    manager.setPartialTranscriptCallback([&](const std::string& text) { run.partials.push_back(text); });
    for (std::size_t at = 0; at < samples.size(); at += bufferSize) {
        manager.appendAudio(pcmBuffer(unifiedSlice(samples, at, bufferSize)));
        manager.processBufferedAudio();
    }
    run.text = manager.finish();
    run.timings = manager.consumeTokenTimings();
    return run;
}

void expectOneTwoThree(const StreamRun& run) {
    EXPECT_EQ(run.text, "one two three");
    ASSERT_EQ(run.timings.size(), 3U);
    const std::vector<double> starts{0.8, 2.4, 4.0};
    const std::vector<std::string> tokens{" one", " two", " three"};
    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(run.timings[k].token, tokens[k]);
        EXPECT_NEAR(run.timings[k].startTime, starts[k], 1e-9);
        EXPECT_NEAR(run.timings[k].endTime, starts[k] + 0.08, 1e-9);
        EXPECT_EQ(run.timings[k].confidence, 0.9f);
    }
    ASSERT_FALSE(run.partials.empty());
    for (const std::string& partial : run.partials) {
        ASSERT_FALSE(partial.empty());
        EXPECT_NE(partial.front(), ' ');
        EXPECT_NE(partial.back(), ' ');
    }
}

class UnifiedStreamingTests : public ::testing::TestWithParam<UnifiedConfig> {
protected:
    static void SetUpTestSuite() {
        state_ = new tolvane::testing::TempState();
        folder_ = new std::filesystem::path(testing::burstScriptFolder(*state_, "set"));
    }
    static void TearDownTestSuite() {
        delete folder_;
        delete state_;
    }

    static const std::filesystem::path& folder() { return *folder_; }

    static std::vector<float> oneTwoThree() { return BurstScript().burstAt(10).burstAt(30).burstAt(50).render(kSixSeconds); }

    static inline tolvane::testing::TempState* state_ = nullptr;
    static inline std::filesystem::path* folder_ = nullptr;
};

TEST_P(UnifiedStreamingTests, BurstsBecomeTimedWordsWhateverTheBuffers) {
    const std::vector<float> samples = oneTwoThree();
    for (const std::size_t bufferSize : {std::size_t{1}, std::size_t{1000}, std::size_t{160000}, samples.size()}) {
        SCOPED_TRACE(bufferSize);
        StreamingUnifiedAsrManager manager(std::nullopt, GetParam());
        manager.loadModels(folder());
        expectOneTwoThree(streamUnified(manager, samples, bufferSize));
    }
}

TEST_P(UnifiedStreamingTests, StereoAt44kHzIsConvertedFirst) {
    const std::int64_t frames = 6 * 44100;
    const std::vector<float> left = BurstScript().burstAt(10).burstAt(30).burstAt(50).render(frames, 44100);
    StreamingUnifiedAsrManager manager(std::nullopt, GetParam());
    manager.loadModels(folder());
    StreamRun run;
    manager.setPartialTranscriptCallback([&](const std::string& text) { run.partials.push_back(text); });
    for (std::int64_t at = 0; at < frames; at += 4410) {
        std::vector<float> stereo = unifiedSlice(left, std::size_t(at), 4410);
        const std::size_t count = stereo.size();
        stereo.resize(2 * count);
        std::copy_n(stereo.begin(), count, stereo.begin() + std::ptrdiff_t(count));
        manager.appendAudio(pcmBuffer(std::move(stereo), 44100, 2));
        manager.processBufferedAudio();
    }
    run.text = manager.finish();
    run.timings = manager.consumeTokenTimings();
    expectOneTwoThree(run);
}

INSTANTIATE_TEST_SUITE_P(Builds, UnifiedStreamingTests,
                         ::testing::Values(UnifiedConfig::context(70, 13, 13), UnifiedConfig::context(70, 7, 7),
                                           UnifiedConfig::context(70, 7, 1), UnifiedConfig::context(70, 2, 2)),
                         [](const auto& info) { return "c" + info.param.contextSuffix(); });

class UnifiedStreamEdgeTests : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = testing::burstScriptFolder(state_, "set", {.streamingContexts = {UnifiedConfig{}}});
        models_ = testing::burstScriptModels(folder_);
    }

    // A manager over the set whose joint counts its calls.
    std::unique_ptr<StreamingUnifiedAsrManager> countingManager() {
        UnifiedModelSet set = models_;
        set.jointDecision = wrapped(models_.jointDecision, [this](const auto&, auto&) { ++jointCalls_; });
        auto manager = std::make_unique<StreamingUnifiedAsrManager>();
        manager->loadModels(set);
        return manager;
    }

    tolvane::testing::TempState state_;
    std::filesystem::path folder_;
    UnifiedModelSet models_;
    std::atomic<int> jointCalls_ = 0;
};

TEST_F(UnifiedStreamEdgeTests, LessThanTheFirstWindowWaitsForFinishThenDecodesFromSampleZero) {
    auto manager = countingManager();
    manager->appendAudio(pcmBuffer(BurstScript().burstAt(2).burstAt(20).render(33279)));
    manager->processBufferedAudio();
    EXPECT_EQ(manager->getPartialTranscript(), "");
    EXPECT_EQ(manager->streamState().decodedFrames, 0);
    EXPECT_EQ(jointCalls_, 0);
    EXPECT_EQ(manager->finish(), "one two");
    const auto timings = manager->consumeTokenTimings();
    ASSERT_EQ(timings.size(), 2U);
    EXPECT_NEAR(timings[0].startTime, 0.16, 1e-9);
    EXPECT_NEAR(timings[1].startTime, 1.6, 1e-9);
    EXPECT_EQ(manager->streamState().decodedFrames, 26);
}

TEST_F(UnifiedStreamEdgeTests, TheFirstFullWindowDecodesFramesZeroToTwelveAndReportsOnlyWords) {
    struct Case {
        std::vector<std::int64_t> bursts;
        std::string text;
        std::vector<std::string> partials;
    };
    // Frame 12 is the chunk's last; frame 13 is look-ahead until the next window.
    const std::vector<Case> cases{{{12, 13 + 1}, "one", {"one"}}, {{}, "", {}}};
    for (const Case& c : cases) {
        auto manager = countingManager();
        std::vector<std::string> partials;
        manager->setPartialTranscriptCallback([&](const std::string& text) { partials.push_back(text); });
        BurstScript script;
        for (const auto frame : c.bursts) script.burstAt(frame);
        manager->appendAudio(pcmBuffer(script.render(33280)));
        manager->processBufferedAudio();
        EXPECT_EQ(manager->streamState().decodedFrames, 13);
        EXPECT_EQ(manager->getPartialTranscript(), c.text);
        EXPECT_EQ(partials, c.partials);
    }
}

TEST_F(UnifiedStreamEdgeTests, TwoTokensAtOneFrameLeaveTheFirstWithoutDuration) {
    // The joint answers "one" and "two" for the first frame it sees, then blanks.
    std::atomic<int> calls = 0;
    UnifiedModelSet set = models_;
    set.jointDecision = wrapped(models_.jointDecision, [&](const auto&, testing::ModelOutputs& outputs) {
        const int call = calls++;
        auto token = std::make_shared<platform::MLMultiArray>(std::vector<std::int64_t>{1},
                                                              platform::MLMultiArrayDataType::int32);
        token->setValue(0, call == 0 ? 1 : call == 1 ? 2 : 1024);
        outputs["token_id"] = platform::MLFeatureValue::fromMultiArray(token);
    });
    StreamingUnifiedAsrManager manager;
    manager.loadModels(set);
    manager.appendAudio(pcmBuffer(std::vector<float>(33280, 0.0f)));
    EXPECT_EQ(manager.finish(), "one two");
    const auto timings = manager.consumeTokenTimings();
    ASSERT_EQ(timings.size(), 2U);
    EXPECT_EQ(timings[0].startTime, 0);
    EXPECT_EQ(timings[0].endTime, timings[0].startTime);
    EXPECT_EQ(timings[1].startTime, 0);
    EXPECT_NEAR(timings[1].endTime, 0.08, 1e-9);
}

TEST_F(UnifiedStreamEdgeTests, FinishOnAFreshStreamDecodesNothingAndFinishIsFinal) {
    auto manager = countingManager();
    EXPECT_EQ(manager->finish(), "");
    EXPECT_EQ(jointCalls_, 0);

    manager->reset();
    manager->appendAudio(pcmBuffer(BurstScript().burstAt(10).render(40000)));
    EXPECT_EQ(manager->finish(), "one");
    const int calls = jointCalls_;
    manager->appendAudio(pcmBuffer(BurstScript().burstAt(1).render(40000)));
    manager->processBufferedAudio();
    EXPECT_EQ(manager->finish(), "one");
    EXPECT_EQ(jointCalls_, calls);
    EXPECT_EQ(manager->getPartialTranscript(), "one");
}

TEST_F(UnifiedStreamEdgeTests, ResetKeepsTheCallbackAndCleanupNeedsAnotherLoad) {
    StreamingUnifiedAsrManager manager;
    manager.loadModels(folder_);
    std::vector<std::string> partials;
    manager.setPartialTranscriptCallback([&](const std::string& text) { partials.push_back(text); });
    manager.appendAudio(pcmBuffer(BurstScript().burstAt(3).render(40000)));
    manager.processBufferedAudio();
    manager.reset();
    EXPECT_EQ(manager.getPartialTranscript(), "");
    EXPECT_EQ(manager.streamState().bufferedSamples, 0U);
    EXPECT_TRUE(manager.consumeTokenTimings().empty());
    manager.appendAudio(pcmBuffer(BurstScript().burstAt(3).render(40000)));
    manager.processBufferedAudio();
    EXPECT_EQ(partials, (std::vector<std::string>{"one", "one"}));

    manager.cleanup();
    EXPECT_EQ(manager.loadedModels().encoder, nullptr);
    for (const auto& operation : std::vector<std::function<void()>>{[&] { manager.processBufferedAudio(); },
                                                                    [&] { (void)manager.finish(); }}) {
        try {
            operation();
            ADD_FAILURE() << "expected notInitialized";
        } catch (const ASRError& error) {
            EXPECT_EQ(error.description(), "AsrManager not initialized. Call initialize() first.");
        }
    }
    manager.loadModels(folder_);
    manager.reset();
    manager.appendAudio(pcmBuffer(BurstScript().burstAt(3).render(40000)));
    EXPECT_EQ(manager.finish(), "one");
}

TEST_F(UnifiedStreamEdgeTests, AWindowWhoseDecodingFailedIsDecodedByTheNextWindow) {
    std::atomic<bool> broken = false;
    UnifiedModelSet set = models_;
    set.decoder = wrapped(models_.decoder, [&](const auto&, testing::ModelOutputs& outputs) {
        if (broken) outputs.erase("decoder");
    });
    StreamingUnifiedAsrManager manager;
    manager.loadModels(set);
    const std::vector<float> samples = BurstScript().burstAt(10).burstAt(30).burstAt(50).render(kSixSeconds);
    std::vector<std::string> failures;
    for (std::size_t at = 0; at < samples.size(); at += 16640) {
        manager.appendAudio(pcmBuffer(unifiedSlice(samples, at, 16640)));
        // The window that decodes frames 26 … 38, burst 30 among them, fails once.
        broken = at == 3 * 16640;
        try {
            manager.processBufferedAudio();
        } catch (const ASRError& error) {
            failures.push_back(error.description());
        }
        broken = false;
    }
    EXPECT_EQ(failures, (std::vector<std::string>{"ASR processing failed: Unified decoder failed"}));
    EXPECT_EQ(manager.finish(), "one two three");
    const auto timings = manager.consumeTokenTimings();
    ASSERT_EQ(timings.size(), 3U);
    EXPECT_NEAR(timings[1].startTime, 2.4, 1e-9);
}

TEST_F(UnifiedStreamEdgeTests, ATenMinuteStreamKeepsAboutOneWindowOfSamples) {
    StreamingUnifiedAsrManager manager;
    manager.loadModels(folder_);
    BurstScript script;
    script.burstsEvery(5, 25, 7500);  // a burst every 2 s for 10 minutes
    const std::vector<float> samples = script.render(600 * 16000);
    const std::size_t buffer = 16000;
    std::size_t most = 0;
    for (std::size_t at = 0; at < samples.size(); at += buffer) {
        manager.appendAudio(pcmBuffer(unifiedSlice(samples, at, buffer)));
        manager.processBufferedAudio();
        most = std::max(most, manager.streamState().bufferedSamples);
    }
    // One window reaching back from the last planned end, plus what came after it.
    EXPECT_LE(most, std::size_t(UnifiedConfig{}.windowSamples()) + buffer);
    EXPECT_EQ(manager.finish(), script.text());
}

TEST(UnifiedStreamDeathTests, CallingBackFromTheCallbackOrAZeroChunkIsFatal) {
    tolvane::testing::TempState state;
    const auto folder = testing::burstScriptFolder(state, "set", {.streamingContexts = {UnifiedConfig{}}});
    EXPECT_DEATH(
        {
            StreamingUnifiedAsrManager manager;
            manager.loadModels(folder);
            manager.setPartialTranscriptCallback([&](const std::string&) { (void)manager.getPartialTranscript(); });
            manager.appendAudio(pcmBuffer(BurstScript().burstAt(3).render(40000)));
            manager.processBufferedAudio();
        },
        "called from inside one of its own operations");
    EXPECT_DEATH(StreamingUnifiedAsrManager(std::nullopt, UnifiedConfig::context(70, 0, 13)),
                 "cannot drive a recognizer");
}

}  // namespace
}  // namespace sonarith
