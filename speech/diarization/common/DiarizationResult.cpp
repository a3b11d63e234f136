#include "speech/diarization/common/DiarizationResult.hpp"

#include "base/JSONEncoder.hpp"
#include "base/JSONFieldReader.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <utility>

namespace sonarith {

namespace {

using Reader = tolvane::detail::JSONFieldReader<DiarizationRecordDecodingError>;

const nlohmann::json& requiredArray(const Reader& reader, const char* key) {
    const nlohmann::json& value = reader.required(key);
    if (!value.is_array()) throw DiarizationRecordDecodingError(std::string("\"") + key + "\" is not an array");
    for (const auto& element : value) {
        if (!element.is_number()) {
            throw DiarizationRecordDecodingError(std::string("\"") + key + "\" holds a value that is not a number");
        }
    }
    return value;
}

}  // namespace

TimedSpeakerSegment::TimedSpeakerSegment(std::string speakerId, std::vector<float> embedding, float startTimeSeconds,
                                         float endTimeSeconds, float qualityScore)
    : speakerId(std::move(speakerId)),
      embedding(std::move(embedding)),
      startTimeSeconds(startTimeSeconds),
      endTimeSeconds(endTimeSeconds),
      qualityScore(qualityScore) {}

PipelineTimings::PipelineTimings(double modelCompilationSeconds, double audioLoadingSeconds,
                                 double segmentationSeconds, double embeddingExtractionSeconds,
                                 double speakerClusteringSeconds, double postProcessingSeconds)
    : modelCompilationSeconds(modelCompilationSeconds),
      audioLoadingSeconds(audioLoadingSeconds),
      segmentationSeconds(segmentationSeconds),
      embeddingExtractionSeconds(embeddingExtractionSeconds),
      speakerClusteringSeconds(speakerClusteringSeconds),
      postProcessingSeconds(postProcessingSeconds),
      totalInferenceSeconds(segmentationSeconds + embeddingExtractionSeconds + speakerClusteringSeconds),
      totalProcessingSeconds(modelCompilationSeconds + audioLoadingSeconds + segmentationSeconds +
                             embeddingExtractionSeconds + speakerClusteringSeconds + postProcessingSeconds) {}

namespace {

std::array<std::pair<const char*, double>, 6> stages(const PipelineTimings& t) {
    return {{
        {"Model Compilation", t.modelCompilationSeconds},
        {"Audio Loading", t.audioLoadingSeconds},
        {"Segmentation", t.segmentationSeconds},
        {"Embedding Extraction", t.embeddingExtractionSeconds},
        {"Speaker Clustering", t.speakerClusteringSeconds},
        {"Post Processing", t.postProcessingSeconds},
    }};
}

}  // namespace

std::map<std::string, double> PipelineTimings::stagePercentages() const {
    std::map<std::string, double> percentages;
    if (!(totalProcessingSeconds > 0)) return percentages;
    for (const auto& [name, seconds] : stages(*this)) percentages[name] = seconds / totalProcessingSeconds * 100;
    return percentages;
}

std::string PipelineTimings::bottleneckStage() const {
    const auto all = stages(*this);
    auto best = all[0];
    for (const auto& stage : all) {
        if (stage.second > best.second) best = stage;
    }
    return best.first;
}

nlohmann::json PipelineTimings::jsonValue() const {
    return nlohmann::json{
        {"modelCompilationSeconds", modelCompilationSeconds},
        {"audioLoadingSeconds", audioLoadingSeconds},
        {"segmentationSeconds", segmentationSeconds},
        {"embeddingExtractionSeconds", embeddingExtractionSeconds},
        {"speakerClusteringSeconds", speakerClusteringSeconds},
        {"postProcessingSeconds", postProcessingSeconds},
        {"totalInferenceSeconds", totalInferenceSeconds},
        {"totalProcessingSeconds", totalProcessingSeconds},
    };
}

PipelineTimings PipelineTimings::fromJSON(const nlohmann::json& value) {
    const Reader reader(value, "PipelineTimings");
    PipelineTimings timings;
    timings.modelCompilationSeconds = reader.number("modelCompilationSeconds");
    timings.audioLoadingSeconds = reader.number("audioLoadingSeconds");
    timings.segmentationSeconds = reader.number("segmentationSeconds");
    timings.embeddingExtractionSeconds = reader.number("embeddingExtractionSeconds");
    timings.speakerClusteringSeconds = reader.number("speakerClusteringSeconds");
    timings.postProcessingSeconds = reader.number("postProcessingSeconds");
    timings.totalInferenceSeconds = reader.number("totalInferenceSeconds");
    timings.totalProcessingSeconds = reader.number("totalProcessingSeconds");
    return timings;
}

nlohmann::json ChunkEmbedding::jsonValue() const {
    nlohmann::json embedding = nlohmann::json::array();
    for (const float component : embedding256) embedding.push_back(tolvane::jsonNumber(component));
    return nlohmann::json{
        {"speakerId", speakerId},
        {"chunkIndex", chunkIndex},
        {"speakerIndex", speakerIndex},
        {"startTimeSeconds", startTimeSeconds},
        {"endTimeSeconds", endTimeSeconds},
        {"embedding256", std::move(embedding)},
        {"rho128", rho128},
    };
}

ChunkEmbedding ChunkEmbedding::fromJSON(const nlohmann::json& value) {
    const Reader reader(value, "ChunkEmbedding");
    ChunkEmbedding chunk;
    chunk.speakerId = reader.text("speakerId");
    chunk.chunkIndex = reader.integer("chunkIndex");
    chunk.speakerIndex = reader.integer("speakerIndex");
    chunk.startTimeSeconds = reader.number("startTimeSeconds");
    chunk.endTimeSeconds = reader.number("endTimeSeconds");
    for (const auto& element : requiredArray(reader, "embedding256")) {
        chunk.embedding256.push_back(element.get<float>());
    }
    for (const auto& element : requiredArray(reader, "rho128")) chunk.rho128.push_back(element.get<double>());
    return chunk;
}

}  // namespace sonarith
