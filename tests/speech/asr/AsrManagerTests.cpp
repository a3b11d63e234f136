// The recognizer manager over generated frame-coded model sets: one-window
// recognition, its length limits, the routing of long and disk-backed audio,
// the empty-decode recovery and the model checks of the decoding.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "base/Error.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/log/LogSinks.hpp"
#include "speech/asr/ASRError.hpp"
#include "speech/asr/AsrManager.hpp"
#include "speech/asr/AsrModels.hpp"
#include "speech/asr/ChunkProcessor.hpp"
#include "tests/support/TempState.hpp"
#include "tests/support/WavWriter.hpp"
#include "tools/parakeet_test_models/ParakeetTestModels.hpp"

namespace sonarith {
namespace {

namespace fs = std::filesystem;
using testmodels::FrameCodedSpeech;
using testmodels::ParakeetTestModelOptions;

constexpr int kFrame = testmodels::kSamplesPerFrame;

class AsrManagerTests : public ::testing::Test {
protected:
    // A set written with `options` and loaded from its folder.
    AsrModels modelSet(const ParakeetTestModelOptions& options = {}) {
        const fs::path folder = state_.root() / "sets" / std::to_string(sets_++);
        testmodels::writeParakeetModelSet(folder, options);
        return AsrModels::loadLocal(folder, {.version = options.version});
    }

    static std::string expectedError(const std::function<void()>& body) {
        try {
            body();
        } catch (const tolvane::Error& error) {
            return error.description();
        }
        return "no error";
    }

    // The value the decoder state's counter holds: prediction-network runs.
    static double predictionRuns(const TdtDecoderState& state) { return state.hiddenState->value(0); }

    tolvane::testing::TempState state_;
    int sets_ = 0;
};

TEST_F(AsrManagerTests, ATwelveSecondRecordingGivesTheSentenceWithItsWordTimes) {
    AsrManager manager(ASRConfig::defaultConfig(), modelSet());
    FrameCodedSpeech speech;
    speech.say(10, "hello world.").say(60, "how are you?").say(120, "fine");
    TdtDecoderState state(manager.decoderLayerCount());

    const ASRResult result = manager.transcribe(speech.render(12 * 16000), state);

    EXPECT_EQ(result.text, "hello world. how are you? fine");
    EXPECT_DOUBLE_EQ(result.duration, 12.0);
    EXPECT_FLOAT_EQ(result.confidence, 1.0f);
    ASSERT_TRUE(result.tokenTimings);
    const auto words = buildWordTimings(*result.tokenTimings);
    ASSERT_EQ(words.size(), speech.words().size());
    for (std::size_t i = 0; i < words.size(); ++i) {
        EXPECT_EQ(words[i].word, speech.words()[i].text);
        // One frame of emission delay.
        EXPECT_NEAR(words[i].startTime, (speech.words()[i].frame - 1) * 0.08, 1e-9) << words[i].word;
    }
    // One run primes the state with the blank, one follows every token; the
    // runs were written into the caller's arrays.
    EXPECT_EQ(predictionRuns(state), 1.0 + static_cast<double>(speech.tokens().size()));
    EXPECT_EQ(state.cellState->value(0), predictionRuns(state));
    EXPECT_EQ(state.lastToken, speech.tokens().back());
}

}  // namespace
}  // namespace sonarith
