#pragma once
// The chunked speaker diarizer: cuts a recording into chunks (10 s by
// default), finds up to three local speakers per chunk with the segmentation
// model, embeds each from the frames where it talks alone, matches the
// embeddings against a speaker database that lives as long as the diarizer
// (so a voice keeps its ID across chunks and calls), and turns the frame
// activity into timed segments carrying those IDs. It also embeds a single
// clip, for enrolling known speakers.
//
// No locks: calls on one instance must not overlap (they share the speaker
// database); separate instances are independent. `cleanup()` drops the
// models and keeps the database.

#include "speech/audio/AudioWAV.hpp"
#include "speech/core/AppLogger.hpp"
#include "speech/diarization/common/DiarizationResult.hpp"
#include "speech/diarization/common/Speaker.hpp"
#include "speech/diarization/common/SpeakerManager.hpp"
#include "speech/diarization/offline/DiarizerModels.hpp"
#include "speech/diarization/offline/SegmentationProcessor.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace sonarith {

class EmbeddingExtractor;

class DiarizerManager {
public:
    // Seconds between the starts of two segmentation frames.
    static constexpr double frameStep = 0.016875;
    // Seconds one segmentation frame spans (describes the frames; not used for times).
    static constexpr double frameDuration = 0.0619375;
    static constexpr std::int64_t modelInputSamples = 160000;

    using ProgressHandler = std::function<void(double fraction)>;

    struct DiarizationRequest {
        int sampleRate = 16000;  // the models expect 16000
        double atTime = 0;       // seconds of the first sample, added to every segment
        ProgressHandler progressHandler{};  // on the calling thread, after each chunk and at the end
    };

    // Database thresholds: speaker `clusteringThreshold` x 1.2, embedding x 0.8.
    explicit DiarizerManager(DiarizerConfig config = DiarizerConfig::defaultConfig());
    ~DiarizerManager();

    [[nodiscard]] bool isAvailable() const { return models_.has_value(); }
    // Installs the models (replacing earlier ones) and a new extractor.
    void initialize(DiarizerModels models);
    // Removes the models; the extractor and the speaker database stay.
    void cleanup();

    [[nodiscard]] const DiarizerConfig& config() const { return config_; }
    [[nodiscard]] std::shared_ptr<platform::MLModel> segmentationModel() const;
    [[nodiscard]] const SegmentationProcessor& segmentationProcessor() const { return segmentationProcessor_; }
    [[nodiscard]] const std::shared_ptr<EmbeddingExtractor>& embeddingExtractor() const { return embeddingExtractor_; }
    void setEmbeddingExtractor(std::shared_ptr<EmbeddingExtractor> extractor) {
        embeddingExtractor_ = std::move(extractor);
    }
    [[nodiscard]] SpeakerManager& speakerManager() { return speakerManager_; }
    [[nodiscard]] const SpeakerManager& speakerManager() const { return speakerManager_; }
    void setSpeakerManager(SpeakerManager manager) { speakerManager_ = std::move(manager); }

    [[nodiscard]] AudioValidationResult validateAudio(std::span<const float> samples) const;
    [[nodiscard]] bool validateEmbedding(std::span<const float> embedding) const;
    // Seeds the database: mode `skip`, permanent speakers preserved.
    void initializeKnownSpeakers(const std::vector<Speaker>& speakers);

    // The 256-value embedding (not normalised) of one clip: a clip shorter
    // than 10 s is repeated to fill the window, a longer one contributes its
    // first 10 s.
    [[nodiscard]] std::vector<float> extractSpeakerEmbedding(std::span<const float> samples);

    // Diarizes `samples` chunk by chunk. Segments come chunk by chunk, sorted
    // by start within a chunk. A chunk overlap that leaves no step, a chunk
    // duration that rounds to nothing and a sample rate of 0 or less are
    // refused with DiarizerError.processingFailed before any chunk; an
    // overlap larger than the duration processes no chunk.
    [[nodiscard]] DiarizationResult performCompleteDiarization(std::span<const float> samples,
                                                               const DiarizationRequest& request);
    [[nodiscard]] DiarizationResult performCompleteDiarization(std::span<const float> samples) {
        return performCompleteDiarization(samples, DiarizationRequest{});
    }

private:
    struct ChunkResult {
        std::vector<TimedSpeakerSegment> segments;
        double segmentationSeconds = 0;
        double embeddingSeconds = 0;
        double clusteringSeconds = 0;
    };
    ChunkResult processChunkWithSpeakerTracking(std::span<const float> chunk, double chunkOffset,
                                                std::int64_t chunkSize, std::vector<float>& buffer);

    AppLogger logger_{"Diarizer"};
    DiarizerConfig config_;
    std::optional<DiarizerModels> models_;
    SegmentationProcessor segmentationProcessor_;
    std::shared_ptr<EmbeddingExtractor> embeddingExtractor_;
    AudioValidation audioValidation_;
    SpeakerManager speakerManager_;
};

}  // namespace sonarith
