// Seam-gap repair over frame-coded v2 models whose encoder loses the frames
// at the edges of every window, as a real encoder may lose a word at a seam.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>

#include "platform/log/LogSinks.hpp"
#include "speech/asr/AsrManager.hpp"
#include "speech/asr/AsrModels.hpp"
#include "speech/asr/ChunkProcessor.hpp"
#include "tests/speech/asr/WrappedModel.hpp"
#include "tests/support/TempState.hpp"
#include "tools/parakeet_test_models/ParakeetTestModels.hpp"

namespace sonarith {
namespace {

namespace fs = std::filesystem;
using testing::ModelOutputs;
using testing::wrapped;
using testmodels::FrameCodedSpeech;

constexpr int kSeamFrame = 1280;
// Encoder frames lost at each edge of a window.
constexpr int kLostEdgeFrames = 18;

class ChunkSeamRepairTests : public ::testing::Test {
protected:
    void SetUp() override { state_.setEnv("TOLVANE_LOG_PRIVATE", "1"); }

    // A v2 set whose encoder answers silence for the first and last 18 valid
    // frames of every window; counts the windows the preprocessor is given.
    AsrModels edgeLosingModels() {
        const fs::path folder = state_.root() / "sets" / std::to_string(sets_++);
        testmodels::writeParakeetModelSet(folder, {.version = AsrModelVersion::v2});
        AsrModels models = AsrModels::loadLocal(folder, {.version = AsrModelVersion::v2});
        models.encoder = wrapped(models.encoder, [](const auto&, ModelOutputs& outputs) {
            const auto encoder = outputs["encoder"].multiArrayValue();
            const auto valid = static_cast<std::int64_t>(outputs["encoder_length"].multiArrayValue()->value(0));
            for (std::int64_t t = 0; t < valid; ++t) {
                if (t < kLostEdgeFrames || t >= valid - kLostEdgeFrames) {
                    encoder->setValue(std::vector<std::int64_t>{0, 0, t}, 0.0);
                }
            }
        });
        auto windows = windows_;
        models.preprocessor = wrapped(models.preprocessor, [windows](const auto&, ModelOutputs&) { ++*windows; });
        return models;
    }

    static ChunkProcessor processorOver(std::vector<float> samples) {
        ChunkProcessor processor;
        processor.totalSamples = static_cast<std::int64_t>(samples.size());
        processor.sampleSource = std::make_shared<const ArrayAudioSampleSource>(std::move(samples));
        return processor;
    }

    static std::vector<std::string> messagesStartingWith(const platform::ScopedLogCapture& log,
                                                         const std::string& prefix) {
        std::vector<std::string> found;
        for (const auto& message : log.messages()) {
            if (message.starts_with(prefix)) found.push_back(message);
        }
        return found;
    }

    tolvane::testing::TempState state_;
    int sets_ = 0;
    std::shared_ptr<std::atomic<int>> windows_ = std::make_shared<std::atomic<int>>(0);
};

TEST_F(ChunkSeamRepairTests, TheSpeechThresholdFollowsTheLoudFramesOfTheRecording) {
    const auto framesAt = [](std::vector<float> levels, std::vector<float> tail = {}) {
        std::vector<float> samples;
        for (const float level : levels) samples.insert(samples.end(), kSeamFrame, level);
        samples.insert(samples.end(), tail.begin(), tail.end());
        return processorOver(std::move(samples)).adaptiveSpeechRmsThreshold();
    };
    EXPECT_FLOAT_EQ(framesAt({0.01f, 0.02f, 0.03f, 0.04f}), 0.008f);
    // Frame levels are summed in single precision.
    EXPECT_NEAR(framesAt({0.001f, 0.002f, 0.004f, 0.02f, 0.03f}), 0.006, 1e-7);
    // Silent frames do not count, nor does a loud partial frame at the end.
    EXPECT_NEAR(framesAt({0.0f, 0.0f, 0.0f, 0.001f, 0.002f, 0.004f, 0.02f, 0.03f}, std::vector<float>(100, 1.0f)),
                0.006, 1e-7);
    EXPECT_FLOAT_EQ(framesAt({0.0001f, 0.0001f}), 0.0005f);
    EXPECT_FLOAT_EQ(framesAt({0.0f, 0.0f, 0.0f}), 0.008f);
}

TEST_F(ChunkSeamRepairTests, ALoudGapIsDecodedAgainAndJoinsTheWordsAroundIt) {
    struct Case {
        std::string name;
        // Coded in the recording besides the two tokens around the gap.
        std::vector<std::pair<int, std::string>> words;
        std::string repaired;
        int windows;
    };
    // "x" at frame 100 (2 frames long) and "y" at 130 leave a gap of 28
    // frames from 102. The first window read from the gap's start,
    // [130,560, 369,920), loses the gap's first 18 frames at its edge; the
    // one centred on the gap, [28,160, 267,520), has them in its middle.
    const std::vector<Case> cases{
        {"a word in the gap", {{110, "beautiful"}}, "x beautiful y", 2},
        {"the left word repeated 4 frames later", {{104, "x"}, {110, "beautiful"}}, "x beautiful y", 2},
        {"the left word 7 frames later", {{107, "x"}, {110, "beautiful"}}, "x x beautiful y", 2},
        // The first window finds the right word 4 frames early and nothing else.
        {"the right word repeated", {{110, "beautiful"}, {126, "y"}}, "x beautiful y", 2},
        // Six loud frames are 0.48 s, short of the 0.5 s of speech a gap needs.
        {"too little speech", {{110, "within"}}, "x y", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FrameCodedSpeech speech;
        for (const auto& [frame, word] : c.words) speech.say(frame, word);
        const ChunkProcessor processor = processorOver(speech.render(1000000));
        AsrManager manager(ASRConfig::defaultConfig(), edgeLosingModels());
        *windows_ = 0;
        const int x = testmodels::tokensFor("x").front();
        const int y = testmodels::tokensFor("y").front();
        ChunkProcessor::SeamGapRepairRequest request;
        request.vocabulary = manager.vocabulary();
        request.spliceSafeTokenIds = ChunkProcessor::spliceSafeTokenIds(*request.vocabulary);
        platform::ScopedLogCapture log;

        const auto repaired = processor.repairSeamGaps({{x, 100, 1.0f, 2}, {y, 130, 1.0f, 1}}, manager, request);

        std::vector<int> ids;
        for (const ChunkToken& token : repaired) ids.push_back(token.token);
        EXPECT_EQ(manager.convertTokensToText(ids), c.repaired);
        EXPECT_EQ(windows_->load(), c.windows);
        if (c.repaired != "x y") {
            // The regained word at the frames it was coded on.
            EXPECT_EQ(repaired[repaired.size() - 10].timestamp, 110);
            EXPECT_EQ(messagesStartingWith(log, "Seam-gap repair"),
                      std::vector<std::string>{"Seam-gap repair: recovered " +
                                               std::to_string(ids.size() - 2) + " tokens in 8.16s\u201310.40s gap"});
        }
    }
}

TEST_F(ChunkSeamRepairTests, AWordBothWindowsLoseAtTheirSeamIsRecovered) {
    // Two v2 windows: frames 0 to 186 and, after a frame of context, 161 to
    // 312. Frames 169 to 177 lie in the last 18 of the first and the first 18
    // of the second.
    FrameCodedSpeech speech;
    speech.say(30, "the quick brown fox").say(130, "jumps over").say(169, "beautiful").say(200, "lazy dogs");
    const std::vector<float> samples = speech.render(400000);
    for (const bool repair : {false, true}) {
        SCOPED_TRACE(repair ? "with repair" : "without repair");
        AsrManager manager(ASRConfig(ASRConfig::Parameters{.seamGapRepair = repair}), edgeLosingModels());
        platform::ScopedLogCapture log;
        TdtDecoderState state(2);
        const ASRResult result = manager.transcribe(samples, state);
        EXPECT_EQ(result.text, repair ? speech.text() : "the quick brown fox jumps over lazy dogs");
        EXPECT_EQ(messagesStartingWith(log, "Seam-gap repair"),
                  repair ? std::vector<std::string>{"Seam-gap repair: recovered 9 tokens in 11.20s\u201316.00s gap"}
                         : std::vector<std::string>{});
    }
}

}  // namespace
}  // namespace sonarith
