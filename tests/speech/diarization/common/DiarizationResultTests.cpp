#include "speech/diarization/common/DiarizationResult.hpp"

#include "base/JSONEncoder.hpp"
#include "speech/ml/DiarizerError.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace sonarith {
namespace {

TEST(PipelineTimingsTests, TotalsPercentagesAndBottleneck) {
    const PipelineTimings timings(1, 2, 3, 4, 5, 6);
    EXPECT_DOUBLE_EQ(timings.totalInferenceSeconds, 12);
    EXPECT_DOUBLE_EQ(timings.totalProcessingSeconds, 21);
    EXPECT_EQ(timings.bottleneckStage(), "Post Processing");
    const auto percentages = timings.stagePercentages();
    ASSERT_EQ(percentages.size(), 6u);
    EXPECT_EQ(percentages.at("Segmentation"), 3.0 / 21.0 * 100);
    EXPECT_FALSE(percentages.contains("totalInferenceSeconds"));

    EXPECT_EQ(PipelineTimings(1, 7, 2, 7, 0, 3).bottleneckStage(), "Audio Loading");  // tie: the earlier stage
    const PipelineTimings zero(0, 0, 0, 0, 0, 0);
    EXPECT_TRUE(zero.stagePercentages().empty());
    EXPECT_EQ(zero.bottleneckStage(), "Model Compilation");
}

TEST(PipelineTimingsTests, JSONRoundTripKeepsStoredTotalsAndNeedsEveryKey) {
    const tolvane::JSONEncoder encoder({.pretty = false, .sortedKeys = true});
    EXPECT_EQ(encoder.encode(PipelineTimings(0.5, 1, 0, 0, 0, 0).jsonValue()),
              "{\"audioLoadingSeconds\":1,\"embeddingExtractionSeconds\":0,\"modelCompilationSeconds\":0.5,"
              "\"postProcessingSeconds\":0,\"segmentationSeconds\":0,\"speakerClusteringSeconds\":0,"
              "\"totalInferenceSeconds\":0,\"totalProcessingSeconds\":1.5}");

    auto stored = PipelineTimings(1, 2, 3, 4, 5, 6).jsonValue();
    stored["totalInferenceSeconds"] = 100;
    stored["totalProcessingSeconds"] = 200;
    stored["extra"] = "ignored";
    const auto decoded = PipelineTimings::fromJSON(stored);
    EXPECT_EQ(decoded.totalInferenceSeconds, 100);
    EXPECT_EQ(decoded.totalProcessingSeconds, 200);
    EXPECT_EQ(decoded.postProcessingSeconds, 6);

    stored.erase("totalProcessingSeconds");
    EXPECT_THROW((void)PipelineTimings::fromJSON(stored), DiarizationRecordDecodingError);
    stored["totalProcessingSeconds"] = "21";
    EXPECT_THROW((void)PipelineTimings::fromJSON(stored), DiarizationRecordDecodingError);
}

TEST(ChunkEmbeddingTests, JSONRoundTripAndMissingKey) {
    const ChunkEmbedding chunk{"S1", 4, 1, 2.5, 7.25, {0.9f, -0.1f}, {0.125, 3}};
    const tolvane::JSONEncoder encoder({.pretty = false, .sortedKeys = true});
    const std::string text = encoder.encode(chunk.jsonValue());
    EXPECT_EQ(text,
              "{\"chunkIndex\":4,\"embedding256\":[0.9,-0.1],\"endTimeSeconds\":7.25,\"rho128\":[0.125,3],"
              "\"speakerId\":\"S1\",\"speakerIndex\":1,\"startTimeSeconds\":2.5}");
    EXPECT_EQ(ChunkEmbedding::fromJSON(nlohmann::json::parse(text)), chunk);

    auto broken = chunk.jsonValue();
    broken.erase("rho128");
    EXPECT_THROW((void)ChunkEmbedding::fromJSON(broken), DiarizationRecordDecodingError);
    broken = chunk.jsonValue();
    broken["embedding256"] = nlohmann::json::array({1, "x"});
    EXPECT_THROW((void)ChunkEmbedding::fromJSON(broken), DiarizationRecordDecodingError);
}

TEST(DiarizationRecordTests, SegmentsDefaultsAndErrors) {
    const TimedSpeakerSegment a("S1", {}, 3.0f, 1.0f, 0.5f);
    const TimedSpeakerSegment b("S1", {}, 3.0f, 1.0f, 0.5f);
    EXPECT_EQ(a.durationSeconds(), -2.0f);
    EXPECT_NE(a.id, b.id);

    const DiarizerConfig config = DiarizerConfig::defaultConfig();
    EXPECT_EQ(config.clusteringThreshold, 0.7f);
    EXPECT_EQ(config.numClusters, -1);
    EXPECT_EQ(config.minActiveFramesCount, 10.0f);
    EXPECT_EQ(config.chunkDuration, 10.0f);

    EXPECT_EQ(DiarizerError::processingFailed("").description(), "Processing failed: ");
}

}  // namespace
}  // namespace sonarith
