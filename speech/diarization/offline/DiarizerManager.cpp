#include "speech/diarization/offline/DiarizerManager.hpp"

#include "base/Elapsed.hpp"

#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLModelDescription.hpp"
#include "speech/diarization/offline/EmbeddingExtractor.hpp"
#include "speech/ml/DiarizerError.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

namespace sonarith {

namespace {

using Clock = std::chrono::steady_clock;

constexpr float overlapSpeakers = 2.0f;    // this many active speakers make an overlap frame
constexpr float dominantActivity = 0.3f;   // activity thresholds of the segment builder
constexpr float secondaryActivity = 0.15f;
constexpr float clipActivityThreshold = 10.0f;  // frames, when embedding a single clip
// Chunk sizes beyond this many samples cannot be indexed exactly.
constexpr double largestChunkSamples = 9007199254740992.0;  // 2^53

using tolvane::secondsSince;

// seconds rounded to whole seconds (halves away from zero), times the rate.
std::int64_t samplesOf(float seconds, int sampleRate, const char* setting) {
    const double samples = static_cast<double>(sampleRate) * std::round(static_cast<double>(seconds));
    if (!(std::fabs(samples) <= largestChunkSamples)) {
        throw DiarizerError::processingFailed(std::string(setting) + " is out of range");
    }
    return static_cast<std::int64_t>(samples);
}

float euclideanNorm(const std::vector<float>& v) {
    float squares = 0;
    for (float x : v) squares += x * x;
    return std::sqrt(squares);
}

}  // namespace

DiarizerManager::DiarizerManager(DiarizerConfig config)
    : config_(config),
      speakerManager_({.speakerThreshold = config.clusteringThreshold * 1.2f,
                       .embeddingThreshold = config.clusteringThreshold * 0.8f,
                       .minSpeechDuration = config.minSpeechDuration,
                       .minEmbeddingUpdateDuration = config.minEmbeddingUpdateDuration}) {}

DiarizerManager::~DiarizerManager() = default;

void DiarizerManager::initialize(DiarizerModels models) {
    logger_.info("Initializing diarization system");
    embeddingExtractor_ = std::make_shared<EmbeddingExtractor>(models.embeddingModel);
    logger_.info("EmbeddingExtractor initialized with embedding model");
    models_ = std::move(models);
}

void DiarizerManager::cleanup() {
    models_.reset();
    logger_.info("Diarization resources cleaned up");
}

std::shared_ptr<platform::MLModel> DiarizerManager::segmentationModel() const {
    return models_ ? models_->segmentationModel : nullptr;
}

AudioValidationResult DiarizerManager::validateAudio(std::span<const float> samples) const {
    return audioValidation_.validateAudio(samples);
}

bool DiarizerManager::validateEmbedding(std::span<const float> embedding) const {
    return audioValidation_.validateEmbedding(embedding);
}

void DiarizerManager::initializeKnownSpeakers(const std::vector<Speaker>& speakers) {
    speakerManager_.initializeKnownSpeakers(speakers, SpeakerInitializationMode::skip, true);
}

std::vector<float> DiarizerManager::extractSpeakerEmbedding(std::span<const float> samples) {
    if (!embeddingExtractor_ || !models_) throw DiarizerError(DiarizerError::Case::notInitialized);
    const auto& outputs = models_->segmentationModel->modelDescription().outputDescriptionsByName;
    const auto segments = outputs.find("segments");
    if (segments == outputs.end() || !segments->second.multiArrayConstraint ||
        segments->second.multiArrayConstraint->shape.size() < 2 || segments->second.multiArrayConstraint->shape[1] < 0) {
        throw DiarizerError::processingFailed("Cannot determine segmentation frame count from model output shape");
    }
    const std::int64_t frames = segments->second.multiArrayConstraint->shape[1];
    const std::vector<std::vector<float>> masks{std::vector<float>(static_cast<std::size_t>(frames), 1.0f)};
    auto embeddings = embeddingExtractor_->getEmbeddings(samples, masks, clipActivityThreshold);
    if (embeddings.empty()) throw DiarizerError(DiarizerError::Case::embeddingExtractionFailed);
    return std::move(embeddings.front());
}

DiarizationResult DiarizerManager::performCompleteDiarization(std::span<const float> samples,
                                                              const DiarizationRequest& request) {
    if (!models_) throw DiarizerError(DiarizerError::Case::notInitialized);
    if (request.sampleRate <= 0) throw DiarizerError::processingFailed("sampleRate must be positive");
    const std::int64_t chunkSize = samplesOf(config_.chunkDuration, request.sampleRate, "chunkDuration");
    const std::int64_t overlap = samplesOf(config_.chunkOverlap, request.sampleRate, "chunkOverlap");
    const std::int64_t step = chunkSize - overlap;
    // A step of 0 never advances; chunks of no samples cannot be segmented.
    if (step == 0 || (step > 0 && chunkSize <= 0)) {
        throw DiarizerError::processingFailed("chunkOverlap must be smaller than chunkDuration");
    }

    std::vector<float> buffer(static_cast<std::size_t>(std::max<std::int64_t>(chunkSize, 1)), 0.0f);
    std::vector<TimedSpeakerSegment> segments;
    double segmentationSeconds = 0;
    double embeddingSeconds = 0;
    double clusteringSeconds = 0;
    const auto total = static_cast<std::int64_t>(samples.size());
    for (std::int64_t start = 0; step > 0 && start < total; start += step) {
        const std::int64_t end = std::min(start + chunkSize, total);
        const auto chunk = samples.subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
        const double offset = request.atTime + static_cast<double>(start) / request.sampleRate;
        auto result = processChunkWithSpeakerTracking(chunk, offset, chunkSize, buffer);
        segments.insert(segments.end(), std::make_move_iterator(result.segments.begin()),
                        std::make_move_iterator(result.segments.end()));
        segmentationSeconds += result.segmentationSeconds;
        embeddingSeconds += result.embeddingSeconds;
        clusteringSeconds += result.clusteringSeconds;
        if (request.progressHandler) {
            request.progressHandler(static_cast<double>(std::min(start + step, total)) / static_cast<double>(total));
        }
    }
    if (request.progressHandler) request.progressHandler(1.0);

    const auto postStart = Clock::now();
    DiarizationResult result;
    result.segments = std::move(segments);
    const double postProcessingSeconds = secondsSince(postStart);
    if (config_.debugMode) {
        std::map<std::string, std::vector<float>> database;
        for (const auto& speaker : speakerManager_.getSpeakerList()) database[speaker.id] = speaker.currentEmbedding;
        result.speakerDatabase = std::move(database);
        result.timings = PipelineTimings(models_->compilationDuration, 0, segmentationSeconds, embeddingSeconds,
                                         clusteringSeconds, postProcessingSeconds);
    }
    return result;
}

DiarizerManager::ChunkResult DiarizerManager::processChunkWithSpeakerTracking(std::span<const float> chunk,
                                                                              double chunkOffset,
                                                                              std::int64_t chunkSize,
                                                                              std::vector<float>& buffer) {
    ChunkResult result;
    const auto start = Clock::now();
    const auto size = static_cast<std::size_t>(chunkSize);
    if (buffer.size() != size) buffer.assign(size, 0.0f);
    std::fill(buffer.begin(), buffer.end(), 0.0f);
    std::copy_n(chunk.begin(), std::min(size, chunk.size()), buffer.begin());
    const std::span<const float> audio(buffer.data(), size);

    const auto segmentation = segmentationProcessor_.getSegments(audio, *models_->segmentationModel, modelInputSamples);
    const std::vector<std::vector<float>>& activity = segmentation.segments.front();
    result.segmentationSeconds = secondsSince(start);
    const std::size_t frames = activity.size();
    constexpr std::size_t speakers = SegmentationProcessor::speakerCount;

    // Embeddings from the frames where each local speaker talks alone.
    const auto embeddingStart = Clock::now();
    if (!embeddingExtractor_) throw DiarizerError(DiarizerError::Case::notInitialized);
    std::vector<std::vector<float>> masks(speakers, std::vector<float>(frames, 0.0f));
    for (std::size_t f = 0; f < frames; ++f) {
        float active = 0;
        for (float value : activity[f]) active += value;
        if (active >= overlapSpeakers) continue;
        for (std::size_t s = 0; s < speakers; ++s) masks[s][f] = activity[f][s];
    }
    const auto embeddings = embeddingExtractor_->getEmbeddings(audio, masks, config_.minActiveFramesCount);
    result.embeddingSeconds = secondsSince(embeddingStart);

    // Global IDs from the speaker database.
    const auto assignmentStart = Clock::now();
    std::vector<float> activities(speakers, 0.0f);
    for (const auto& frame : activity) {
        for (std::size_t s = 0; s < speakers; ++s) activities[s] += frame[s];
    }
    std::vector<std::string> ids(speakers);
    for (std::size_t s = 0; s < speakers && s < embeddings.size(); ++s) {
        if (!(activities[s] > config_.minActiveFramesCount) || !validateEmbedding(embeddings[s])) continue;
        const auto speaker =
            speakerManager_.assignSpeaker(embeddings[s], activities[s] * static_cast<float>(frameStep));
        if (speaker) ids[s] = speaker->id;
    }
    result.clusteringSeconds = secondsSince(assignmentStart);

    // Timed segments: runs of active frames of speakers with an ID.
    const double chunkEnd = chunkOffset + frameStep * static_cast<double>(frames);
    for (std::size_t s = 0; s < speakers; ++s) {
        if (!(activities[s] >= config_.minActiveFramesCount)) continue;
        if (ids[s].empty() || s >= embeddings.size()) continue;
        const auto isActive = [&](std::size_t f) {
            bool otherDominant = false;
            for (std::size_t other = 0; other < speakers; ++other) {
                if (other != s && activity[f][other] > dominantActivity) otherDominant = true;
            }
            return activity[f][s] > (otherDominant ? secondaryActivity : dominantActivity);
        };
        const float quality = std::min(euclideanNorm(embeddings[s]) / 10.0f, 1.0f);
        const auto emit = [&](std::size_t first, std::size_t endFrame, double startTime, double endTime) {
            if (!(static_cast<float>(endTime - startTime) >= config_.minSpeechDuration)) return;
            const float runFrames = static_cast<float>(endFrame - first);
            result.segments.emplace_back(ids[s], embeddings[s], static_cast<float>(startTime),
                                         static_cast<float>(endTime), activities[s] / runFrames * quality);
        };
        std::optional<std::size_t> runStart;
        for (std::size_t f = 0; f < frames; ++f) {
            if (isActive(f)) {
                if (!runStart) runStart = f;
            } else if (runStart) {
                emit(*runStart, f, chunkOffset + frameStep * static_cast<double>(*runStart),
                     chunkOffset + frameStep * static_cast<double>(f));
                runStart.reset();
            }
        }
        if (runStart) emit(*runStart, frames, chunkOffset + frameStep * static_cast<double>(*runStart), chunkEnd);
    }
    std::stable_sort(result.segments.begin(), result.segments.end(),
                     [](const TimedSpeakerSegment& a, const TimedSpeakerSegment& b) {
                         return a.startTimeSeconds < b.startTimeSeconds;
                     });
    return result;
}

}  // namespace sonarith
