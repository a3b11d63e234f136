// The Paraformer constants, model set, vocabulary reading and the
// integrate-and-fire step.

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "platform/fs/FileSystem.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLModelError.hpp"
#include "platform/ml/MLProgramBuilder.hpp"
#include "speech/asr/AsrModels.hpp"
#include "speech/core/ASRError.hpp"
#include "speech/hub/ModelNames.hpp"
#include "speech/ml/ModelFiles.hpp"
#include "speech/paraformer/ParaformerCif.hpp"
#include "speech/paraformer/ParaformerModels.hpp"
#include "base/Error.hpp"
#include "speech/hub/ModelHub.hpp"
#include "speech/hub/Repo.hpp"
#include "tests/speech/hub/FakeHub.hpp"
#include "tests/support/TempState.hpp"

namespace sonarith {
namespace {

namespace fs = std::filesystem;
using platform::MLProgramBuilder;
using Value = MLProgramBuilder::Value;

// A one-operation bundle (y = x · 1); enough for the loading paths.
void writeParaformerTestBundle(const fs::path& bundle) {
    MLProgramBuilder builder;
    auto& main = builder.function("main", "ios17");
    main.input("x", "fp32", {"1", "n"});
    main.constant("one", Value::scalar("fp32", 1.0));
    main.op("mul", {{"x", "x"}, {"y", "one"}}, {"y", "fp32", {"1", "n"}});
    main.output("y");
    builder.write(bundle);
    std::ofstream(bundle / "coremldata.bin", std::ios::binary);  // what the hub's layout check looks for
}

void writeParaformerText(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

void writeParaformerFolder(const fs::path& folder, ParaformerPrecision precision) {
    for (const auto& name : ParaformerModels::requiredFiles(precision)) {
        if (name.ends_with(".mlmodelc")) writeParaformerTestBundle(folder / name);
    }
    writeParaformerText(folder / "vocab.json", R"(["<blank>", "<s>", "</s>", "a"])");
}

template <typename Call>
std::string paraformerFailure(Call&& call) {
    try {
        call();
    } catch (const tolvane::Error& error) {
        return error.description();
    }
    return "(no error)";
}

TEST(ParaformerConfig, BucketsAreTheFirstLongEnoughOneCappedAtTheLargest) {
    const std::vector<std::pair<std::int64_t, std::int64_t>> cases{
        {0, 128}, {1, 128}, {128, 128}, {129, 256}, {512, 512}, {513, 1024}, {1024, 1024}, {1025, 1800},
        {1800, 1800}, {5000, 1800}};
    for (const auto& [frames, bucket] : cases) {
        EXPECT_EQ(ParaformerConfig::pickEncoderBucket(frames), bucket) << frames;
    }
}

TEST(ParaformerModels, FileSetsPerPrecision) {
    EXPECT_EQ(ParaformerModels::requiredFiles(ParaformerPrecision::fp16),
              (std::set<std::string>{"ParaformerPreprocessor.mlmodelc", "ParaformerEncoder.mlmodelc",
                                     "ParaformerCifAlphas.mlmodelc", "ParaformerDecoder.mlmodelc", "vocab.json"}));
    EXPECT_EQ(ParaformerModels::requiredFiles(ParaformerPrecision::int8),
              (std::set<std::string>{"ParaformerPreprocessor.mlmodelc", "ParaformerEncoder_int8.mlmodelc",
                                     "ParaformerCifAlphas.mlmodelc", "ParaformerDecoder_int8.mlmodelc",
                                     "vocab.json"}));
    EXPECT_EQ(tolvane::fromRaw<ParaformerPrecision>("int8"), ParaformerPrecision::int8);
    EXPECT_EQ(tolvane::fromRaw<ParaformerPrecision>("fp32"), std::nullopt);
}

class ParaformerModelFolder : public ::testing::Test {
protected:
    tolvane::testing::TempState state_;
    fs::path folder_ = state_.root() / "paraformer-large-zh";
};

TEST_F(ParaformerModelFolder, VocabularyForms) {
    writeParaformerText(folder_ / "vocab.json", R"(["<blank>", "<s>", "</s>", "a"])");
    EXPECT_EQ(ParaformerModels::loadVocabulary(folder_).at(3), "a");

    writeParaformerText(folder_ / "vocab.json", R"({"7": "x", "+8": "y", "z": "w"})");
    EXPECT_EQ(ParaformerModels::loadVocabulary(folder_), (TokenVocabulary{{7, "x"}, {8, "y"}}));

    for (const std::string bad : {"42", "[1, 2]", "not json"}) {
        writeParaformerText(folder_ / "vocab.json", bad);
        EXPECT_EQ(paraformerFailure([&] { (void)ParaformerModels::loadVocabulary(folder_); }),
                  "ASR processing failed: Failed to parse vocab.json (expected array or dict)")
            << bad;
    }
}

TEST_F(ParaformerModelFolder, TheParakeetVocabularyReaderKeepsItsBehaviourOverTheSharedOne) {
    const fs::path file = folder_ / "parakeet_vocab.json";
    writeParaformerText(file, R"({"0": "<unk>", "-1": "m", "x": "skip"})");
    EXPECT_EQ(AsrModels::parseVocabulary(file), (TokenVocabulary{{0, "<unk>"}, {-1, "m"}}));
    writeParaformerText(file, "[1, 2]");
    EXPECT_THROW((void)AsrModels::parseVocabulary(file), tolvane::Error);
    writeParaformerText(file, "{");
    EXPECT_THROW((void)AsrModels::parseVocabulary(file), tolvane::Error);
}

TEST_F(ParaformerModelFolder, LoadsBothPrecisionsAndNamesAMissingModel) {
    writeParaformerFolder(folder_, ParaformerPrecision::fp16);
    EXPECT_TRUE(ParaformerModels::modelsExist(folder_, ParaformerPrecision::fp16));
    EXPECT_FALSE(ParaformerModels::modelsExist(folder_, ParaformerPrecision::int8));
    const ParaformerModels models = ParaformerModels::load(folder_, ParaformerPrecision::fp16);
    EXPECT_NE(models.decoder, nullptr);
    EXPECT_EQ(models.vocabulary.size(), 4u);

    platform::removeRecursively(folder_ / "ParaformerEncoder.mlmodelc");
    EXPECT_FALSE(ParaformerModels::modelsExist(folder_, ParaformerPrecision::fp16));
    EXPECT_EQ(paraformerFailure([&] { (void)ParaformerModels::load(folder_, ParaformerPrecision::fp16); }),
              "ASR processing failed: Paraformer model not found: ParaformerEncoder");
}

TEST_F(ParaformerModelFolder, APartialFileInsideABundleMeansTheModelsAreIncomplete) {
    writeParaformerFolder(folder_, ParaformerPrecision::int8);
    ASSERT_TRUE(ParaformerModels::modelsExist(folder_, ParaformerPrecision::int8));
    writeParaformerText(folder_ / "ParaformerEncoder_int8.mlmodelc" / "weights" / "weight.bin.partial", "x");
    EXPECT_FALSE(ParaformerModels::modelsExist(folder_, ParaformerPrecision::int8));
}

TEST_F(ParaformerModelFolder, APackageOnlyEncoderLoadsThroughTheInstalledCompilerOnly) {
    writeParaformerFolder(folder_, ParaformerPrecision::fp16);
    platform::removeRecursively(folder_ / "ParaformerEncoder.mlmodelc");
    writeParaformerTestBundle(folder_ / "ParaformerEncoder.mlpackage");
    try {
        (void)ParaformerModels::load(folder_, ParaformerPrecision::fp16);
        ADD_FAILURE() << "expected the default compiler to fail";
    } catch (const platform::MLModelError& error) {
        EXPECT_EQ(error.caseName(), "compilationUnavailable");
    }
    int compiles = 0;
    ScopedModelPackageCompiler compiler([&](const fs::path& package) {
        ++compiles;
        const fs::path compiled = package.parent_path() / "compiled" / "ParaformerEncoder.mlmodelc";
        writeParaformerTestBundle(compiled);
        return compiled;
    });
    EXPECT_NE(ParaformerModels::load(folder_, ParaformerPrecision::fp16).encoder, nullptr);
    EXPECT_EQ(compiles, 1);
}

TEST_F(ParaformerModelFolder, DownloadPresenceForceAndRecoveryAgainstTheHub) {
    const fs::path source = state_.root() / "published";
    // The repository holds both precisions.
    writeParaformerFolder(source, ParaformerPrecision::fp16);
    writeParaformerFolder(source, ParaformerPrecision::int8);
    testing::FakeHub hub(state_, std::string(tolvane::rawValue(Repo::paraformerLargeZh)));
    for (const auto precision : {ParaformerPrecision::fp16, ParaformerPrecision::int8}) {
        for (const auto& name : ParaformerModels::requiredFiles(precision)) {
            if (name.ends_with(".mlmodelc")) hub.putFolder(name, source / name);
        }
    }
    hub.put("vocab.json", testing::readText(source / "vocab.json"));
    hub.publish();
    const fs::path folder = ParaformerModels::repositoryDirectory();
    EXPECT_EQ(folder.filename(), "paraformer-large-zh");

    // Forced on a folder that does not exist: the download simply runs.
    ASSERT_FALSE(fs::exists(folder));
    EXPECT_EQ(ParaformerModels::download(ParaformerPrecision::fp16, true), folder);
    EXPECT_GT(hub.fileRequestCount(), 0u);

    EXPECT_EQ(ParaformerModels::downloadAndLoad(ParaformerPrecision::fp16).vocabulary.size(), 4u);
    EXPECT_TRUE(ParaformerModels::modelsExist(folder, ParaformerPrecision::fp16));
    // Complete: no further request.
    const std::size_t requests = hub.fileRequestCount();
    (void)ParaformerModels::downloadAndLoad(ParaformerPrecision::fp16);
    EXPECT_EQ(ParaformerModels::download(ParaformerPrecision::fp16), folder);
    EXPECT_EQ(hub.fileRequestCount(), requests);

    // A corrupt encoder program: cancelled recovery keeps the folder as it is.
    const fs::path program = folder / "ParaformerEncoder.mlmodelc" / "model.mil";
    ASSERT_TRUE(fs::exists(program));
    testing::writeText(program, "not a program");
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW((void)ParaformerModels::downloadAndLoad(ParaformerPrecision::fp16, {}, stop.get_token()),
                 tolvane::CancellationError);
    EXPECT_EQ(testing::readText(program), "not a program");

    // Otherwise it is purged and fetched once more.
    const std::string programPath = "ParaformerEncoder.mlmodelc/model.mil";
    const std::size_t programRequests = hub.fileRequestCount(programPath);
    EXPECT_NE(ParaformerModels::downloadAndLoad(ParaformerPrecision::fp16).encoder, nullptr);
    EXPECT_EQ(hub.fileRequestCount(programPath), programRequests + 1);
    EXPECT_NE(testing::readText(program), "not a program");
}

// Rows of `dim` values, row i filled with i + 1.
std::vector<std::vector<float>> paraformerRows(std::size_t count, std::size_t dim = 2) {
    std::vector<std::vector<float>> rows;
    for (std::size_t i = 0; i < count; ++i) rows.emplace_back(dim, static_cast<float>(i + 1));
    return rows;
}

TEST(ParaformerCif, IntegratesAndFires) {
    struct Case {
        std::vector<float> alphas;
        std::vector<std::size_t> fireFrames;
        std::vector<float> firstValues;  // value of every element of each embedding
    };
    const std::vector<Case> cases{
        // 0.6·1 + 0.4·2 at frame 1; 0.2·2 + 0.6·3 at the tail (0.8 + 0.45 ≥ 1).
        {{0.6F, 0.6F, 0.6F}, {1, 3}, {1.4F, 2.2F}},
        {{0.3F, 0.3F}, {2}, {0.9F}},
        {{0.2F, 0.2F}, {}, {}},
        // Never twice in one frame: the carried 1.5 fires at frame 1.
        {{2.5F, 0.0F}, {0, 1}, {1.0F, 0.5F}},
        {{}, {}, {}},
    };
    for (const auto& c : cases) {
        const auto result = ParaformerCif::integrateAndFireWithFireFrames(paraformerRows(c.alphas.size()), c.alphas);
        EXPECT_EQ(result.fireFrames, c.fireFrames);
        ASSERT_EQ(result.embeds.size(), c.firstValues.size());
        for (std::size_t k = 0; k < c.firstValues.size(); ++k) {
            EXPECT_NEAR(result.embeds[k][0], c.firstValues[k], 1e-5) << k;
            EXPECT_EQ(result.embeds[k].size(), 2u);
        }
    }
}

}  // namespace
}  // namespace sonarith
