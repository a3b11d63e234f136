// Chunk and whole-signal scoring against the level-coded bundle, and the
// lookup of the model's outputs.

#include "speech/vad/VadManager.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>

#include "platform/audio/AudioFileError.hpp"
#include "platform/audio/AudioFormat.hpp"
#include "platform/log/LogSinks.hpp"
#include "tests/speech/vad/VadTestModels.hpp"
#include "tests/support/TempState.hpp"
#include "tests/support/WavWriter.hpp"

namespace sonarith {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAreArray;
using ::testing::Each;
using testing::constantChunk;
using testing::levelSignal;
using testing::ModelOutputs;

class VadManagerTest : public ::testing::Test {
protected:
    std::shared_ptr<platform::MLModel> levelModel() { return testing::loadLevelCodedModel(state_.root()); }
    std::unique_ptr<VadManager> manager(std::shared_ptr<platform::MLModel> model = nullptr) {
        return std::make_unique<VadManager>(VadConfig::defaultConfig(), model ? std::move(model) : levelModel());
    }

    tolvane::testing::TempState state_;
};

std::vector<float> slice(const std::vector<float>& values, std::size_t from, std::size_t to) {
    return {values.begin() + static_cast<std::ptrdiff_t>(from), values.begin() + static_cast<std::ptrdiff_t>(to)};
}

TEST_F(VadManagerTest, EmptySignalGivesNoResultsWithoutCallingTheModel) {
    std::atomic<int> calls = 0;
    auto vad = manager(testing::wrappedModel(levelModel(), [&](ModelOutputs&) { ++calls; }));
    EXPECT_TRUE(vad->process(std::span<const float>()).empty());
    EXPECT_EQ(calls, 0);
}

TEST_F(VadManagerTest, ShortLastChunkIsExtendedWithCopiesOfItsLastSample) {
    std::vector<float> samples = constantChunk(0.2F);
    samples.push_back(0.6F);
    const std::vector<VadResult> results = manager()->process(samples);

    ASSERT_EQ(results.size(), 2U);
    EXPECT_FLOAT_EQ(results[0].probability, 0.2F);
    EXPECT_FLOAT_EQ(results[1].probability, 0.6F);
    // The second chunk saw the first one's last 64 samples, then its own sample repeated.
    const std::vector<float>& cell = results[1].outputState.cellState;
    EXPECT_THAT(slice(cell, 0, 64), Each(0.2F));
    EXPECT_THAT(slice(cell, 64, 128), Each(0.6F));
    EXPECT_THAT(results[1].outputState.context, Each(0.6F));
    // The recurrent state went through both chunks.
    EXPECT_THAT(results[1].outputState.hiddenState, Each(2.0F));
}

TEST_F(VadManagerTest, LongChunkIsScoredOnItsFirst4096SamplesAndHandsOnTheirTail) {
    std::vector<float> chunk(5000, 1.0F);
    for (std::size_t i = 0; i < 4096; ++i) chunk[i] = static_cast<float>(i) / 8192.0F;
    auto vad = manager();

    const VadResult first = vad->processChunk(chunk);
    EXPECT_FLOAT_EQ(first.probability, 4095.0F / 2.0F / 8192.0F);
    EXPECT_THAT(first.outputState.context, ElementsAreArray(slice(chunk, 4032, 4096)));

    const VadResult second = vad->processChunk(constantChunk(0.5F), first.outputState);
    EXPECT_THAT(slice(second.outputState.cellState, 0, 64), ElementsAreArray(slice(chunk, 4032, 4096)));
    EXPECT_THAT(second.outputState.hiddenState, Each(2.0F));
}

TEST_F(VadManagerTest, ProbabilityAtTheThresholdIsVoice) {
    auto vad = manager();
    const VadResult at = vad->processChunk(constantChunk(0.85F));
    EXPECT_EQ(at.probability, 0.85F);
    EXPECT_TRUE(at.isVoiceActive);
    EXPECT_FALSE(vad->processChunk(constantChunk(0.84F)).isVoiceActive);
    // Without a state the zero state is used: no context, first chunk seen.
    EXPECT_THAT(slice(at.outputState.cellState, 0, 64), Each(0.0F));
    EXPECT_THAT(at.outputState.hiddenState, Each(1.0F));
}

TEST_F(VadManagerTest, EachProcessStartsFromTheZeroState) {
    auto vad = manager();
    const std::vector<float> signal = levelSignal({0.9F, 0.3F, 0.7F});
    const std::vector<VadResult> first = vad->process(signal);
    const std::vector<VadResult> second = vad->process(signal);
    ASSERT_EQ(first.size(), 3U);
    EXPECT_THAT(first[2].outputState.hiddenState, Each(3.0F));
    ASSERT_EQ(second.size(), 3U);
    EXPECT_THAT(second[0].outputState.hiddenState, Each(1.0F));
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(second[i].probability, first[i].probability);
        EXPECT_EQ(second[i].outputState, first[i].outputState);
    }
}

TEST_F(VadManagerTest, PcmBufferAndFileAreConvertedThenScored) {
    auto vad = manager();
    std::vector<float> samples = levelSignal({0.25F, 0.75F});
    const std::vector<VadResult> direct = vad->process(samples);

    auto format = platform::AudioFormat::standard(16000, 1);
    auto buffer = platform::PcmBuffer::adopt(*format, std::vector<float>(samples));
    ASSERT_TRUE(buffer);
    const std::vector<VadResult> fromBuffer = vad->process(*buffer);
    ASSERT_EQ(fromBuffer.size(), 2U);
    EXPECT_EQ(fromBuffer[1].probability, direct[1].probability);

    const fs::path wav = state_.root() / "levels.wav";
    tolvane::testing::writeWav(wav, samples, 16000, 1, tolvane::testing::WavSampleFormat::float32);
    const std::vector<VadResult> fromFile = vad->process(wav);
    ASSERT_EQ(fromFile.size(), 2U);
    EXPECT_FLOAT_EQ(fromFile[0].probability, 0.25F);
    EXPECT_FLOAT_EQ(fromFile[1].probability, 0.75F);

    EXPECT_THROW((void)vad->process(state_.root() / "missing.wav"), platform::AudioFileError);
}

TEST_F(VadManagerTest, ManagerWithoutModelIsNotInitialized) {
    VadManager vad(VadConfig::defaultConfig(), nullptr);
    EXPECT_FALSE(vad.isAvailable());
    try {
        (void)vad.processChunk(constantChunk(0.5F));
        FAIL() << "scored without a model";
    } catch (const VadError& error) {
        EXPECT_EQ(error.errorCase(), VadError::Case::notInitialized);
        EXPECT_EQ(error.description(), "VAD system not initialized");
    }
}

TEST_F(VadManagerTest, ProvidedModelIsUsedAsIs) {
    state_.setEnv("TOLVANE_LOG_PRIVATE", "1");
    platform::ScopedLogCapture capture;
    auto vad = manager();
    EXPECT_TRUE(vad->isAvailable());
    EXPECT_EQ(vad->currentConfig(), VadConfig::defaultConfig());
    EXPECT_THAT(capture.messages(), ::testing::Contains("VAD initialized with provided model"));
}

// Outputs found by name, and the failures of missing or short ones.
TEST_F(VadManagerTest, OutputsAreFoundByExactOrContainedNameAndChecked) {
    struct Case {
        const char* name;
        std::function<void(ModelOutputs&)> change;
        std::optional<float> probability;  // absent: the chunk fails
        std::string description;
    };
    const auto rename = [](std::string from, std::string to) {
        return [from, to](ModelOutputs& outputs) {
            outputs[to] = outputs.at(from);
            outputs.erase(from);
        };
    };
    const auto drop = [](std::string name) { return [name](ModelOutputs& outputs) { outputs.erase(name); }; };
    const auto replace = [](std::string name, std::int64_t count) {
        return [name, count](ModelOutputs& outputs) { outputs[name] = testing::floatArray(count, 0.3F); };
    };
    const std::vector<Case> cases = {
        {"upper case with a suffix", rename("vad_output", "VAD_OUTPUT_0"), 0.6F, ""},
        {"prefixed", rename("new_cell_state", "lstm_new_cell_state"), 0.6F, ""},
        {"first contained name in name order",
         [](ModelOutputs& outputs) {
             outputs.erase("vad_output");
             outputs["b_vad_output"] = testing::floatArray(1, 0.7F);
             outputs["a_vad_output"] = testing::floatArray(1, 0.2F);
         },
         0.2F, ""},
        {"exact name wins over a contained one",
         [](ModelOutputs& outputs) { outputs["a_vad_output"] = testing::floatArray(1, 0.2F); }, 0.6F, ""},
        {"no vad output", drop("vad_output"), std::nullopt, "Model processing failed: Model processing failed: No VAD output"},
        {"vad output that is no array",
         [](ModelOutputs& outputs) { outputs["vad_output"] = platform::MLFeatureValue::fromDouble(0.5); }, std::nullopt,
         "Model processing failed: Model processing failed: No VAD output"},
        {"no hidden state", drop("new_hidden_state"), std::nullopt,
         "Model processing failed: Model processing failed: No new hidden state output"},
        {"no cell state", drop("new_cell_state"), std::nullopt,
         "Model processing failed: Model processing failed: No new cell state output"},
        {"empty vad output", replace("vad_output", 0), std::nullopt,
         "Model processing failed: Model processing failed: Output vad_output holds 0 values, fewer than 1"},
        {"short cell state", replace("new_cell_state", 127), std::nullopt,
         "Model processing failed: Model processing failed: Output new_cell_state holds 127 values, fewer than 128"},
    };
    const auto model = levelModel();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto vad = manager(testing::wrappedModel(model, c.change));
        if (c.probability) {
            EXPECT_FLOAT_EQ(vad->processChunk(constantChunk(0.6F)).probability, *c.probability);
            continue;
        }
        try {
            (void)vad->processChunk(constantChunk(0.6F));
            ADD_FAILURE() << "scored";
        } catch (const VadError& error) {
            EXPECT_EQ(error.errorCase(), VadError::Case::modelProcessingFailed);
            EXPECT_EQ(error.description(), c.description);
        }
    }
}

TEST_F(VadManagerTest, FailedChunkStopsAWholeSignal) {
    // Level 0.5 makes the model lose its output.
    auto vad = manager(testing::wrappedModel(levelModel(), [](ModelOutputs& outputs) {
        if (outputs.at("vad_output").multiArrayValue()->value(0) == 0.5) outputs.erase("vad_output");
    }));
    EXPECT_THROW((void)vad->process(levelSignal({0.9F, 0.5F, 0.9F})), VadError);
    EXPECT_EQ(vad->process(levelSignal({0.9F, 0.9F})).size(), 2U);
}

}  // namespace
}  // namespace sonarith
