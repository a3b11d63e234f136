// The LocalVQE manager: names of its variants, its three ways of getting a
// model (the model hub on 127.0.0.1, a folder, a ready model) and the
// enhancement of audio files.

#include "speech/localvqe/LocalVqeManager.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <stop_token>

#include "base/Error.hpp"
#include "platform/log/LogSinks.hpp"
#include "platform/ml/MLModel.hpp"
#include "speech/hub/HFClient.hpp"
#include "speech/hub/ModelHub.hpp"
#include "speech/hub/ModelNames.hpp"
#include "speech/hub/Repo.hpp"
#include "speech/localvqe/LocalVqeError.hpp"
#include "tests/platform/audio/ToolRunner.hpp"
#include "tests/speech/hub/FakeHub.hpp"
#include "tests/speech/localvqe/LocalVqeTestModels.hpp"
#include "tests/support/TempState.hpp"

namespace sonarith {
namespace {

namespace fs = std::filesystem;
using testing::FakeHub;
using tolvane::fromRaw;
using tolvane::rawValue;

TEST(LocalVqeNames, FilesKeysAndRawValues) {
    const LocalVqeConfig byDefault = LocalVqeConfig::defaultConfig();
    EXPECT_EQ(byDefault.variant, LocalVqeVariant::v13);
    EXPECT_EQ(byDefault.computeUnits, platform::MLComputeUnits::cpuOnly);
    EXPECT_EQ(ModelNames::LocalVQE::modelFile(byDefault.variant, byDefault.chunk), "localvqe-v1.3-4.8M-256ms.mlmodelc");
    EXPECT_EQ(ModelNames::LocalVQE::variantKey(byDefault.variant, byDefault.chunk), "v1.3-256ms");
    EXPECT_EQ(ModelNames::LocalVQE::modelFile(LocalVqeVariant::v12, LocalVqeChunk::realtime16ms),
              "localvqe-v1.2-1.3M-16ms.mlmodelc");
    EXPECT_EQ(ModelNames::LocalVQE::variantKey(LocalVqeVariant::v12, LocalVqeChunk::realtime16ms), "v1.2-16ms");

    EXPECT_EQ(fromRaw<LocalVqeChunk>("256ms"), LocalVqeChunk::batch256ms);
    EXPECT_EQ(fromRaw<LocalVqeChunk>(""), std::nullopt);
    EXPECT_EQ(fromRaw<LocalVqeChunk>("v1.3"), std::nullopt);
    EXPECT_EQ(fromRaw<LocalVqeChunk>("256MS"), std::nullopt);
    EXPECT_EQ(fromRaw<LocalVqeVariant>("v1.2"), LocalVqeVariant::v12);
    EXPECT_EQ(samplesPerCall(LocalVqeChunk::realtime16ms), 256);
    EXPECT_EQ(framesPerCall(LocalVqeChunk::batch256ms), 16);
    EXPECT_EQ(samplesPerCall(LocalVqeChunk::batch256ms), 4096);
}

class LocalVqeManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        state_.setEnv("TOLVANE_LOG_PRIVATE", "1");
        for (std::string_view name : HFClient::tokenVariables) state_.setEnv(std::string(name), std::nullopt);
    }
    void TearDown() override { ModelHub::setOfflineMode(false); }

    const std::string bundleName = ModelNames::LocalVQE::modelFile(LocalVqeVariant::v13, LocalVqeChunk::batch256ms);
    fs::path folder() const { return defaultModelsDirectory() / "localvqe"; }

    // The hub offers the delay-identity bundle under the default file name.
    void publish(FakeHub& hub) {
        const fs::path bundle = state_.root() / "published" / bundleName;
        testing::writeDelayIdentityBundle(bundle, 4096);
        hub.putFolder(bundleName, bundle);
        hub.publish();
    }

    // A cached copy of the bundle whose program is damaged.
    void writeDamagedCache() {
        testing::writeDelayIdentityBundle(folder() / bundleName, 4096);
        testing::writeText(folder() / bundleName / "model.mil", "not a program");
    }

    tolvane::testing::TempState state_;
};

// "LocalVQE v1.3/256ms loaded in " + digits + "." + two digits + "s".
bool isLoadedLine(const std::string& line) {
    const std::string prefix = "LocalVQE v1.3/256ms loaded in ";
    if (!line.starts_with(prefix) || !line.ends_with("s")) return false;
    const std::string seconds = line.substr(prefix.size(), line.size() - prefix.size() - 1);
    const auto point = seconds.find('.');
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    return point != std::string::npos && point > 0 && seconds.size() - point - 1 == 2 &&
           std::all_of(seconds.begin(), seconds.begin() + static_cast<std::ptrdiff_t>(point), isDigit) &&
           std::all_of(seconds.begin() + static_cast<std::ptrdiff_t>(point) + 1, seconds.end(), isDigit);
}

TEST_F(LocalVqeManagerTest, HubLoadFetchesTheVariantIntoTheModelsFolderAndLogsTheTime) {
    FakeHub hub(state_, std::string(rawValue(Repo::localVqe)));
    publish(hub);
    platform::ScopedLogCapture capture;

    const auto manager = LocalVqeManager::load(LocalVqeConfig::defaultConfig());

    EXPECT_TRUE(manager->isAvailable());
    EXPECT_TRUE(fs::is_regular_file(folder() / bundleName / "model.mil"));
    EXPECT_EQ(LocalVqeManager::defaultBaseDirectory() / "Models", defaultModelsDirectory());
    EXPECT_EQ(LocalVqeManager::defaultBaseDirectory().filename(), "Sonarith");
    std::vector<std::string> lines;
    for (const auto& record : capture.records()) {
        if (record.category == "LocalVqeManager") lines.push_back(record.message);
    }
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_TRUE(isLoadedLine(lines[0])) << lines[0];
    EXPECT_FALSE(isLoadedLine("LocalVQE v1.3/256ms loaded in 0.8s"));

    const auto mic = testing::randomSamples(5000, 1);
    EXPECT_EQ(manager->process(mic), mic);
}

TEST_F(LocalVqeManagerTest, DamagedCacheIsDeletedAndFetchedOnce) {
    FakeHub hub(state_, std::string(rawValue(Repo::localVqe)));
    publish(hub);
    writeDamagedCache();

    const auto manager = LocalVqeManager::load(LocalVqeConfig::defaultConfig());

    EXPECT_EQ(hub.fileRequestCount(bundleName + "/model.mil"), 1U);
    EXPECT_NE(testing::readText(folder() / bundleName / "model.mil"), "not a program");
    const auto mic = testing::randomSamples(300, 2);
    EXPECT_EQ(manager->process(mic), mic);
}

TEST_F(LocalVqeManagerTest, OfflineCancelledAndUnreachableLoadsKeepTheFolder) {
    FakeHub hub(state_, std::string(rawValue(Repo::localVqe)));
    publish(hub);
    writeDamagedCache();

    ModelHub::setOfflineMode(true);
    EXPECT_THROW((void)LocalVqeManager::load(LocalVqeConfig::defaultConfig()), std::exception);
    ModelHub::setOfflineMode(false);
    EXPECT_EQ(testing::readText(folder() / bundleName / "model.mil"), "not a program");

    std::stop_source cancelled;
    cancelled.request_stop();
    EXPECT_THROW((void)LocalVqeManager::load(LocalVqeConfig::defaultConfig(), {}, cancelled.get_token()),
                 tolvane::CancellationError);
    EXPECT_EQ(testing::readText(folder() / bundleName / "model.mil"), "not a program");
    EXPECT_EQ(hub.fileRequestCount(), 0U);

    hub.server.stop();  // the fresh copy cannot be fetched
    EXPECT_THROW((void)LocalVqeManager::load(LocalVqeConfig::defaultConfig()), std::exception);
    EXPECT_EQ(testing::readText(folder() / bundleName / "model.mil"), "not a program");
}

TEST_F(LocalVqeManagerTest, FolderLoadNamesTheMissingFile) {
    const fs::path empty = state_.root() / "empty";
    fs::create_directories(empty);
    try {
        (void)LocalVqeManager::loadFromDirectory(LocalVqeConfig::defaultConfig(), empty);
        FAIL() << "loaded from an empty folder";
    } catch (const LocalVqeError& error) {
        EXPECT_EQ(error.errorCase(), LocalVqeError::Case::modelLoadingFailed);
        const std::string prefix = "Failed to load LocalVQE model: " + (empty / bundleName).string() + ": ";
        EXPECT_TRUE(error.description().starts_with(prefix)) << error.description();
    }

    testing::writeDelayIdentityBundle(empty / bundleName, 4096);
    const auto manager = LocalVqeManager::loadFromDirectory(LocalVqeConfig::defaultConfig(), empty);
    EXPECT_TRUE(manager->isAvailable());
}

TEST_F(LocalVqeManagerTest, AdoptedModelsAreAvailableAndCheckedOnlyForAStream) {
    const auto unusable = testing::localVqeFunctionModel(
        {{"mic", {1, 256}}}, {}, [](const platform::MLFeatureProvider&) { return testing::LocalVqeOutputs{}; });
    const LocalVqeManager manager(LocalVqeConfig::defaultConfig(), unusable);
    EXPECT_TRUE(manager.isAvailable());
    EXPECT_THROW((void)manager.makeStream(), LocalVqeError);

    const LocalVqeManager empty(LocalVqeConfig::defaultConfig(), nullptr);
    try {
        (void)empty.process(std::vector<float>(10, 0.0F));
        FAIL() << "processed without a model";
    } catch (const LocalVqeError& error) {
        EXPECT_EQ(error.description(), "LocalVQE not initialized");
    }
}

TEST_F(LocalVqeManagerTest, FilesAreEnhancedAgainstAReferenceCutOrPaddedToTheMicrophone) {
    const auto makeTone = [&](const std::string& name, const std::string& seconds, const std::string& frequency) {
        const fs::path file = state_.root() / name;
        const auto result = tolvane::testing::runTool({"sox", "-n", "-r", "16000", "-c", "1", "-b", "32", "-e",
                                                       "floating-point", file.string(), "synth", seconds, "sine",
                                                       frequency, "vol", "0.5"});
        EXPECT_EQ(result.status, 0) << name;
        return file;
    };
    const fs::path mic = makeTone("mic.wav", "0.5", "440");
    const fs::path longer = makeTone("longer.wav", "1", "300");
    const fs::path shorter = makeTone("shorter.wav", "0.25", "300");

    const fs::path bundle = state_.root() / "delay.mlmodelc";
    testing::writeDelayIdentityBundle(bundle, 4096);
    const LocalVqeManager manager(LocalVqeConfig::defaultConfig(), platform::MLModel::load(bundle));
    const AudioConverter converter;
    const auto micSamples = converter.resampleAudioFile(mic);
    ASSERT_EQ(micSamples.size(), 8000U);
    // mic − reference over the reference's first samples, the mic alone after them.
    const auto expected = [&](const fs::path& reference) {
        const auto referenceSamples = converter.resampleAudioFile(reference);
        std::vector<float> difference(micSamples);
        for (std::size_t i = 0; i < std::min(referenceSamples.size(), difference.size()); ++i) {
            difference[i] = micSamples[i] - referenceSamples[i];
        }
        return difference;
    };
    EXPECT_EQ(manager.process(mic, std::nullopt), micSamples);  // against silence
    EXPECT_EQ(manager.process(mic, longer), expected(longer));
    EXPECT_EQ(manager.process(mic, shorter), expected(shorter));
}

}  // namespace
}  // namespace sonarith
