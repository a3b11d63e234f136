#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "platform/log/LogSinks.hpp"
#include "speech/core/ASRError.hpp"
#include "speech/hub/ModelHub.hpp"
#include "speech/hub/ModelNames.hpp"
#include "tests/speech/hub/FakeHub.hpp"
#include "tests/speech/nemotron/NemotronTestSupport.hpp"
#include "tests/support/TempState.hpp"

namespace sonarith {
namespace {

namespace fs = std::filesystem;
using testing::bandCodedFolder;
using testing::bandCodedModels;
using testing::kSamples2240;
using testing::ModelOutputs;
using testing::pcmBuffer;
using testing::tensorValues;
using testmodels::BandCodedSpeech;
using testmodels::NemotronTestModelOptions;

void expectNotInitialized(const std::function<void()>& operation) {
    try {
        operation();
        ADD_FAILURE() << "expected ASRError.notInitialized";
    } catch (const ASRError& error) {
        EXPECT_EQ(error.errorCase(), ASRError::Case::notInitialized);
        EXPECT_EQ(error.description(), "AsrManager not initialized. Call initialize() first.");
    }
}

class StreamingNemotronAsrManagerTests : public ::testing::Test {
protected:
    fs::path folder(const std::string& name, const NemotronTestModelOptions& options = {}) {
        return bandCodedFolder(state_, name, options);
    }

    tolvane::testing::TempState state_;
};

TEST_F(StreamingNemotronAsrManagerTests, TheDisplayNameFollowsTheLoadedGeometry) {
    StreamingNemotronAsrManager manager;
    EXPECT_EQ(manager.displayName(), "Nemotron 0.6B (2240ms)");
    EXPECT_EQ(manager.config(), NemotronStreamingConfig{});
    EXPECT_EQ(manager.mlConfiguration().computeUnits, platform::MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_TRUE(manager.mlConfiguration().allowLowPrecisionAccumulationOnGPU);

    manager.loadModels(folder("560", {.chunkSize = NemotronChunkSize::ms560}));
    EXPECT_EQ(manager.displayName(), "Nemotron 0.6B (560ms)");
    EXPECT_EQ(manager.config().chunkSamples(), 8960);

    // A folder without metadata keeps the geometry it finds.
    manager.loadModels(folder("plain", {.chunkSize = NemotronChunkSize::ms560, .writeMetadata = false}));
    EXPECT_EQ(manager.config(), testmodels::bandCodedConfig(NemotronChunkSize::ms560));
}

TEST_F(StreamingNemotronAsrManagerTests, BeforeLoadingOnlyAppendingAudioWorks) {
    StreamingNemotronAsrManager manager;
    expectNotInitialized([&] { (void)manager.process(pcmBuffer(std::vector<float>(1000, 0.1f))); });
    EXPECT_EQ(manager.streamState().bufferedSamples, 0U);

    manager.appendAudio(pcmBuffer(std::vector<float>(1000, 0.1f)));
    EXPECT_EQ(manager.streamState().bufferedSamples, 1000U);
    expectNotInitialized([&] { manager.processBufferedAudio(); });
    expectNotInitialized([&] { (void)manager.finish(); });
    EXPECT_EQ(manager.streamState().bufferedSamples, 1000U);
    EXPECT_EQ(manager.getPartialTranscript(), "");
}

TEST_F(StreamingNemotronAsrManagerTests, WholeChunksAreDecodedAndTheRestStaysBuffered) {
    StreamingNemotronAsrManager manager;
    manager.loadModels(folder("1120", {.chunkSize = NemotronChunkSize::ms1120}));
    manager.appendAudio(pcmBuffer(std::vector<float>(40000, 0.0f)));
    EXPECT_EQ(manager.streamState().processedChunks, 0);
    manager.processBufferedAudio();
    const auto state = manager.streamState();
    EXPECT_EQ(state.processedChunks, 2);
    EXPECT_EQ(state.bufferedSamples, 4160U);
    EXPECT_EQ(state.absoluteFrameBase, 28);  // two chunks of 14 encoder frames
}

TEST_F(StreamingNemotronAsrManagerTests, FinishPadsTheRestWithZerosToOneChunk) {
    NemotronModelSet models = bandCodedModels(folder("2240"));
    auto melInputs = std::make_shared<std::vector<std::vector<float>>>();
    models.encoder = testing::wrapped(models.encoder, [melInputs](const platform::MLFeatureProvider& input, ModelOutputs&) {
        melInputs->push_back(tensorValues(*input.featureValue("mel")->multiArrayValue()));
    });
    StreamingNemotronAsrManager manager;
    manager.loadModels(models);
    melInputs->clear();  // the load-time probe

    std::vector<float> start(100);
    for (std::size_t k = 0; k < start.size(); ++k) start[k] = 0.01f * float(k % 7);
    manager.appendAudio(pcmBuffer(start));
    EXPECT_EQ(manager.finish(), "");
    EXPECT_EQ(manager.streamState().processedChunks, 1);
    EXPECT_EQ(manager.streamState().bufferedSamples, 0U);
    ASSERT_EQ(melInputs->size(), 1U);

    std::vector<float> padded(start);
    padded.resize(kSamples2240, 0.0f);
    const auto mel = NemotronMelExtractor::make(128).melSpectrogram(padded);
    const std::vector<float>& input = melInputs->front();
    for (std::int64_t m = 0; m < 128; ++m) {
        for (std::int64_t j = 0; j < 224; ++j) {
            ASSERT_FLOAT_EQ(input[std::size_t(m * 233 + 9 + j)], float(mel->value(m * 225 + j))) << m << " " << j;
        }
    }

    // An empty buffer decodes nothing.
    EXPECT_EQ(manager.finish(), "");
    EXPECT_EQ(melInputs->size(), 1U);
}

TEST_F(StreamingNemotronAsrManagerTests, FinishHandsTheUtteranceOverOnceAndTheStreamGoesOn) {
    StreamingNemotronAsrManager manager;
    manager.loadModels(folder("2240"));
    BandCodedSpeech first;
    first.say("hello", 0.4);
    manager.appendAudio(pcmBuffer(first.render(kSamples2240)));
    const auto handedOver = manager.finishWithTokenTimings();
    EXPECT_EQ(handedOver.text, "hello");
    ASSERT_EQ(handedOver.timings.size(), 1U);
    EXPECT_EQ(manager.streamState().lastFinishTokenTimings, handedOver.timings);
    EXPECT_EQ(manager.getTokenTimings(), std::vector<TokenTiming>{});

    EXPECT_EQ(manager.finish(), "");
    EXPECT_EQ(manager.streamState().lastFinishTokenTimings, std::vector<TokenTiming>{});

    // Without a reset the next utterance's times go on from the stream's start.
    BandCodedSpeech second;
    second.say("world", 0.4);
    manager.appendAudio(pcmBuffer(second.render(kSamples2240)));
    const auto next = manager.finishWithTokenTimings();
    EXPECT_EQ(next.text, "world");
    ASSERT_EQ(next.timings.size(), 1U);
    EXPECT_GE(next.timings[0].startTime, handedOver.timings[0].endTime);
    EXPECT_NEAR(next.timings[0].startTime, 2.24 + 0.4, 1e-9);

    manager.reset();
    manager.appendAudio(pcmBuffer(second.render(kSamples2240)));
    EXPECT_NEAR(manager.finishWithTokenTimings().timings.at(0).startTime, 0.4, 1e-9);
}

TEST_F(StreamingNemotronAsrManagerTests, CleanupUnloadsButKeepsTheGeometry) {
    StreamingNemotronAsrManager manager;
    manager.loadModels(folder("1120", {.chunkSize = NemotronChunkSize::ms1120}));
    manager.appendAudio(pcmBuffer(std::vector<float>(500, 0.0f)));
    manager.cleanup();
    expectNotInitialized([&] { (void)manager.finish(); });
    const auto state = manager.streamState();
    EXPECT_EQ(state.bufferedSamples, 0U);
    EXPECT_EQ(state.cacheChannel, nullptr);
    EXPECT_EQ(state.hState, nullptr);
    EXPECT_EQ(manager.displayName(), "Nemotron 0.6B (1120ms)");
}

TEST_F(StreamingNemotronAsrManagerTests, AFolderWithoutTheFusedNetworkDropsOneLoadedBefore) {
    NemotronModelSet models = bandCodedModels(folder("fused"));
    ASSERT_NE(models.decoderJoint, nullptr);
    auto fusedRuns = std::make_shared<std::atomic<int>>(0);
    models.decoderJoint = testing::wrapped(models.decoderJoint, [fusedRuns](const platform::MLFeatureProvider&, ModelOutputs&) {
        ++*fusedRuns;
    });
    StreamingNemotronAsrManager manager;
    manager.loadModels(models);
    BandCodedSpeech speech;
    speech.say("quick", 0.8).say("fox", 1.6);
    manager.appendAudio(pcmBuffer(speech.render(kSamples2240)));
    manager.processBufferedAudio();
    EXPECT_GT(fusedRuns->load(), 0);
    EXPECT_EQ(manager.finish(), "quick fox");

    const int runs = fusedRuns->load();
    manager.loadModels(folder("separate", {.writeDecoderJoint = false}));
    manager.reset();
    manager.appendAudio(pcmBuffer(speech.render(kSamples2240)));
    EXPECT_EQ(manager.finish(), "quick fox");
    EXPECT_EQ(fusedRuns->load(), runs);
}

TEST_F(StreamingNemotronAsrManagerTests, TheDefaultDownloadGoesToTheModelsFolder) {
    testing::FakeHub hub(state_, std::string(remotePath(Repo::nemotronStreaming2240)));
    hub.putFolder("nemotron_coreml_2240ms", folder("published"));
    hub.publish();

    StreamingNemotronAsrManager manager;
    manager.loadModels();
    const fs::path expected = defaultModelsDirectory() / "nemotron-streaming" / "2240ms";
    EXPECT_EQ(expected, defaultModelsDirectory(Repo::nemotronStreaming2240));
    EXPECT_EQ(expected.parent_path().parent_path().filename(), "Models");
    EXPECT_TRUE(fs::exists(expected / ModelNames::NemotronStreaming::encoderInt8File / "model.mil"));
    EXPECT_EQ(manager.displayName(), "Nemotron 0.6B (2240ms)");
}

TEST_F(StreamingNemotronAsrManagerTests, ACallIntoTheRecognizerFromItsCallbackIsAProgrammingError) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const fs::path models = folder("2240");
    EXPECT_DEATH(
        {
            StreamingNemotronAsrManager manager;
            manager.loadModels(models);
            manager.setPartialCallback([&](const std::string&) { (void)manager.getPartialTranscript(); });
            BandCodedSpeech speech;
            speech.say("hello", 0.4);
            (void)manager.process(pcmBuffer(speech.render(kSamples2240)));
        },
        "called from inside one of its own operations");
}

}  // namespace
}  // namespace sonarith
