#include "speech/diarization/offline/OfflineDiarizationError.hpp"
#include "speech/diarization/offline/OfflineDiarizationRecords.hpp"
#include "speech/diarization/offline/OfflineDiarizerConfig.hpp"
#include "speech/diarization/offline/VBxOutput.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace sonarith {
namespace {

using Config = OfflineDiarizerConfig;
using Case = OfflineDiarizationError::Case;

std::optional<OfflineDiarizationError> validationError(const Config& config) {
    try {
        config.validate();
    } catch (const OfflineDiarizationError& error) {
        return error;
    }
    return std::nullopt;
}

TEST(OfflineDiarizerConfigTests, DefaultIsValidAndDerivesSampleCounts) {
    const auto config = Config::defaultConfig();
    EXPECT_FALSE(validationError(config));
    EXPECT_EQ(config.samplesPerWindow(), 160000);
    EXPECT_EQ(config.samplesPerStep(), 32000);

    auto tiny = config;
    tiny.segmentation.stepRatio = 1e-9;
    EXPECT_EQ(tiny.samplesPerStep(), 1);
    EXPECT_FALSE(validationError(tiny));
}

struct ValidationCase {
    std::string name;
    std::function<void(Config&)> change;
    std::optional<Case> errorCase;  // absent: valid
    std::string description;
};

TEST(OfflineDiarizerConfigTests, ValidateReportsTheFirstViolatedRule) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<ValidationCase> cases = {
        {"threshold 2.5", [](Config& c) { c.clustering.threshold = 2.5; }, Case::invalidConfiguration,
         "Invalid configuration: clustering.threshold must be within (0, 2], got 2.5"},
        {"threshold 3", [](Config& c) { c.clustering.threshold = 3; }, Case::invalidConfiguration,
         "Invalid configuration: clustering.threshold must be within (0, 2], got 3.0"},
        {"threshold 0", [](Config& c) { c.clustering.threshold = 0; }, Case::invalidConfiguration,
         "Invalid configuration: clustering.threshold must be within (0, 2], got 0.0"},
        {"threshold 2.0", [](Config& c) { c.clustering.threshold = 2.0; }, std::nullopt, ""},
        {"threshold 2.0000001", [](Config& c) { c.clustering.threshold = 2.0000001; }, Case::invalidConfiguration,
         "Invalid configuration: clustering.threshold must be within (0, 2], got 2.0000001"},
        {"threshold NaN", [nan](Config& c) { c.clustering.threshold = nan; }, Case::invalidConfiguration,
         "Invalid configuration: clustering.threshold must be within (0, 2], got nan"},
        {"threshold and batch both bad",
         [](Config& c) {
             c.clustering.threshold = 2.5;
             c.embedding.batchSize = 0;
         },
         Case::invalidConfiguration, "Invalid configuration: clustering.threshold must be within (0, 2], got 2.5"},
        {"Fb 0", [](Config& c) { c.Fb() = 0; }, Case::invalidConfiguration,
         "Invalid configuration: clustering warm-start Fa/Fb must be positive (Fa=0.07, Fb=0.0)"},
        {"Fa NaN", [nan](Config& c) { c.Fa() = nan; }, Case::invalidConfiguration,
         "Invalid configuration: clustering warm-start Fa/Fb must be positive (Fa=nan, Fb=0.8)"},
        {"window 0", [](Config& c) { c.segmentation.windowDurationSeconds = 0; }, Case::invalidConfiguration,
         "Invalid configuration: segmentation.windowDurationSeconds must be positive, got 0.0"},
        {"sample rate 0", [](Config& c) { c.segmentation.sampleRate = 0; }, Case::invalidConfiguration,
         "Invalid configuration: sampleRate must be positive"},
        {"step ratio 0", [](Config& c) { c.segmentation.stepRatio = 0; }, Case::invalidConfiguration,
         "Invalid configuration: segmentation.stepRatio must be within (0, 1], got 0.0"},
        {"step ratio 1.5", [](Config& c) { c.segmentation.stepRatio = 1.5; }, Case::invalidConfiguration,
         "Invalid configuration: segmentation.stepRatio must be within (0, 1], got 1.5"},
        {"step ratio 1", [](Config& c) { c.segmentation.stepRatio = 1; }, std::nullopt, ""},
        {"window beyond 32-bit samples", [](Config& c) { c.segmentation.windowDurationSeconds = 1e6; },
         Case::invalidConfiguration, "Invalid configuration: segmentation window of 16000000000.0 samples is out of range"},
        {"infinite window", [](Config& c) { c.segmentation.windowDurationSeconds = std::numeric_limits<double>::infinity(); },
         Case::invalidConfiguration, "Invalid configuration: segmentation window of inf samples is out of range"},
        {"largest window that fits", [](Config& c) {
             c.segmentation.windowDurationSeconds = 2147483647.0;
             c.segmentation.sampleRate = 1;
         }, std::nullopt, ""},
        {"batch 0", [](Config& c) { c.embedding.batchSize = 0; }, Case::invalidBatchSize,
         "Invalid batch size: embeddingBatchSize must be > 0"},
        {"batch 33", [](Config& c) { c.embeddingBatchSize() = 33; }, Case::invalidBatchSize,
         "Invalid batch size: embeddingBatchSize must be <= 32 to fit PLDA batch limits"},
        {"batch 32", [](Config& c) { c.embeddingBatchSize() = 32; }, std::nullopt, ""},
        {"iterations 0", [](Config& c) { c.vbx.maxIterations = 0; }, Case::invalidConfiguration,
         "Invalid configuration: maxVBxIterations must be > 0, got 0"},
        {"tolerance 0", [](Config& c) { c.vbx.convergenceTolerance = 0; }, Case::invalidConfiguration,
         "Invalid configuration: convergenceTolerance must be positive"},
        {"min segment -1", [](Config& c) { c.embedding.minSegmentDurationSeconds = -1; }, Case::invalidConfiguration,
         "Invalid configuration: embedding.minSegmentDuration must be >= 0"},
        {"min gap -0.1", [](Config& c) { c.postProcessing.minGapDurationSeconds = -0.1; }, Case::invalidConfiguration,
         "Invalid configuration: minGapDuration must be >= 0"},
        {"zero-vote -0.5", [](Config& c) { c.zeroVoteReembed.minDurationSeconds = -0.5; }, Case::invalidConfiguration,
         "Invalid configuration: zeroVoteReembed.minDurationSeconds must be >= 0, got -0.5"},
        {"min on -1", [](Config& c) { c.segmentation.minDurationOn = -1; }, Case::invalidConfiguration,
         "Invalid configuration: segmentation.minDurationOn must be >= 0"},
        {"min off NaN", [nan](Config& c) { c.segmentation.minDurationOff = nan; }, Case::invalidConfiguration,
         "Invalid configuration: segmentation.minDurationOff must be >= 0"},
        {"onset 1.2 before offset", [](Config& c) {
             c.speechOnsetThreshold() = 1.2f;
             c.speechOffsetThreshold() = 1.5f;
         }, Case::invalidConfiguration, "Invalid configuration: speechOnsetThreshold must be within [0, 1], got 1.2"},
        {"offset 0.6 over onset 0.5", [](Config& c) { c.speechOffsetThreshold() = 0.6f; }, Case::invalidConfiguration,
         "Invalid configuration: speechOffsetThreshold must be within [0, speechOnsetThreshold], got 0.6"},
        {"offset equal to onset", [](Config& c) {
             c.speechOnsetThreshold() = 0.7f;
             c.speechOffsetThreshold() = 0.7f;
         }, std::nullopt, ""},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        auto config = Config::defaultConfig();
        test.change(config);
        const auto error = validationError(config);
        ASSERT_EQ(error.has_value(), test.errorCase.has_value());
        if (!error) continue;
        EXPECT_EQ(error->errorCase(), *test.errorCase);
        EXPECT_EQ(error->description(), test.description);
        EXPECT_STREQ(error->what(), test.description.c_str());
    }
}

TEST(OfflineDiarizerConfigTests, SpeakerCountsAndAliasesChangeTheNestedFields) {
    auto config = Config::defaultConfig().withSpeakers(2, 5);
    const auto exact = config.withSpeakers(3);
    EXPECT_EQ(exact.clustering.numSpeakers, 3);
    EXPECT_FALSE(exact.clustering.minSpeakers);
    EXPECT_FALSE(exact.clustering.maxSpeakers);

    const auto bounded = exact.withSpeakers(2, std::nullopt);
    EXPECT_EQ(bounded.clustering.minSpeakers, 2);
    EXPECT_FALSE(bounded.clustering.maxSpeakers);
    EXPECT_FALSE(bounded.clustering.numSpeakers);
    auto unchanged = bounded;
    unchanged.clustering = Config::Clustering::community();
    unchanged.clustering.minSpeakers = 2;
    EXPECT_EQ(unchanged, bounded);

    config.Fa() = 0.1;
    EXPECT_EQ(config.clustering.warmStartFa, 0.1);
    config.clustering.warmStartFa = 0.2;
    EXPECT_EQ(std::as_const(config).Fa(), 0.2);
    config.embeddingExportPath() = "/tmp/embeddings.json";
    EXPECT_EQ(config.exportSettings.embeddingsPath, "/tmp/embeddings.json");
}

TEST(OfflineDiarizerConfigTests, FlatSettingsLandInTheirNestedFields) {
    Config::FlatSettings settings;
    settings.clusteringThreshold = 0.7;
    settings.Fb = 0.9;
    settings.windowDuration = 5;
    settings.embeddingBatchSize = 8;
    settings.embeddingSkipStrategy = Config::EmbeddingSkipStrategy::maskSimilarity(0.95f);
    settings.speechOffsetThreshold = 0.4f;
    settings.maxVBxIterations = 7;
    settings.segmentationMinDurationOff = 0.3;
    auto config = Config::defaultConfig().withSpeakers(4);
    config.zeroVoteReembed.enabled = true;
    config = Config::flat(settings);
    Config expected;
    expected.clustering.threshold = 0.7;
    expected.clustering.warmStartFb = 0.9;
    expected.segmentation.windowDurationSeconds = 5;
    expected.embedding.batchSize = 8;
    expected.embedding.skipStrategy = Config::EmbeddingSkipStrategy::maskSimilarity(0.95f);
    expected.segmentation.speechOffsetThreshold = 0.4f;
    expected.vbx.maxIterations = 7;
    expected.segmentation.minDurationOff = 0.3;
    EXPECT_EQ(config, expected);
    EXPECT_EQ(Config::flat({}), Config::defaultConfig());
}

TEST(OfflineDiarizationRecordsTests, VBxOutputCounts) {
    VBxOutput output;
    output.pi = {0.6, 0.4, 0.0000001};
    EXPECT_EQ(output.activeClusterCount(), 2);
    EXPECT_EQ(output.assignedClusterCount(), 2);  // no gamma: the active count
    output.pi.clear();
    output.numClusters = 3;
    EXPECT_EQ(output.activeClusterCount(), 3);

    output.gamma = {{0.2, 0.8}, {0.9, 0.1}, {0.3, 0.7}};
    EXPECT_EQ(output.assignedClusterCount(), 2);
    output.gamma = {{0.5, 0.5}, {0.5, 0.5}};
    EXPECT_EQ(output.assignedClusterCount(), 1);
    output.gamma = {{}, {0.1, 0.2, 0.7}};
    EXPECT_EQ(output.assignedClusterCount(), 1);
    output.gamma = {{}};
    EXPECT_EQ(output.assignedClusterCount(), 3);
}

TEST(OfflineDiarizationRecordsTests, ErrorDescriptionsAndChunkCount) {
    EXPECT_EQ(OfflineDiarizationError::modelNotLoaded("FBank").description(), "Model not loaded: FBank");
    EXPECT_EQ(OfflineDiarizationError::noSpeechDetected().description(), "No speech detected in audio");
    EXPECT_EQ(OfflineDiarizationError::exportFailed("disk full").description(), "Failed to export data: disk full");
    EXPECT_EQ(OfflineDiarizationError::processingFailed("x").description(), "Processing failed: x");
    EXPECT_EQ(OfflineDiarizationError::processingFailed("x").caseName(), "processingFailed");
    EXPECT_EQ(OfflineDiarizationError::processingFailed("x"), OfflineDiarizationError::processingFailed("x"));
    EXPECT_FALSE(OfflineDiarizationError::processingFailed("x") == OfflineDiarizationError::exportFailed("x"));

    PreparedDiarization prepared;
    prepared.segmentation.numChunks = 4;
    prepared.timedEmbeddings.resize(2);
    EXPECT_EQ(prepared.segmentationChunkCount(), 4);
    EXPECT_EQ(prepared.embeddingCount(), 2u);
}

}  // namespace
}  // namespace sonarith
