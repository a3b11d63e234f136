// Dual-decode arbitration: the decision over the probe statistics, its
// diagnostic line, and whole runs over frame-coded v3 models.

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>

#include "platform/log/LogSinks.hpp"
#include "speech/asr/AsrManager.hpp"
#include "speech/asr/AsrModels.hpp"
#include "speech/asr/ChunkProcessor.hpp"
#include "tests/speech/asr/LongRecordings.hpp"
#include "tests/support/TempState.hpp"
#include "tools/parakeet_test_models/ParakeetTestModels.hpp"

namespace sonarith {
namespace {

namespace fs = std::filesystem;
using Statistics = ChunkProcessor::DualDecodeStatistics;
using testmodels::FrameCodedSpeech;

constexpr float kNone = -std::numeric_limits<float>::infinity();

TEST(ChunkDualDecodeTests, TheDecisionWeighsCountsConfidenceAndAgreement) {
    struct Case {
        std::string name;
        Statistics statistics;
        char decision;
    };
    // A: 100 tokens at 0.90 throughout.
    const auto probe = [](int countB, float meanB, int countC, float meanC, float agree) {
        return Statistics{100, countB, countC, 0.9f, meanB, meanC, countB / 100.0f, countC / 100.0f, agree};
    };
    const std::vector<Case> cases{
        {"C: more tokens, found again, as confident", probe(100, 0.9f, 120, 0.91f, 0.8f), 'C'},
        {"C too confident; B far fewer tokens", probe(55, 0.95f, 120, 0.94f, 0.8f), 'A'},
        {"B: fewer tokens, more confident", probe(85, 0.905f, 120, 0.94f, 0.8f), 'B'},
        {"B fewer tokens, not more confident", probe(85, 0.9f, 120, 0.94f, 0.8f), 'A'},
        {"C at 1.15 and 0.75", probe(100, 0.9f, 115, 0.9f, 0.75f), 'C'},
        {"C found too little again", probe(100, 0.9f, 115, 0.9f, 0.74f), 'A'},
        {"B at 0.9", probe(90, 0.95f, 100, 0.9f, 1.0f), 'B'},
        {"B at 0.6", probe(60, 0.95f, 100, 0.9f, 1.0f), 'B'},
        {"B just 0.001 more confident", probe(85, 0.9f + 0.001f, 100, 0.9f, 1.0f), 'A'},
        {"A found nothing", Statistics{0, 5, 5, kNone, 0.9f, 0.9f, 1, 1, 1}, 'A'},
    };
    for (const Case& c : cases) EXPECT_EQ(ChunkProcessor::dualDecodeDecision(c.statistics), c.decision) << c.name;

    EXPECT_EQ(ChunkProcessor::dualDecodeProbeLine(probe(85, 0.905f, 120, 0.94f, 0.8f), 'B'),
              "[dual-decode probe] A=(n=100, conf=0.9) B=(n=85, conf=0.905) C=(n=120, conf=0.94) B/A=0.85 C/A=1.2 "
              "C-agree=0.8 -> B");
}

TEST(ChunkDualDecodeTests, StatisticsCountTheProbeTokensOfEveryLayout) {
    const auto token = [](int id, int frame, float confidence) { return ChunkToken{id, frame, confidence, 1}; };
    // One C token finds two A tokens again; 12 frames apart is close enough, 13 is not.
    const std::vector<std::vector<ChunkToken>> a{{token(1, 10, 0.8f), token(1, 15, 0.6f), token(2, 20, 0.7f)},
                                                 {token(3, 100, 0.9f)}};
    const std::vector<std::vector<ChunkToken>> c{{token(1, 12, 0.5f), token(2, 33, 0.5f)},
                                                 {token(3, 90, 0.5f), token(4, 95, 0.5f), token(5, 96, 0.5f)}};
    const ChunkProcessor processor;
    const Statistics s = processor.dualDecodeStatistics(a, {{}, {}}, c);
    EXPECT_EQ(s.countA, 4);
    EXPECT_EQ(s.countB, 0);
    EXPECT_EQ(s.countC, 5);
    EXPECT_FLOAT_EQ(s.meanA, 0.75f);
    EXPECT_EQ(s.meanB, kNone);
    EXPECT_FLOAT_EQ(s.meanC, 0.5f);
    EXPECT_EQ(s.ratioB, 0.0f);
    EXPECT_EQ(s.ratioC, 1.25f);
    EXPECT_EQ(s.agree, 0.75f);

    const Statistics empty = processor.dualDecodeStatistics({{}}, {{token(1, 1, 0.5f)}}, {{}});
    EXPECT_EQ(empty, (Statistics{0, 1, 0, kNone, 0.5f, kNone, 1, 1, 1}));
}

class ChunkDualDecodeRunTests : public ::testing::Test {
protected:
    void SetUp() override { state_.setEnv("TOLVANE_LOG_PRIVATE", "1"); }

    AsrModels modelSet() {
        const fs::path folder = state_.root() / "set";
        if (!fs::exists(folder)) testmodels::writeParakeetModelSet(folder);
        return AsrModels::loadLocal(folder, {.version = AsrModelVersion::v3});
    }

    static std::vector<std::string> probeLines(const platform::ScopedLogCapture& log) {
        std::vector<std::string> lines;
        for (const auto& message : log.messages()) {
            if (message.starts_with("[dual-decode probe]")) lines.push_back(message);
        }
        return lines;
    }

    tolvane::testing::TempState state_;
};

TEST_F(ChunkDualDecodeRunTests, ARecordingOfOneWindowIsDecodedWithoutAProbe) {
    FrameCodedSpeech speech;
    speech.say(5, "one window").say(60, "of speech");
    ChunkProcessor processor;
    processor.totalSamples = 160000;
    processor.sampleSource = std::make_shared<const ArrayAudioSampleSource>(testing::renderedToTheEnd(speech, 160000));
    AsrManager manager(ASRConfig(ASRConfig::Parameters{.dualDecodeArbitration = true}), modelSet());
    std::vector<double> progress;
    platform::ScopedLogCapture log;

    const ASRResult result = processor.process(
        manager, std::chrono::steady_clock::now(), [&](double value) { progress.push_back(value); }, std::nullopt);

    EXPECT_EQ(result.text, speech.text());
    EXPECT_EQ(progress, std::vector<double>{1.0});
    EXPECT_EQ(probeLines(log), std::vector<std::string>{"[dual-decode probe] A=(n=0, conf=-inf) B=(n=0, conf=-inf) "
                                                        "C=(n=0, conf=-inf) B/A=1.0 C/A=1.0 C-agree=1.0 -> A"});
}

TEST_F(ChunkDualDecodeRunTests, ALongRecordingIsTranscribedExactlyInTheLayoutChosen) {
    // 64 s: the last silence-aligned start, 765,440, leaves the final 19,200
    // samples to one more window on the stride.
    const FrameCodedSpeech speech = testing::spokenUntil(797);
    const std::vector<float> samples = testing::renderedToTheEnd(speech, 800 * 1280);
    for (const bool melContext : {false, true}) {
        SCOPED_TRACE(melContext ? "mel context forced on" : "v3 layout");
        AsrManager manager(
            ASRConfig(ASRConfig::Parameters{.melChunkContext = melContext, .dualDecodeArbitration = true}),
            modelSet());
        platform::ScopedLogCapture log;
        TdtDecoderState state(2);
        EXPECT_EQ(manager.transcribe(samples, state).text, speech.text());
        const auto lines = probeLines(log);
        // Mel-context windows leave the arbitration out.
        ASSERT_EQ(lines.size(), melContext ? 0U : 1U);
        if (!melContext) {
            EXPECT_TRUE(lines.front().starts_with("[dual-decode probe] A=(n=")) << lines.front();
        }
    }
}

}  // namespace
}  // namespace sonarith
