// The Canary model set: the files of each precision, download through the
// model hub (the hub tests' fake), loading by base name from compiled bundles
// or compiled packages.

#include "speech/canary/CanaryModels.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "platform/log/LogSinks.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLModelError.hpp"
#include "platform/ml/MLProgramBuilder.hpp"
#include "speech/asr/Tokenizer.hpp"
#include "speech/canary/CanaryConfig.hpp"
#include "speech/canary/CanaryManager.hpp"
#include "speech/core/ASRError.hpp"
#include "speech/hub/ModelHub.hpp"
#include "speech/hub/ModelNames.hpp"
#include "speech/hub/Repo.hpp"
#include "speech/ml/ModelFiles.hpp"
#include "tests/speech/hub/FakeHub.hpp"
#include "tests/support/TempState.hpp"

namespace sonarith {
namespace {

namespace fs = std::filesystem;
namespace names = ModelNames::Canary;
using platform::MLComputeUnits;

// A one-operation bundle: "x" [1, 1] → "y" = x.
void writeCanaryTestBundle(const fs::path& bundle) {
    platform::MLProgramBuilder builder;
    auto& main = builder.function("main", "ios17");
    main.input("x", "fp32", platform::MLProgramBuilder::dims({1, 1}));
    main.constant("one", platform::MLProgramBuilder::Value::scalar("fp32", 1));
    main.op("mul", {{"x", "x"}, {"y", "one"}}, {"y", "fp32", platform::MLProgramBuilder::dims({1, 1})});
    main.output("y");
    builder.write(bundle);
}

// The precision's five files; `packaged` names models written only as an
// (uncompiled) ".mlpackage" folder.
void writeCanaryFolder(const fs::path& folder, CanaryPrecision precision, const std::vector<std::string_view>& packaged = {}) {
    fs::create_directories(folder);
    for (const std::string_view name :
         {names::preprocessor, names::encoderName(precision), names::decoderName(precision), names::projection}) {
        if (std::find(packaged.begin(), packaged.end(), name) != packaged.end()) {
            fs::create_directories(folder / (std::string(name) + ".mlpackage"));
            std::ofstream(folder / (std::string(name) + ".mlpackage") / "Manifest.json") << "{}";
        } else {
            writeCanaryTestBundle(folder / (std::string(name) + ".mlmodelc"));
        }
    }
    std::ofstream(folder / names::vocabularyFile) << R"({"3": "<|endoftext|>", "20": "\u2581Hello"})";
}

class CanaryModelsTest : public ::testing::Test {
protected:
    CanaryModelsTest() { state_.setEnv("TOLVANE_LOG_PRIVATE", "1"); }  // log texts in the clear

    static std::vector<std::string> infoMessages(const platform::ScopedLogCapture& capture) {
        std::vector<std::string> found;
        for (const auto& record : capture.records()) {
            if (record.category == "CanaryModels" && record.level == platform::LogLevel::info) found.push_back(record.message);
        }
        return found;
    }

    fs::path folder() const { return state_.root() / "canary"; }

    tolvane::testing::TempState state_;
};

TEST_F(CanaryModelsTest, PrecisionsNameTheirFiles) {
    EXPECT_EQ(fromRaw<CanaryPrecision>("int8"), CanaryPrecision::int8);
    EXPECT_EQ(fromRaw<CanaryPrecision>("INT8"), std::nullopt);
    EXPECT_EQ(rawValue(CanaryPrecision::fp16), "fp16");
    EXPECT_EQ(ModelNames::getRequiredModelNames(Repo::canary1bV2, "fp16"), names::requiredModels(CanaryPrecision::fp16));
    EXPECT_EQ(ModelNames::getRequiredModelNames(Repo::canary1bV2, "FP16"), names::requiredModels(CanaryPrecision::int4));
    EXPECT_EQ(ModelNames::getRequiredModelNames(Repo::canary1bV2, std::nullopt), names::requiredModels(CanaryPrecision::int4));
    EXPECT_THAT(names::requiredModels(CanaryPrecision::int8),
                ::testing::UnorderedElementsAre("Preprocessor.mlmodelc", "Projection.mlmodelc", "EncoderInt8.mlmodelc",
                                                "DecoderInt8.mlmodelc", "vocab.json"));
}

TEST_F(CanaryModelsTest, DownloadTakesACompleteFolderWithoutAskingTheHub) {
    testing::FakeHub hub(state_, std::string(rawValue(Repo::canary1bV2)));
    hub.publish();
    const fs::path canaryFolder = defaultModelsDirectory(Repo::canary1bV2);
    EXPECT_EQ(canaryFolder.filename(), "canary-1b-v2");
    writeCanaryFolder(canaryFolder, CanaryPrecision::int4);
    platform::ScopedLogCapture capture;

    EXPECT_EQ(CanaryModels::download(CanaryPrecision::int4, false), canaryFolder);
    EXPECT_EQ(hub.fileRequestCount(), 0u);
    EXPECT_EQ(infoMessages(capture), std::vector<std::string>{"Canary models already present at: " + canaryFolder.string()});

    capture.clear();
    const auto manager = CanaryManager::load(CanaryPrecision::int4);
    EXPECT_EQ(hub.fileRequestCount(), 0u);
    EXPECT_EQ(manager.prompt(), std::vector<std::int32_t>(CanaryConfig::promptEnTranscribePnc.begin(),
                                                          CanaryConfig::promptEnTranscribePnc.end()));
    EXPECT_EQ(infoMessages(capture), (std::vector<std::string>{"Canary models already present at: " + canaryFolder.string(),
                                                               "Loaded Canary (encoder/decoder: int4)"}));
}

TEST_F(CanaryModelsTest, ForcedDownloadWithoutAFolderGoesToTheHub) {
    const fs::path published = state_.root() / "published";
    writeCanaryFolder(published, CanaryPrecision::int8);
    testing::FakeHub hub(state_, std::string(rawValue(Repo::canary1bV2)));
    for (const auto& name : names::requiredModels(CanaryPrecision::int8)) {
        if (name.ends_with(".mlmodelc")) {
            hub.putFolder(name, published / name);
        } else {
            hub.put(name, testing::readText(published / name));
        }
    }
    hub.publish();
    const fs::path canaryFolder = defaultModelsDirectory(Repo::canary1bV2);
    ASSERT_FALSE(fs::exists(canaryFolder));
    platform::ScopedLogCapture capture;

    EXPECT_EQ(CanaryModels::download(CanaryPrecision::int8, true), canaryFolder);
    EXPECT_GT(hub.fileRequestCount(), 0u);
    EXPECT_TRUE(CanaryModels::modelsExist(canaryFolder, CanaryPrecision::int8));
    EXPECT_EQ(infoMessages(capture), (std::vector<std::string>{"Downloading Canary models (int8) from HuggingFace...",
                                                               "Successfully downloaded Canary models"}));
    const auto models = CanaryModels::downloadAndLoad(CanaryPrecision::int8);
    EXPECT_EQ(models.encoder->configuration().computeUnits, MLComputeUnits::cpuOnly);
}

TEST_F(CanaryModelsTest, LoadsEachPrecisionWithItsComputeUnits) {
    writeCanaryFolder(folder(), CanaryPrecision::fp16);
    EXPECT_TRUE(CanaryModels::modelsExist(folder(), CanaryPrecision::fp16));
    EXPECT_FALSE(CanaryModels::modelsExist(folder(), CanaryPrecision::int4));
    platform::ScopedLogCapture capture;
    const auto models = CanaryModels::load(folder(), CanaryPrecision::fp16);
    EXPECT_EQ(models.preprocessor->configuration().computeUnits, MLComputeUnits::cpuOnly);
    EXPECT_EQ(models.encoder->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(models.decoder->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(models.projection->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(models.tokenizer->piece(20), "\u2581Hello");
    EXPECT_EQ(infoMessages(capture), std::vector<std::string>{"Loaded Canary (encoder/decoder: fp16)"});

    // The int4 names are not there.
    try {
        (void)CanaryModels::load(folder(), CanaryPrecision::int4);
        FAIL() << "no error";
    } catch (const ASRError& error) {
        EXPECT_EQ(error.description(), "ASR processing failed: Canary model not found: EncoderInt4");
    }
}

TEST_F(CanaryModelsTest, AnInt8EncoderPackageLoadsOnlyThroughAWorkingCompiler) {
    writeCanaryFolder(folder(), CanaryPrecision::int8, {names::encoderInt8});
    EXPECT_FALSE(CanaryModels::modelsExist(folder(), CanaryPrecision::int8));

    // The platform's compiler cannot compile here.
    try {
        (void)CanaryModels::load(folder(), CanaryPrecision::int8);
        FAIL() << "no error";
    } catch (const platform::MLModelError& error) {
        EXPECT_EQ(error.errorCase(), platform::MLModelError::Case::compilationUnavailable);
        EXPECT_THAT(error.description(), ::testing::HasSubstr("EncoderInt8.mlpackage"));
    }

    std::vector<fs::path> compiled;
    const ScopedModelPackageCompiler compiler([&](const fs::path& package) {
        compiled.push_back(package);
        const fs::path bundle = state_.root() / "compiled" / (package.stem().string() + ".mlmodelc");
        writeCanaryTestBundle(bundle);
        return bundle;
    });
    const auto models = CanaryModels::load(folder(), CanaryPrecision::int8);
    EXPECT_EQ(compiled, std::vector<fs::path>{folder() / "EncoderInt8.mlpackage"});
    EXPECT_EQ(models.encoder->configuration().computeUnits, MLComputeUnits::cpuOnly);
    EXPECT_EQ(models.decoder->configuration().computeUnits, MLComputeUnits::cpuOnly);
    EXPECT_FALSE(CanaryModels::modelsExist(folder(), CanaryPrecision::int8));

    // Neither form: the base name is named.
    fs::remove_all(folder() / "EncoderInt8.mlpackage");
    try {
        (void)CanaryModels::load(folder(), CanaryPrecision::int8);
        FAIL() << "no error";
    } catch (const ASRError& error) {
        EXPECT_EQ(error.description(), "ASR processing failed: Canary model not found: EncoderInt8");
    }
}

}  // namespace
}  // namespace sonarith
