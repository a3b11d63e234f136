#pragma once
// The records every diarizer hands back: speaker turns, the result of a run,
// its stage timings and the per-chunk embeddings, plus the settings of the
// streaming pipeline and the model file locations. Plain values that may be
// passed between threads.
//
// The JSON forms of `PipelineTimings` and `ChunkEmbedding` are JSON values to
// be written with the one `JSONEncoder`; reading requires every key of the
// record, ignores other keys and throws `DiarizationRecordDecodingError`.

#include "base/Error.hpp"
#include "base/UUID.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sonarith {

// One diarized speaker turn. Every record gets a fresh `id`, so two turns with
// equal fields are still different records: no equality is defined.
struct TimedSpeakerSegment {
    TimedSpeakerSegment(std::string speakerId, std::vector<float> embedding, float startTimeSeconds,
                        float endTimeSeconds, float qualityScore);

    tolvane::UUID id;
    std::string speakerId;
    std::vector<float> embedding;
    float startTimeSeconds;
    float endTimeSeconds;
    float qualityScore;

    // Not clamped: a reversed range gives a negative duration.
    [[nodiscard]] float durationSeconds() const { return endTimeSeconds - startTimeSeconds; }
};

class DiarizationRecordDecodingError final : public tolvane::Error {
public:
    explicit DiarizationRecordDecodingError(std::string detail) : detail_(std::move(detail)) {}
    [[nodiscard]] std::string description() const override { return "Invalid diarization record: " + detail_; }
    [[nodiscard]] std::string typeName() const override { return "DecodingError"; }
    [[nodiscard]] std::string caseName() const override { return "dataCorrupted"; }

private:
    std::string detail_;
};

// Seconds spent in each stage of one run. The two totals are computed from
// the six stages, except when the record is read from JSON, which keeps the
// stored totals.
struct PipelineTimings {
    PipelineTimings(double modelCompilationSeconds, double audioLoadingSeconds, double segmentationSeconds,
                    double embeddingExtractionSeconds, double speakerClusteringSeconds, double postProcessingSeconds);

    double modelCompilationSeconds;
    double audioLoadingSeconds;
    double segmentationSeconds;
    double embeddingExtractionSeconds;
    double speakerClusteringSeconds;
    double postProcessingSeconds;
    double totalInferenceSeconds;   // segmentation + embedding extraction + clustering
    double totalProcessingSeconds;  // all six stages

    // Stage name -> percent of `totalProcessingSeconds`; empty when the total is not above 0.
    [[nodiscard]] std::map<std::string, double> stagePercentages() const;
    // The stage with the largest time; ties go to the stage listed first.
    [[nodiscard]] std::string bottleneckStage() const;

    [[nodiscard]] nlohmann::json jsonValue() const;
    [[nodiscard]] static PipelineTimings fromJSON(const nlohmann::json& value);

    bool operator==(const PipelineTimings&) const = default;

private:
    PipelineTimings() = default;
};

// One speaker embedding of one analysis chunk.
struct ChunkEmbedding {
    std::string speakerId;
    std::int64_t chunkIndex = 0;
    std::int64_t speakerIndex = 0;
    double startTimeSeconds = 0;
    double endTimeSeconds = 0;
    std::vector<float> embedding256;
    std::vector<double> rho128;

    [[nodiscard]] nlohmann::json jsonValue() const;
    [[nodiscard]] static ChunkEmbedding fromJSON(const nlohmann::json& value);

    bool operator==(const ChunkEmbedding&) const = default;
};

struct DiarizationResult {
    std::vector<TimedSpeakerSegment> segments;
    std::optional<std::map<std::string, std::vector<float>>> speakerDatabase;
    std::optional<std::vector<ChunkEmbedding>> chunkEmbeddings;
    std::optional<PipelineTimings> timings;
};

// Settings of the streaming diarization pipeline; `DiarizerConfig{}` is the default.
struct DiarizerConfig {
    float clusteringThreshold = 0.7f;
    float minSpeechDuration = 1.0f;           // seconds
    float minEmbeddingUpdateDuration = 2.0f;  // seconds
    float minSilenceGap = 0.5f;               // seconds
    std::int64_t numClusters = -1;            // -1: the number of speakers is not fixed
    float minActiveFramesCount = 10.0f;
    bool debugMode = false;
    float chunkDuration = 10.0f;  // seconds
    float chunkOverlap = 0.0f;    // seconds

    static DiarizerConfig defaultConfig() { return {}; }
    bool operator==(const DiarizerConfig&) const = default;
};

struct ModelPaths {
    std::filesystem::path segmentationPath;
    std::filesystem::path embeddingPath;
    bool operator==(const ModelPaths&) const = default;
};

}  // namespace sonarith
