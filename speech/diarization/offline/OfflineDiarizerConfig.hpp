#pragma once
// The settings of the whole-file diarization pipeline: one nested record per
// stage, presets, flat read-write aliases of the most used fields, and the
// validation the pipeline runs before it starts. A plain value.

#include <cstdint>
#include <optional>
#include <string>

namespace sonarith {

struct OfflineDiarizerConfig {
    struct Segmentation {
        double windowDurationSeconds = 10.0;
        int sampleRate = 16000;
        double minDurationOn = 0.0;
        double minDurationOff = 0.0;
        double stepRatio = 0.2;
        float speechOnsetThreshold = 0.5f;
        float speechOffsetThreshold = 0.5f;

        [[nodiscard]] static Segmentation community() { return {}; }
        bool operator==(const Segmentation&) const = default;
    };

    // `none` computes every embedding; `maskSimilarity` reuses a slot's cached
    // embedding when its new mask is at least `threshold` cosine-similar.
    struct EmbeddingSkipStrategy {
        enum class Kind { maskSimilarity, none };
        Kind kind = Kind::none;
        float threshold = 0.0f;  // only for maskSimilarity

        [[nodiscard]] static EmbeddingSkipStrategy maskSimilarity(float threshold) {
            return {Kind::maskSimilarity, threshold};
        }
        [[nodiscard]] static EmbeddingSkipStrategy none() { return {}; }
        bool operator==(const EmbeddingSkipStrategy&) const = default;
    };

    struct Embedding {
        int batchSize = 32;
        bool excludeOverlap = true;
        double minSegmentDurationSeconds = 1.0;
        EmbeddingSkipStrategy skipStrategy = EmbeddingSkipStrategy::none();

        [[nodiscard]] static Embedding community() { return {}; }
        bool operator==(const Embedding&) const = default;
    };

    struct Clustering {
        double threshold = 0.6;
        double warmStartFa = 0.07;
        double warmStartFb = 0.8;
        std::optional<int> minSpeakers;
        std::optional<int> maxSpeakers;
        std::optional<int> numSpeakers;
        bool constrainedAssignment = true;

        [[nodiscard]] static Clustering community() { return {}; }
        bool operator==(const Clustering&) const = default;
    };

    struct VBx {
        int maxIterations = 20;
        double convergenceTolerance = 0.0001;

        [[nodiscard]] static VBx community() { return {}; }
        bool operator==(const VBx&) const = default;
    };

    struct PostProcessing {
        double minGapDurationSeconds = 0.1;
        bool exclusiveSegments = true;

        [[nodiscard]] static PostProcessing community() { return {}; }
        bool operator==(const PostProcessing&) const = default;
    };

    struct ZeroVoteReembed {
        bool enabled = false;
        double minDurationSeconds = 0.4;

        [[nodiscard]] static ZeroVoteReembed disabled() { return {}; }
        bool operator==(const ZeroVoteReembed&) const = default;
    };

    struct Export {
        std::optional<std::string> embeddingsPath;

        [[nodiscard]] static Export none() { return {}; }
        bool operator==(const Export&) const = default;
    };

    // The fields of the flat initialiser, defaulting to the presets.
    struct FlatSettings {
        double clusteringThreshold = 0.6;
        double Fa = 0.07;
        double Fb = 0.8;
        double windowDuration = 10.0;
        int sampleRate = 16000;
        double segmentationStepRatio = 0.2;
        int embeddingBatchSize = 32;
        bool embeddingExcludeOverlap = true;
        EmbeddingSkipStrategy embeddingSkipStrategy = EmbeddingSkipStrategy::none();
        double minSegmentDuration = 1.0;
        double minGapDuration = 0.1;
        bool exclusiveSegments = true;
        float speechOnsetThreshold = 0.5f;
        float speechOffsetThreshold = 0.5f;
        double segmentationMinDurationOn = 0.0;
        double segmentationMinDurationOff = 0.0;
        int maxVBxIterations = 20;
        double convergenceTolerance = 0.0001;
        std::optional<std::string> embeddingExportPath;
    };

    Segmentation segmentation = Segmentation::community();
    Embedding embedding = Embedding::community();
    Clustering clustering = Clustering::community();
    VBx vbx = VBx::community();
    PostProcessing postProcessing = PostProcessing::community();
    ZeroVoteReembed zeroVoteReembed = ZeroVoteReembed::disabled();
    Export exportSettings = Export::none();  // `export` is a reserved word
    bool exposeChunkEmbeddings = false;

    [[nodiscard]] static OfflineDiarizerConfig defaultConfig() { return {}; }
    // Each setting into its nested field; speaker counts absent, constrained
    // assignment on, zero-vote re-embedding disabled, chunk embeddings not exposed.
    [[nodiscard]] static OfflineDiarizerConfig flat(const FlatSettings& settings);

    // Window length in samples, truncated toward zero. Valid only for a
    // validated configuration (whose products are range-checked).
    [[nodiscard]] std::int64_t samplesPerWindow() const;
    // The larger of 1 and stepRatio x samplesPerWindow, truncated toward zero.
    [[nodiscard]] std::int64_t samplesPerStep() const;

    // A copy with the given bounds and no exact count.
    [[nodiscard]] OfflineDiarizerConfig withSpeakers(std::optional<int> min, std::optional<int> max) const;
    // A copy with the exact count and no bounds.
    [[nodiscard]] OfflineDiarizerConfig withSpeakers(int exactly) const;

    // Throws OfflineDiarizationError for the first violated rule.
    void validate() const;

    // Flat aliases of nested fields, read and write.
    double& clusteringThreshold() { return clustering.threshold; }
    double clusteringThreshold() const { return clustering.threshold; }
    double& Fa() { return clustering.warmStartFa; }
    double Fa() const { return clustering.warmStartFa; }
    double& Fb() { return clustering.warmStartFb; }
    double Fb() const { return clustering.warmStartFb; }
    double& windowDuration() { return segmentation.windowDurationSeconds; }
    double windowDuration() const { return segmentation.windowDurationSeconds; }
    int& sampleRate() { return segmentation.sampleRate; }
    int sampleRate() const { return segmentation.sampleRate; }
    double& segmentationStepRatio() { return segmentation.stepRatio; }
    double segmentationStepRatio() const { return segmentation.stepRatio; }
    double& segmentationMinDurationOn() { return segmentation.minDurationOn; }
    double segmentationMinDurationOn() const { return segmentation.minDurationOn; }
    double& segmentationMinDurationOff() { return segmentation.minDurationOff; }
    double segmentationMinDurationOff() const { return segmentation.minDurationOff; }
    float& speechOnsetThreshold() { return segmentation.speechOnsetThreshold; }
    float speechOnsetThreshold() const { return segmentation.speechOnsetThreshold; }
    float& speechOffsetThreshold() { return segmentation.speechOffsetThreshold; }
    float speechOffsetThreshold() const { return segmentation.speechOffsetThreshold; }
    int& embeddingBatchSize() { return embedding.batchSize; }
    int embeddingBatchSize() const { return embedding.batchSize; }
    bool& embeddingExcludeOverlap() { return embedding.excludeOverlap; }
    bool embeddingExcludeOverlap() const { return embedding.excludeOverlap; }
    EmbeddingSkipStrategy& embeddingSkipStrategy() { return embedding.skipStrategy; }
    const EmbeddingSkipStrategy& embeddingSkipStrategy() const { return embedding.skipStrategy; }
    double& minSegmentDuration() { return embedding.minSegmentDurationSeconds; }
    double minSegmentDuration() const { return embedding.minSegmentDurationSeconds; }
    int& maxVBxIterations() { return vbx.maxIterations; }
    int maxVBxIterations() const { return vbx.maxIterations; }
    double& convergenceTolerance() { return vbx.convergenceTolerance; }
    double convergenceTolerance() const { return vbx.convergenceTolerance; }
    double& minGapDuration() { return postProcessing.minGapDurationSeconds; }
    double minGapDuration() const { return postProcessing.minGapDurationSeconds; }
    bool& exclusiveSegments() { return postProcessing.exclusiveSegments; }
    bool exclusiveSegments() const { return postProcessing.exclusiveSegments; }
    std::optional<std::string>& embeddingExportPath() { return exportSettings.embeddingsPath; }
    const std::optional<std::string>& embeddingExportPath() const { return exportSettings.embeddingsPath; }

    bool operator==(const OfflineDiarizerConfig&) const = default;
};

}  // namespace sonarith
