// Loading the detector's model through the model hub (the fake hub on
// 127.0.0.1) and through a replaced hub call.

#include "speech/vad/VadManager.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>


#include "platform/log/LogSinks.hpp"
#include "platform/ml/MLModel.hpp"
#include "speech/hub/ModelHub.hpp"
#include "speech/hub/ModelNames.hpp"
#include "tests/speech/hub/FakeHub.hpp"
#include "tests/speech/vad/VadTestModels.hpp"
#include "tests/support/TempState.hpp"

namespace sonarith {
namespace {

namespace fs = std::filesystem;
using testing::constantChunk;
using testing::FakeHub;

const std::string bundleName(ModelNames::VAD::sileroVadFile);

class VadLoadingTest : public ::testing::Test {
protected:
    // Publishes the level-coded bundle under the real repository and file name.
    void publish(FakeHub& hub) {
        const fs::path bundle = state_.root() / "published" / bundleName;
        testing::writeLevelCodedBundle(bundle);
        hub.putFolder(bundleName, bundle);
        hub.publish();
    }

    std::vector<std::string> messages(const platform::ScopedLogCapture& capture, platform::LogLevel level) {
        std::vector<std::string> found;
        for (const auto& record : capture.records()) {
            if (record.category == "VadManager" && record.level == level) found.push_back(record.message);
        }
        return found;
    }

    void SetUp() override { state_.setEnv("TOLVANE_LOG_PRIVATE", "1"); }  // log texts in the clear

    tolvane::testing::TempState state_;
};

TEST_F(VadLoadingTest, ModelComesFromTheHubIntoTheModelsFolderOfTheBase) {
    FakeHub hub(state_, std::string(rawValue(Repo::vad)));
    publish(hub);
    platform::ScopedLogCapture capture;
    const fs::path base = state_.root() / "base";

    const auto vad = VadManager::load(VadConfig{.computeUnits = platform::MLComputeUnits::cpuOnly}, base);

    EXPECT_TRUE(fs::is_regular_file(base / "Models" / "silero-vad" / bundleName / "model.mil"));
    EXPECT_TRUE(vad->isAvailable());
    EXPECT_FLOAT_EQ(vad->processChunk(constantChunk(0.9F)).probability, 0.9F);
    const auto info = messages(capture, platform::LogLevel::info);
    EXPECT_THAT(info, ::testing::Contains("VAD model loaded successfully"));
    ASSERT_FALSE(info.empty());
    // "VAD system initialized in " + seconds with two decimals + "s".
    const std::string prefix = "VAD system initialized in ";
    const std::string& line = info.back();
    ASSERT_TRUE(line.starts_with(prefix) && line.ends_with("s")) << line;
    const std::string seconds = line.substr(prefix.size(), line.size() - prefix.size() - 1);
    const auto point = seconds.find('.');
    ASSERT_NE(point, std::string::npos) << line;
    EXPECT_EQ(seconds.size() - point - 1, 2U) << line;
    EXPECT_TRUE(std::all_of(seconds.begin(), seconds.end(), [](char c) { return c == '.' || (c >= '0' && c <= '9'); }))
        << line;
}

TEST_F(VadLoadingTest, DefaultBaseIsThePackageFolder) {
    FakeHub hub(state_, std::string(rawValue(Repo::vad)));
    publish(hub);
    const auto vad = VadManager::load(VadConfig::defaultConfig());
    EXPECT_EQ(defaultModelsDirectory().filename(), "Models");
    EXPECT_TRUE(fs::is_regular_file(defaultModelsDirectory(Repo::vad) / bundleName / "model.mil"));
    EXPECT_TRUE(vad->isAvailable());
}

TEST_F(VadLoadingTest, DamagedCacheIsDownloadedAgain) {
    FakeHub hub(state_, std::string(rawValue(Repo::vad)));
    publish(hub);
    const fs::path base = state_.root() / "base";
    const fs::path cached = base / "Models" / "silero-vad" / bundleName;
    testing::writeLevelCodedBundle(cached);
    testing::writeText(cached / "model.mil", "not a program");

    const auto vad = VadManager::load(VadConfig::defaultConfig(), base);
    EXPECT_FLOAT_EQ(vad->processChunk(constantChunk(0.4F)).probability, 0.4F);
    EXPECT_GT(hub.fileRequestCount(bundleName + "/model.mil"), 0U);
}

TEST_F(VadLoadingTest, HubCallIsAskedForTheModelAndItsAbsenceFails) {
    std::vector<VadManager::HubLoadRequest> requests;
    platform::ScopedLogCapture capture;
    const VadConfig config{.computeUnits = platform::MLComputeUnits::cpuOnly};
    try {
        (void)VadManager::loadUsing(config, state_.root() / "base", {}, [&](const VadManager::HubLoadRequest& request) {
            requests.push_back(request);
            return std::map<std::string, std::shared_ptr<platform::MLModel>>{};
        });
        FAIL() << "loaded without a model";
    } catch (const VadError& error) {
        EXPECT_EQ(error.errorCase(), VadError::Case::modelLoadingFailed);
        EXPECT_EQ(error.description(), "Failed to load VAD model");
    }
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_EQ(requests[0].repo, Repo::vad);
    EXPECT_EQ(requests[0].modelNames, std::vector<std::string>{bundleName});
    EXPECT_EQ(requests[0].modelsDirectory, state_.root() / "base" / "Models");
    EXPECT_EQ(requests[0].computeUnits, platform::MLComputeUnits::cpuOnly);
    EXPECT_THAT(messages(capture, platform::LogLevel::error),
                ::testing::ElementsAre("Failed to load VAD model from downloaded models"));

    // The hub's own errors pass unchanged.
    EXPECT_THROW((void)VadManager::loadUsing(config, std::nullopt, {},
                                             [](const VadManager::HubLoadRequest&)
                                                 -> std::map<std::string, std::shared_ptr<platform::MLModel>> {
                                                 throw tolvane::CancellationError();
                                             }),
                 tolvane::CancellationError);
}

}  // namespace
}  // namespace sonarith
