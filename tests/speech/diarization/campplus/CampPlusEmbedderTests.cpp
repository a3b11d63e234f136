// The CAM++ embedder through small generated models with the real names: the
// preprocessor gives each 160-sample frame's mean absolute level (scaled back
// from the 16-bit input) as "features" [1, T]; the network maps the mean
// level m to "embedding" [1, 192] = m × a fixed direction.

#include "speech/diarization/campplus/CampPlusEmbedder.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <numeric>

#include "platform/log/LogSinks.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLModelError.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "platform/ml/MLProgramBuilder.hpp"
#include "speech/core/ASRError.hpp"
#include "speech/hub/ModelHub.hpp"
#include "speech/hub/ModelNames.hpp"
#include "tests/speech/hub/FakeHub.hpp"
#include "tests/support/TempState.hpp"
#include "tests/support/WavWriter.hpp"

namespace sonarith {
namespace {

namespace fs = std::filesystem;
using platform::MLProgramBuilder;
using Value = MLProgramBuilder::Value;

// The network's fixed direction: value j is (j mod 7) − 3.
std::vector<double> direction() {
    std::vector<double> values(CampPlusEmbedder::embeddingDim);
    for (std::size_t j = 0; j < values.size(); ++j) values[j] = static_cast<double>(j % 7) - 3.0;
    return values;
}

void finishCampPlusBundle(const MLProgramBuilder& builder, const fs::path& bundle) {
    builder.write(bundle);
    std::ofstream(bundle / "coremldata.bin", std::ios::binary);  // what the hub's layout check looks for
}

void writePreprocessor(const fs::path& bundle) {
    MLProgramBuilder builder;
    auto& main = builder.function("main", "ios17");
    main.input("waveform", "fp32", {"1", "n"});
    main.constant("frame_shape", Value::ints({1, -1, 160}));
    main.constant("frame_axis", Value::ints({2}));
    main.constant("drop", Value::boolean(false));
    main.constant("unscale", Value::scalar("fp32", 1.0 / 32768.0));
    main.op("reshape", {{"x", "waveform"}, {"shape", "frame_shape"}}, {"frames", "fp32", {"1", "?", "160"}});
    main.op("abs", {{"x", "frames"}}, {"magnitude", "fp32", {"1", "?", "160"}});
    main.op("reduce_mean", {{"x", "magnitude"}, {"axes", "frame_axis"}, {"keep_dims", "drop"}},
            {"scaled_level", "fp32", {"1", "?"}});
    main.op("mul", {{"x", "scaled_level"}, {"y", "unscale"}}, {"features", "fp32", {"1", "?"}});
    main.output("features");
    finishCampPlusBundle(builder, bundle);
}

void writeNetwork(const fs::path& bundle) {
    MLProgramBuilder builder;
    auto& main = builder.function("main", "ios17");
    main.input("feats", "fp32", {"1", "t"});
    main.constant("frame_axis", Value::ints({1}));
    main.constant("keep", Value::boolean(true));
    main.constant("direction", Value::floats({1, CampPlusEmbedder::embeddingDim}, direction()));
    main.op("reduce_mean", {{"x", "feats"}, {"axes", "frame_axis"}, {"keep_dims", "keep"}}, {"level", "fp32", {"1", "1"}});
    main.op("mul", {{"x", "level"}, {"y", "direction"}}, {"embedding", "fp32", MLProgramBuilder::dims({1, 192})});
    main.output("embedding");
    finishCampPlusBundle(builder, bundle);
}

void writeCampPlusModelFolder(const fs::path& folder) {
    writePreprocessor(folder / std::string(ModelNames::CampPlus::preprocessorFile));
    writeNetwork(folder / std::string(ModelNames::CampPlus::modelFile));
}

using Outputs = std::map<std::string, platform::MLFeatureValue>;
std::shared_ptr<platform::MLModel> changed(std::shared_ptr<platform::MLModel> model, std::function<void(Outputs&)> change) {
    auto description = model->modelDescription();
    return platform::MLModel::makeFunctionModel(
        std::move(description), [model, change](const platform::MLFeatureProvider& input, platform::MLState*) {
            const auto output = model->prediction(input);
            Outputs outputs;
            for (const auto& name : output->featureNames()) outputs[name] = *output->featureValue(name);
            change(outputs);
            return outputs;
        });
}

float l2Norm(const std::vector<float>& values) {
    return std::sqrt(std::inner_product(values.begin(), values.end(), values.begin(), 0.0F));
}

class CampPlusTest : public ::testing::Test {
protected:
    void SetUp() override {
        state_.setEnv("TOLVANE_LOG_PRIVATE", "1");  // log texts in the clear
        folder_ = state_.root() / "bundles";
        writeCampPlusModelFolder(folder_);
    }

    template <typename Call>
    std::string failure(Call call) {
        try {
            call();
        } catch (const ASRError& error) {
            EXPECT_EQ(error.errorCase(), ASRError::Case::processingFailed);
            return error.description();
        }
        return "no failure";
    }

    std::vector<std::string> infoMessages(const platform::ScopedLogCapture& capture) {
        std::vector<std::string> found;
        for (const auto& record : capture.records()) {
            if (record.category == "CampPlusModels" && record.level == platform::LogLevel::info) {
                found.push_back(record.message);
            }
        }
        return found;
    }

    tolvane::testing::TempState state_;
    fs::path folder_;
};

TEST_F(CampPlusTest, EmbeddingHasUnitLengthAlongTheNetworksDirection) {
    CampPlusEmbedder embedder(CampPlusModels::load(folder_));
    const auto raw = direction();
    const double rawNorm = std::sqrt(std::inner_product(raw.begin(), raw.end(), raw.begin(), 0.0));
    for (const float level : {0.5F, 1e-4F, 0.02F}) {
        const auto embedding = embedder.embed(std::vector<float>(16'000, level));
        ASSERT_EQ(embedding.size(), 192U);
        EXPECT_NEAR(l2Norm(embedding), 1.0F, 1e-5) << level;
        for (std::size_t j = 0; j < embedding.size(); ++j) {
            ASSERT_NEAR(embedding[j], raw[j] / rawNorm, 1e-5) << level << " value " << j;
        }
        EXPECT_NEAR(CampPlusEmbedder::cosine(embedding, embedding), 1.0F, 1e-5);
    }
    // Silence gives an all-zero network output, which stays zero.
    EXPECT_EQ(embedder.embed(std::vector<float>(16'000, 0.0F)), std::vector<float>(192, 0.0F));

    const fs::path file = state_.root() / "clip.wav";
    tolvane::testing::writeWav(file, std::vector<float>(16'000, 0.25F), 16000, 1,
                               tolvane::testing::WavSampleFormat::float32);
    EXPECT_NEAR(l2Norm(embedder.embed(file)), 1.0F, 1e-5);
}

TEST(CampPlusCosine, SumsProductsOverTheCommonLength) {
    const std::vector<float> long192(192, 0.5F);
    const std::vector<float> short100(100, 2.0F);
    EXPECT_FLOAT_EQ(CampPlusEmbedder::cosine(long192, short100), 100.0F);
    EXPECT_FLOAT_EQ(CampPlusEmbedder::cosine(short100, long192), 100.0F);
    EXPECT_EQ(CampPlusEmbedder::cosine({}, long192), 0.0F);
}

TEST_F(CampPlusTest, MissingModelsAndOutputsFail) {
    EXPECT_EQ(failure([&] { (void)CampPlusModels::load(state_.root() / "empty"); }),
              "ASR processing failed: CAM++ model not found: CamPlusPreprocessor");

    const auto drop = [](const char* name) { return [name](Outputs& outputs) { outputs.erase(name); }; };
    const std::vector<float> audio(1600, 0.5F);
    auto withoutFeatures = CampPlusModels::load(folder_);
    withoutFeatures.preprocessor = changed(withoutFeatures.preprocessor, drop("features"));
    EXPECT_EQ(failure([&] { (void)CampPlusEmbedder(withoutFeatures).embed(audio); }),
              "ASR processing failed: CAM++ preprocessor produced no `features`");
    auto withoutEmbedding = CampPlusModels::load(folder_);
    withoutEmbedding.model = changed(withoutEmbedding.model, drop("embedding"));
    EXPECT_EQ(failure([&] { (void)CampPlusEmbedder(withoutEmbedding).embed(audio); }),
              "ASR processing failed: CAM++ produced no `embedding`");
}

TEST_F(CampPlusTest, PackageOnlyModelFailsWithTheRuntimeError) {
    fs::remove_all(folder_ / std::string(ModelNames::CampPlus::modelFile));
    const fs::path package = folder_ / (std::string(ModelNames::CampPlus::model) + ".mlpackage");
    fs::create_directories(package);
    testing::writeText(package / "Manifest.json", "{}");
    try {
        (void)CampPlusModels::load(folder_);
        FAIL() << "loaded a package";
    } catch (const platform::MLModelError& error) {
        EXPECT_EQ(error.errorCase(), platform::MLModelError::Case::compilationUnavailable);
        EXPECT_THAT(error.description(), ::testing::HasSubstr("CamPlusPlus.mlpackage"));
    }
}

TEST_F(CampPlusTest, FolderWithOneModelIsDownloadedAndAPresentOneIsNot) {
    testing::FakeHub hub(state_, std::string(rawValue(Repo::campPlus)));
    hub.putFolder(std::string(ModelNames::CampPlus::preprocessorFile),
                  folder_ / std::string(ModelNames::CampPlus::preprocessorFile));
    hub.putFolder(std::string(ModelNames::CampPlus::modelFile), folder_ / std::string(ModelNames::CampPlus::modelFile));
    hub.publish();
    const fs::path modelFolder = defaultModelsDirectory(Repo::campPlus);
    EXPECT_EQ(modelFolder.filename(), "campplus");
    writeNetwork(modelFolder / std::string(ModelNames::CampPlus::modelFile));
    EXPECT_FALSE(CampPlusModels::modelsExist(modelFolder));
    platform::ScopedLogCapture capture;

    const auto embedder = CampPlusEmbedder::load();
    EXPECT_TRUE(CampPlusModels::modelsExist(modelFolder));
    EXPECT_EQ(embedder->models().preprocessor->configuration().computeUnits, platform::MLComputeUnits::cpuOnly);
    EXPECT_EQ(embedder->models().model->configuration().computeUnits, platform::MLComputeUnits::cpuAndGPU);
    EXPECT_THAT(infoMessages(capture), ::testing::ElementsAre("Downloading CAM++ models from HuggingFace...",
                                                              "Loaded CAM++ speaker-embedding models"));
    const std::size_t requests = hub.fileRequestCount();
    EXPECT_GT(hub.fileRequestCount(std::string(ModelNames::CampPlus::preprocessorFile) + "/model.mil"), 0U);
    EXPECT_NEAR(l2Norm(embedder->embed(std::vector<float>(1600, 0.5F))), 1.0F, 1e-5);

    capture.clear();
    const auto models = CampPlusModels::downloadAndLoad();
    EXPECT_THAT(infoMessages(capture),
                ::testing::ElementsAre("CAM++ models already present at: " + modelFolder.string(),
                                       "Loaded CAM++ speaker-embedding models"));
    EXPECT_EQ(hub.fileRequestCount(), requests);
    EXPECT_NE(models.model, nullptr);
}

}  // namespace
}  // namespace sonarith
