#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/log/LogSinks.hpp"
#include "platform/ml/MLModelError.hpp"
#include "speech/hub/HFClient.hpp"
#include "speech/hub/ModelHub.hpp"
#include "speech/hub/ModelNames.hpp"
#include "speech/parakeet_streaming/StreamingUnifiedAsrManager.hpp"
#include "tests/speech/hub/FakeHub.hpp"
#include "tests/speech/parakeet_streaming/UnifiedTestSupport.hpp"
#include "tools/parakeet_test_models/ParakeetTestModels.hpp"

namespace sonarith {
namespace {

namespace fs = std::filesystem;
namespace unifiedNames = ModelNames::ParakeetUnified;
using platform::MLComputeUnits;
using testing::FakeHub;
using testing::pcmBuffer;

const std::string kInt8Encoder = "parakeet_unified_encoder_streaming_70_13_13_int8.mlmodelc";

class UnifiedLoadingTests : public ::testing::Test {
protected:
    void SetUp() override {
        // Log messages are written out unredacted, so the test can read them.
        state_.setEnv("TOLVANE_LOG_PRIVATE", "1");
        for (std::string_view name : HFClient::tokenVariables) state_.setEnv(std::string(name), std::nullopt);
    }
    void TearDown() override { ModelHub::setOfflineMode(false); }

    fs::path models() const { return state_.root() / "Models"; }
    fs::path folder() const { return models() / "parakeet-unified-en-0.6b"; }

    // The burst-script set in the hub repository, every streaming encoder in both precisions.
    void publish(FakeHub& hub, bool brokenInt8Encoder = false) {
        const fs::path published = testing::burstScriptFolder(
            state_, "published", {.precisions = {UnifiedEncoderPrecision::int8, UnifiedEncoderPrecision::fp16}});
        if (brokenInt8Encoder) {
            fs::remove_all(published / kInt8Encoder);
            testmodels::writeUnsupportedOperationBundle(published / kInt8Encoder);
        }
        for (const auto& entry : fs::recursive_directory_iterator(published)) {
            if (entry.is_regular_file()) {
                hub.put(entry.path().lexically_relative(published).generic_string(), testing::readText(entry.path()));
            }
        }
        hub.publish();
    }

    tolvane::testing::TempState state_;
};

TEST_F(UnifiedLoadingTests, TheSetIsFetchedOnceIntoItsFolderAndDecodes) {
    FakeHub hub(state_, std::string(remotePath(Repo::parakeetUnified)));
    publish(hub);
    StreamingUnifiedAsrManager manager;
    EXPECT_EQ(manager.displayName(), "Parakeet Unified 0.6B (2080ms)");
    manager.loadModels(StreamingUnifiedAsrManager::DownloadRequest{.to = models()});
    for (const std::string& name : {kInt8Encoder, std::string(unifiedNames::decoderFile),
                                   std::string(unifiedNames::jointDecisionFile), std::string(unifiedNames::vocab)}) {
        EXPECT_TRUE(fs::exists(folder() / name)) << name;
    }
    // Only this build's encoder is fetched.
    EXPECT_FALSE(fs::exists(folder() / "parakeet_unified_encoder_streaming_70_7_7_int8.mlmodelc"));
    manager.appendAudio(pcmBuffer(testmodels::BurstScript().burstAt(4).render(40000)));
    EXPECT_EQ(manager.finish(), "one");

    const std::size_t requests = hub.fileRequestCount();
    StreamingUnifiedAsrManager again(std::nullopt, UnifiedConfig{}, UnifiedEncoderPrecision::int8);
    again.loadModels(StreamingUnifiedAsrManager::DownloadRequest{.to = models()});
    EXPECT_EQ(hub.fileRequestCount(), requests);
    EXPECT_EQ(StreamingUnifiedAsrManager(std::nullopt, UnifiedConfig::context(70, 2, 2)).displayName(),
              "Parakeet Unified 0.6B (320ms)");
}

TEST_F(UnifiedLoadingTests, AnInt8EncoderAskedForAllUnitsRunsOnTheNeuralEngine) {
    const fs::path set = testing::burstScriptFolder(
        state_, "set",
        {.streamingContexts = {UnifiedConfig{}},
         .precisions = {UnifiedEncoderPrecision::int8, UnifiedEncoderPrecision::fp16}});
    platform::MLModelConfiguration all;
    all.computeUnits = MLComputeUnits::all;
    all.allowLowPrecisionAccumulationOnGPU = true;
    struct Case {
        std::optional<platform::MLModelConfiguration> configuration;
        UnifiedEncoderPrecision precision;
        MLComputeUnits encoderUnits;
        bool lowPrecision;
    };
    const std::vector<Case> cases{
        {all, UnifiedEncoderPrecision::int8, MLComputeUnits::cpuAndNeuralEngine, false},
        {all, UnifiedEncoderPrecision::fp16, MLComputeUnits::all, true},
        {std::nullopt, UnifiedEncoderPrecision::int8, MLComputeUnits::cpuAndNeuralEngine, true},
    };
    for (const Case& c : cases) {
        StreamingUnifiedAsrManager manager(c.configuration, UnifiedConfig{}, c.precision);
        manager.loadModels(set);
        const UnifiedModelSet loaded = manager.loadedModels();
        EXPECT_EQ(loaded.encoder->configuration().computeUnits, c.encoderUnits);
        EXPECT_EQ(loaded.encoder->configuration().allowLowPrecisionAccumulationOnGPU, c.lowPrecision);
        EXPECT_EQ(loaded.decoder->configuration().computeUnits, MLComputeUnits::cpuOnly);
        EXPECT_EQ(loaded.jointDecision->configuration().computeUnits, MLComputeUnits::cpuOnly);
        EXPECT_EQ(manager.mlConfiguration().computeUnits,
                  c.configuration ? MLComputeUnits::all : MLComputeUnits::cpuAndNeuralEngine);
    }
}

TEST_F(UnifiedLoadingTests, AnInt8EncoderWithAnUnknownOperationIsExplainedAndKeepsItsFolder) {
    FakeHub hub(state_, std::string(remotePath(Repo::parakeetUnified)));
    publish(hub, true);
    platform::ScopedLogCapture log;
    StreamingUnifiedAsrManager manager;
    std::string description;
    try {
        manager.loadModels(StreamingUnifiedAsrManager::DownloadRequest{.to = models()});
        ADD_FAILURE() << "expected the encoder load to fail";
    } catch (const platform::MLModelError& error) {
        EXPECT_EQ(error.errorCase(), platform::MLModelError::Case::unsupportedOperation);
        description = error.description();
    }
    const auto messages = log.messages();
    const std::string line =
        "int8 unified encoder failed to load. On some A-series chips (A16 verified) it cannot build an execution "
        "plan on any compute unit even from an intact download \u2014 retry with encoderPrecision: .fp16 (issue "
        "#828). Underlying error: " +
        description;
    EXPECT_EQ(std::count(messages.begin(), messages.end(), line), 1);
    EXPECT_EQ(hub.fileRequestCount(kInt8Encoder + "/model.mil"), 1U);
    EXPECT_TRUE(fs::exists(folder() / kInt8Encoder / "model.mil"));
    EXPECT_EQ(manager.loadedModels().encoder, nullptr);
}

}  // namespace
}  // namespace sonarith
