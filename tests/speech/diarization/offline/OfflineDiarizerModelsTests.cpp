// Loading the whole-file diarizer's model set: psi from the PLDA parameter
// file, the two hub loads against the fake hub, and the hub's recovery for
// this repository, with the level-coded test set.

#include "speech/diarization/offline/OfflineDiarizerModels.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "platform/crypto/Base64.hpp"
#include "platform/log/LogSinks.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLModelConfiguration.hpp"
#include "speech/diarization/offline/OfflineDiarizationError.hpp"
#include "speech/hub/ModelHub.hpp"
#include "speech/hub/Repo.hpp"
#include "tests/speech/hub/FakeHub.hpp"
#include "tests/support/OfflineDiarizerTestModels.hpp"
#include "tests/support/TempState.hpp"

namespace sonarith {
namespace {

namespace fs = std::filesystem;
using platform::MLComputeUnits;
using tolvane::testing::offlineDiarizerFolderName;

const std::vector<std::string> modelBundles = {"Segmentation.mlmodelc", "FBank.mlmodelc", "Embedding.mlmodelc",
                                               "PldaRho.mlmodelc"};

std::string psiFailure(const fs::path& directory) {
    try {
        (void)OfflineDiarizerModels::loadPLDAPsi(directory);
    } catch (const OfflineDiarizationError& error) {
        EXPECT_EQ(error.errorCase(), OfflineDiarizationError::Case::processingFailed);
        return error.description();
    }
    return "no failure";
}

std::string psiJSON(const std::string& base64) {
    return "{\"tensors\": {\"psi\": {\"data_base64\": \"" + base64 + "\"}}}";
}

class OfflineDiarizerModelsTest : public ::testing::Test {
protected:
    void SetUp() override {
        state_.setEnv("TOLVANE_LOG_PRIVATE", "1");
        models_ = state_.root() / "models";
        source_ = state_.root() / "source";
        tolvane::testing::writeLevelCodedDiarizerSet(source_);
        ModelHub::setOfflineMode(false);
    }
    void TearDown() override { ModelHub::setOfflineMode(false); }

    fs::path repoFolder() const { return models_ / offlineDiarizerFolderName; }

    void placeSet() {
        tolvane::testing::writeLevelCodedDiarizerSet(repoFolder(), std::string(revision(Repo::diarizer)));
    }

    std::unique_ptr<testing::FakeHub> serveSet() {
        auto hub = std::make_unique<testing::FakeHub>(state_, std::string(rawValue(Repo::diarizer)),
                                                      std::string(revision(Repo::diarizer)));
        for (const auto& bundle : modelBundles) hub->putFolder(bundle, source_ / bundle);
        hub->put("plda-parameters.json", testing::readText(source_ / "plda-parameters.json"));
        hub->publish();
        return hub;
    }

    // The hub's and the loader's lines (warnings reach the system log at error level).
    static std::vector<std::string> messages(const platform::ScopedLogCapture& capture) { return capture.messages(); }

    tolvane::testing::TempState state_;
    fs::path models_;
    fs::path source_;
};

TEST_F(OfflineDiarizerModelsTest, PsiIsReadFromTheFirstParameterFileFound) {
    const fs::path directory = state_.root() / "psi";
    EXPECT_EQ(psiFailure(directory), "Processing failed: PLDA parameters file not found in " + directory.string());

    testing::writeText(directory / "speaker-diarization-offline" / "plda-parameters.json",
                       tolvane::testing::pldaParametersText({4.0f}));
    EXPECT_EQ(OfflineDiarizerModels::loadPLDAPsi(directory), std::vector<double>{4.0});
    testing::writeText(directory / "speaker-diarization" / "plda-parameters.json",
                       tolvane::testing::pldaParametersText({2.0f, 3.0f}));
    EXPECT_EQ(OfflineDiarizerModels::loadPLDAPsi(directory), (std::vector<double>{2.0, 3.0}));
    testing::writeText(directory / "plda-parameters.json", tolvane::testing::pldaParametersText({1.5f, -0.25f, 7.0f}));
    EXPECT_EQ(OfflineDiarizerModels::loadPLDAPsi(directory), (std::vector<double>{1.5, -0.25, 7.0}));
}

TEST_F(OfflineDiarizerModelsTest, PsiDecodingCases) {
    const fs::path directory = state_.root() / "psi";
    const auto write = [&](const std::string& text) { testing::writeText(directory / "plda-parameters.json", text); };
    std::vector<float> ones(128, 1.0f);

    write(tolvane::testing::pldaParametersText(ones));  // 512 bytes
    EXPECT_EQ(OfflineDiarizerModels::loadPLDAPsi(directory), std::vector<double>(128, 1.0));
    write(tolvane::testing::pldaParametersText(ones, 76));  // wrapped over lines
    EXPECT_EQ(OfflineDiarizerModels::loadPLDAPsi(directory), std::vector<double>(128, 1.0));

    std::vector<std::uint8_t> bytes;
    for (int i = 0; i < 128; ++i) bytes.insert(bytes.end(), {0x00, 0x00, 0x80, 0x3f});  // 1.0f little-endian
    bytes.insert(bytes.end(), {0x12, 0x34});                                            // 514 bytes
    write(psiJSON(platform::base64Encoded(bytes)));
    EXPECT_EQ(OfflineDiarizerModels::loadPLDAPsi(directory), std::vector<double>(128, 1.0));

    write(psiJSON(platform::base64Encoded(std::vector<std::uint8_t>{1, 2, 3})));
    EXPECT_EQ(psiFailure(directory), "Processing failed: PLDA psi tensor is empty");

    for (const std::string malformed :
         {R"({"other": 1})", R"([1, 2])", R"({"tensors": {"psi": {"data_base64": 5}}})",
          R"({"tensors": {"phi": {}}})", R"({"tensors": {"psi": {"data_base64": "AAA"}}})"}) {
        write(malformed);
        EXPECT_EQ(psiFailure(directory), "Processing failed: Failed to decode PLDA psi parameters") << malformed;
    }
    write("{not json");
    EXPECT_THROW((void)OfflineDiarizerModels::loadPLDAPsi(directory), std::exception);
}

TEST_F(OfflineDiarizerModelsTest, SetComesFromTheHubIntoItsFolderWithTheFilterBankOnTheCPU) {
    const auto hub = serveSet();
    platform::ScopedLogCapture capture;
    platform::MLModelConfiguration configuration;
    configuration.computeUnits = MLComputeUnits::cpuAndNeuralEngine;

    const auto models = OfflineDiarizerModels::load(models_, configuration);

    for (const auto& bundle : modelBundles) EXPECT_TRUE(fs::exists(repoFolder() / bundle / "model.mil")) << bundle;
    EXPECT_TRUE(fs::exists(repoFolder() / "plda-parameters.json"));
    EXPECT_EQ(models.fbankModel->configuration().computeUnits, MLComputeUnits::cpuOnly);
    EXPECT_EQ(models.segmentationModel->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(models.embeddingModel->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(models.pldaRhoModel->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(models.pldaPsi, std::vector<double>(128, 1.0));
    EXPECT_GE(models.compilationDuration, 0.0);

    const auto info = messages(capture);
    EXPECT_THAT(info, ::testing::Contains("Loading offline diarization models from " + models_.string()));
    EXPECT_THAT(info, ::testing::Contains(::testing::MatchesRegex(
                          "Offline diarization models ready \\(compile: [0-9]+\\.[0-9][0-9]s, computeUnits: "
                          "segmentation/embedding/plda=\\.cpuAndNeuralEngine, fbank=\\.cpuOnly\\)")));

    // Without a configuration every unit is used; the files are not fetched again.
    const std::size_t requests = hub->fileRequestCount();
    const auto again = OfflineDiarizerModels::load(models_);
    EXPECT_EQ(again.segmentationModel->configuration().computeUnits, MLComputeUnits::all);
    EXPECT_EQ(again.fbankModel->configuration().computeUnits, MLComputeUnits::cpuOnly);
    EXPECT_EQ(hub->fileRequestCount(), requests);
}

TEST_F(OfflineDiarizerModelsTest, OfflineModeWithAMissingModelKeepsTheFolder) {
    placeSet();
    fs::remove_all(repoFolder() / "FBank.mlmodelc");
    ModelHub::setOfflineMode(true);
    platform::ScopedLogCapture capture;

    EXPECT_ANY_THROW((void)OfflineDiarizerModels::load(models_));

    const auto warnings = messages(capture);
    EXPECT_THAT(warnings, ::testing::Contains(::testing::StartsWith(
                              "Offline mode: load failed and re-download blocked. ")));
    for (const auto& bundle : {"Segmentation.mlmodelc", "Embedding.mlmodelc", "PldaRho.mlmodelc"}) {
        EXPECT_TRUE(fs::exists(repoFolder() / bundle / "model.mil")) << bundle;
    }
}

TEST_F(OfflineDiarizerModelsTest, TruncatedWeightsArePurgedAndFetchedOnce) {
    placeSet();
    const fs::path weights = repoFolder() / "Embedding.mlmodelc" / "weights" / "weight.bin";
    ASSERT_TRUE(fs::exists(weights));
    fs::resize_file(weights, fs::file_size(weights) / 2);
    const auto hub = serveSet();
    platform::ScopedLogCapture capture;

    const auto models = OfflineDiarizerModels::load(models_);

    EXPECT_NE(models.embeddingModel, nullptr);
    EXPECT_EQ(fs::file_size(weights), fs::file_size(source_ / "Embedding.mlmodelc" / "weights" / "weight.bin"));
    EXPECT_EQ(hub->fileRequestCount("Embedding.mlmodelc/weights/weight.bin"), 1U);
    const auto warnings = messages(capture);
    EXPECT_EQ(std::count_if(warnings.begin(), warnings.end(),
                            [](const std::string& m) { return m.starts_with("First load failed: "); }),
              1);
}

TEST_F(OfflineDiarizerModelsTest, CancelledSecondAttemptLogsNoSizeDiagnosis) {
    placeSet();
    fs::resize_file(repoFolder() / "Embedding.mlmodelc" / "weights" / "weight.bin", 10);
    const auto hub = serveSet();
    platform::ScopedLogCapture capture;
    std::stop_source stop;
    int calls = 0;
    // The first attempt finds the files present; the re-download after the
    // purge is cancelled as soon as it reports progress.
    const DownloadProgressHandler handler = [&](const DownloadProgress&) {
        if (++calls > 1) stop.request_stop();
    };

    EXPECT_THROW((void)OfflineDiarizerModels::load(models_, std::nullopt, handler, stop.get_token()),
                 tolvane::CancellationError);
    EXPECT_THAT(messages(capture),
                ::testing::Contains(::testing::StartsWith("First load failed: ")));
    EXPECT_THAT(messages(capture), ::testing::Not(::testing::Contains(::testing::StartsWith("Load still failing"))));
}

TEST_F(OfflineDiarizerModelsTest, UnsupportedOperationKeepsTheFolder) {
    placeSet();
    const fs::path program = repoFolder() / "PldaRho.mlmodelc" / "model.mil";
    std::string text = testing::readText(program);
    const auto at = text.find("slice_by_size");
    ASSERT_NE(at, std::string::npos);
    text.replace(at, std::string("slice_by_size").size(), "fancy_new_slice");
    testing::writeText(program, text);
    const auto hub = serveSet();

    EXPECT_ANY_THROW((void)OfflineDiarizerModels::load(models_));
    EXPECT_EQ(testing::readText(program), text);
    EXPECT_EQ(hub->fileRequestCount(), 0U);
}

}  // namespace
}  // namespace sonarith
