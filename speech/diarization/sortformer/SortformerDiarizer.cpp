#include "speech/diarization/sortformer/SortformerDiarizer.hpp"

#include "base/Error.hpp"
#include "speech/audio/AudioConverter.hpp"
#include "speech/core/AppLogger.hpp"
#include "speech/diarization/common/OfflineProfiling.hpp"
#include "speech/diarization/sortformer/SortformerError.hpp"
#include "speech/diarization/sortformer/SortformerFeatureLoader.hpp"

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <utility>

namespace sonarith {

namespace {

const AppLogger& sortformerPipelineLogger() {
    static const AppLogger instance("SortformerDiarizerPipeline");
    return instance;
}

DiarizerTimelineConfig withSlots(DiarizerTimelineConfig timelineConfig, const SortformerConfig& config) {
    timelineConfig.numSpeakers = config.numSpeakers;
    return timelineConfig;
}

// The enrolled speaker as the messages name it.
std::string describe(const std::optional<std::string>& name) {
    return name ? "named '" + *name + "'" : "(no name)";
}

std::string sizesText(int chunkLen, int leftContext, int rightContext, int fifoLen, int spkcacheLen) {
    return "(chunkLen=" + std::to_string(chunkLen) + ", leftCtx=" + std::to_string(leftContext) +
           ", rightCtx=" + std::to_string(rightContext) + ", fifoLen=" + std::to_string(fifoLen) +
           ", spkcacheLen=" + std::to_string(spkcacheLen) + ")";
}

// The embeddings of the chunk's valid frames.
std::span<const float> validEmbeddings(const SortformerModels::MainModelOutput& output,
                                       const SortformerConfig& config) {
    const std::size_t valid =
        std::size_t(std::max(config.preEncoderDims, 0)) * std::size_t(std::max(output.chunkLength, 0));
    return std::span<const float>(output.chunkEmbeddings).first(std::min(valid, output.chunkEmbeddings.size()));
}

// A context of mel frames in output frames, rounded half up.
int outputFrames(int melFrames, int subsamplingFactor) {
    const int factor = std::max(subsamplingFactor, 1);
    return std::max((melFrames + factor / 2) / factor, 0);
}

void appendPredictions(std::vector<float>& to, const std::vector<float>& from) {
    to.insert(to.end(), from.begin(), from.end());
}

}  // namespace

SortformerDiarizer::SortformerDiarizer(SortformerConfig config, const DiarizerTimelineConfig& timelineConfig)
    : config_(std::move(config)),
      stateUpdater_(config_),
      timeline_(std::make_shared<DiarizerTimeline>(withSlots(timelineConfig, config_))),
      state_(config_),
      melStream_(config_) {
    resetMelStreamLocked();  // nobody else holds the object yet
}

// MARK: - Bundle

void SortformerDiarizer::initialize(const std::filesystem::path& mainModelPath,
                                    std::optional<platform::MLComputeUnits> computeUnits) {
    sortformerPipelineLogger().info("Initializing Sortformer diarizer (combined pipeline mode)");
    SortformerModels models = SortformerModels::load(config_, mainModelPath, computeUnits);
    validateConfigMatch(models);
    const double seconds = models.compilationDuration();
    install(std::move(models));
    sortformerPipelineLogger().info("Sortformer initialized in " + decimalText(seconds, 2) + "s");
}

void SortformerDiarizer::initialize(SortformerModels models) {
    validateConfigMatch(models);
    install(std::move(models));
    sortformerPipelineLogger().info("Sortformer initialized with pre-loaded models");
}

void SortformerDiarizer::install(SortformerModels models) {
    std::lock_guard lock(mutex_);
    models_ = std::move(models);
    state_ = SortformerStreamingState(config_);
    resetBuffersLocked(false);
}

void SortformerDiarizer::validateConfigMatch(const SortformerModels& models) const {
    const auto embedded = models.embeddedConfig();
    if (!embedded) return;
    const SortformerModels::EmbeddedConfig ours{config_.chunkLen, config_.chunkLeftContext, config_.chunkRightContext,
                                                config_.fifoLen, config_.spkcacheLen};
    if (*embedded == ours) return;
    // Not an error: the bundle still runs, only worse.
    sortformerPipelineLogger().error(
        "Sortformer config mismatch \u2014 diarizer config does not match the loaded model. This produces "
        "incorrect and much slower diarization (issue #726). diarizer" +
        sizesText(ours.chunkLen, ours.chunkLeftContext, ours.chunkRightContext, ours.fifoLen,
                  ours.spkcacheLen) +
        " vs model" +
        sizesText(embedded->chunkLen, embedded->chunkLeftContext, embedded->chunkRightContext,
                  embedded->fifoLen, embedded->spkcacheLen) +
        ". Construct SortformerDiarizer with the SortformerConfig matching the model variant.");
}

void SortformerDiarizer::requireModelsLocked() const {
    if (!models_) throw SortformerError::notInitialized();
}

// MARK: - Properties

SortformerStreamingState SortformerDiarizer::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

bool SortformerDiarizer::isAvailable() const {
    std::lock_guard lock(mutex_);
    return models_.has_value();
}

std::int64_t SortformerDiarizer::numFramesProcessed() const {
    std::lock_guard lock(mutex_);
    return numFramesProcessed_;
}

// MARK: - Buffers

std::vector<float> SortformerDiarizer::normalizeSamples(std::span<const float> samples,
                                                        std::optional<double> sourceSampleRate) const {
    if (!sourceSampleRate || *sourceSampleRate == double(config_.sampleRate)) return {samples.begin(), samples.end()};
    return AudioConverter(double(config_.sampleRate), false).resample(samples, *sourceSampleRate);
}

void SortformerDiarizer::resetMelStreamLocked() {
    melStream_.reset();
    warnedDroppedAudio_ = false;
}

void SortformerDiarizer::resetBuffersLocked(bool keepingSpeakers) {
    resetMelStreamLocked();
    diarizerChunkIndex_ = 0;
    numFramesProcessed_ = 0;
    finalized_ = false;
    timeline_->withLock([&](DiarizerTimeline::LockedTimeline& locked) { locked._resetUnlocked(keepingSpeakers); });
    melStream_.reserveChunkRoom();
}

bool SortformerDiarizer::addSamplesLocked(std::span<const float> samples, bool emitReadyFrames) {
    if (melStream_.append(samples, emitReadyFrames)) return true;
    if (!samples.empty() && !warnedDroppedAudio_) {
        warnedDroppedAudio_ = true;
        sortformerPipelineLogger().warning(
            "Audio added after finalizeSession is ignored; call reset() to start a new session");
    }
    return false;
}

void SortformerDiarizer::addAudio(std::span<const float> samples, std::optional<double> sourceSampleRate) {
    const std::vector<float> normalized = normalizeSamples(samples, sourceSampleRate);
    std::lock_guard lock(mutex_);
    (void)addSamplesLocked(normalized);
}

// MARK: - Streaming

SortformerModels::MainModelOutput SortformerDiarizer::runModelLocked(std::span<const float> chunk, int chunkLength) {
    return models_->runMainModel(chunk, chunkLength, state_.spkcache, state_.spkcacheLength, state_.fifo,
                                 state_.fifoLength, config_);
}

std::optional<DiarizerChunkResult> SortformerDiarizer::makeStreamingChunkLocked(std::stop_token stop) {
    requireModelsLocked();
    std::vector<float> finalized;
    std::vector<float> tentative;
    std::int64_t finalizedFrames = 0;
    bool ran = false;
    while (auto chunk = melStream_.nextChunk()) {
        if (stop.stop_requested()) throw tolvane::CancellationError();
        const auto output = runModelLocked(chunk->mel, chunk->melLength);
        // The session's first chunk has no left context; the others have all of it.
        const StreamingUpdateResult update =
            stateUpdater_.streamingUpdate(state_, validEmbeddings(output, config_), output.predictions,
                                          outputFrames(chunk->leftOffset, config_.subsamplingFactor),
                                          std::max(config_.chunkRightContext, 0));
        appendPredictions(finalized, update.confirmed);
        finalizedFrames += update.confirmedFrameCount();
        tentative = update.tentative;
        ++diarizerChunkIndex_;
        ran = true;
    }
    if (!ran) return std::nullopt;
    const auto tentativeFrames = std::int64_t(tentative.size() / std::size_t(config_.numSpeakers));
    return DiarizerChunkResult(numFramesProcessed_, std::move(finalized), finalizedFrames, std::move(tentative),
                               tentativeFrames);
}

std::optional<DiarizerTimelineUpdate> SortformerDiarizer::processLocked() {
    auto result = makeStreamingChunkLocked({});
    if (!result) return std::nullopt;
    numFramesProcessed_ += result->finalizedFrameCount;
    return timeline_->withLock(
        [&](DiarizerTimeline::LockedTimeline& locked) { return locked._addChunkUnlocked(*result); });
}

std::optional<DiarizerTimelineUpdate> SortformerDiarizer::process() {
    std::lock_guard lock(mutex_);
    return processLocked();
}

std::optional<DiarizerTimelineUpdate> SortformerDiarizer::process(std::span<const float> samples,
                                                                  std::optional<double> sourceSampleRate) {
    const std::vector<float> normalized = normalizeSamples(samples, sourceSampleRate);
    std::lock_guard lock(mutex_);
    if (!addSamplesLocked(normalized)) return std::nullopt;
    return processLocked();
}

std::optional<DiarizerTimelineUpdate> SortformerDiarizer::finalizeSession() {
    std::lock_guard lock(mutex_);
    requireModelsLocked();
    if (finalized_) return std::nullopt;
    melStream_.finish();

    // Mel frames past the last complete chunk's right context never reach the model.
    std::vector<float> collected;
    std::optional<std::vector<float>> latestTentative;
    while (auto result = makeStreamingChunkLocked({})) {
        appendPredictions(collected, result->finalizedPredictions);
        numFramesProcessed_ += result->finalizedFrameCount;
        latestTentative = std::move(result->tentativePredictions);
    }
    const auto n = std::size_t(config_.numSpeakers);
    auto update = timeline_->withLock(
        [&](DiarizerTimeline::LockedTimeline& locked) -> std::optional<DiarizerTimelineUpdate> {
            // The last tentative frames become final.
            const std::vector<float> tentative = latestTentative.value_or(locked._tentativePredictions());
            appendPredictions(collected, tentative);
            numFramesProcessed_ += std::int64_t(tentative.size() / n);
            std::optional<DiarizerTimelineUpdate> added;
            if (!collected.empty()) {
                const auto frames = std::int64_t(collected.size() / n);
                added = locked._addChunkUnlocked(
                    DiarizerChunkResult(locked.finalizedCursorFrame(), std::move(collected), frames, {}, 0));
            }
            locked._finalizeUnlocked();
            return added;
        });
    finalized_ = true;
    return update;
}

// MARK: - Whole recordings

std::shared_ptr<DiarizerTimeline> SortformerDiarizer::processComplete(std::span<const float> samples,
                                                                      std::optional<double> sourceSampleRate,
                                                                      std::optional<bool> keepingEnrolledSpeakers,
                                                                      bool finalizeOnCompletion,
                                                                      const ProgressCallback& progressCallback) {
    return processComplete(samples, sourceSampleRate, keepingEnrolledSpeakers, finalizeOnCompletion,
                           progressCallback, {});
}

std::shared_ptr<DiarizerTimeline> SortformerDiarizer::processComplete(std::span<const float> samples,
                                                                      std::optional<double> sourceSampleRate,
                                                                      std::optional<bool> keepingEnrolledSpeakers,
                                                                      bool finalizeOnCompletion,
                                                                      const ProgressCallback& progressCallback,
                                                                      std::stop_token stop) {
    const std::vector<float> normalized = normalizeSamples(samples, sourceSampleRate);
    std::lock_guard lock(mutex_);
    return processCompleteLocked(normalized, keepingEnrolledSpeakers, finalizeOnCompletion, progressCallback,
                                 std::move(stop));
}

std::shared_ptr<DiarizerTimeline> SortformerDiarizer::processComplete(const std::filesystem::path& audioFileURL,
                                                                      std::optional<bool> keepingEnrolledSpeakers,
                                                                      bool finalizeOnCompletion,
                                                                      const ProgressCallback& progressCallback) {
    const std::vector<float> samples =
        AudioConverter(double(config_.sampleRate), false).resampleAudioFile(audioFileURL);
    std::lock_guard lock(mutex_);
    return processCompleteLocked(samples, keepingEnrolledSpeakers, finalizeOnCompletion, progressCallback, {});
}

std::shared_ptr<DiarizerTimeline> SortformerDiarizer::processCompleteLocked(
    std::span<const float> samples, std::optional<bool> keepingEnrolledSpeakers, bool finalizeOnCompletion,
    const ProgressCallback& progressCallback, std::stop_token stop) {
    requireModelsLocked();
    // Nothing streamed since the last reset: what the state holds was enrolled.
    const bool keep = keepingEnrolledSpeakers.value_or(melStream_.samplesReceived() == 0 && diarizerChunkIndex_ == 0);
    if (!keep) state_ = SortformerStreamingState(config_);
    resetBuffersLocked(keep);

    SortformerFeatureLoader loader(config_, samples);
    const auto total = std::int64_t(samples.size());
    const std::int64_t samplesPerChunk = std::int64_t(config_.coreFrames()) * config_.melStride;
    std::vector<float> confirmed;
    std::vector<float> tentative;
    std::int64_t chunks = 0;
    while (auto chunk = loader.next()) {
        if (stop.stop_requested()) throw tolvane::CancellationError();
        const auto output = runModelLocked(chunk->chunkFeatures, chunk->chunkLength);
        const int sub = std::max(config_.subsamplingFactor, 1);
        const StreamingUpdateResult update = stateUpdater_.streamingUpdate(
            state_, validEmbeddings(output, config_), output.predictions, outputFrames(chunk->leftOffset, sub),
            std::max((chunk->rightOffset + sub - 1) / sub, 0));
        appendPredictions(confirmed, update.confirmed);
        tentative = update.tentative;
        ++diarizerChunkIndex_;
        ++chunks;
        if (progressCallback) progressCallback(std::min(total, diarizerChunkIndex_ * samplesPerChunk), total, chunks);
    }
    const std::size_t values = confirmed.size() + tentative.size();
    numFramesProcessed_ = std::int64_t(values / std::size_t(config_.numSpeakers));

    if (config_.debugMode) {
        const std::string line = "[DEBUG] Phase 2 complete: diarizerChunks=" + std::to_string(chunks) +
                                 ", totalProbs=" + std::to_string(values) +
                                 ", totalFrames=" + std::to_string(numFramesProcessed_) + "\n";
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
    }
    (void)timeline_->rebuild(std::move(confirmed), std::move(tentative), keep, finalizeOnCompletion);
    return timeline_;
}

// MARK: - Reset

void SortformerDiarizer::reset() {
    std::lock_guard lock(mutex_);
    state_ = SortformerStreamingState(config_);
    resetBuffersLocked(false);
    sortformerPipelineLogger().debug("Sortformer state reset");
}

void SortformerDiarizer::cleanup() {
    std::lock_guard lock(mutex_);
    models_.reset();
    state_.cleanup();
    resetBuffersLocked(false);
    sortformerPipelineLogger().info("Sortformer resources cleaned up");
}

// MARK: - Enrolment

std::shared_ptr<DiarizerSpeaker> SortformerDiarizer::enrollSpeaker(std::span<const float> audio,
                                                                   std::optional<double> sourceSampleRate,
                                                                   std::optional<std::string> name,
                                                                   bool overwritingAssignedSpeakerName) {
    const std::string who = describe(name);
    if (audio.empty()) {
        sortformerPipelineLogger().warning("Failed to enroll speaker " + who + " because no speech detected");
        return nullptr;
    }
    const std::vector<float> samples = normalizeSamples(audio, sourceSampleRate);
    std::lock_guard lock(mutex_);
    return enrollSpeakerLocked(samples, who, name, overwritingAssignedSpeakerName);
}

std::shared_ptr<DiarizerSpeaker> SortformerDiarizer::enrollSpeakerLocked(std::span<const float> audio,
                                                                         const std::string& who,
                                                                         const std::optional<std::string>& name,
                                                                         bool overwritingAssignedSpeakerName) {
    requireModelsLocked();
    // On every way out the next session starts afresh at frame 0 (also after
    // a finalized one: its audio is taken and its end runs). The streaming
    // state is not restored: it keeps the recording's frames.
    struct SessionRestart {
        SortformerDiarizer& diarizer;
        ~SessionRestart() {
            diarizer.resetMelStreamLocked();
            diarizer.diarizerChunkIndex_ = 0;
            diarizer.numFramesProcessed_ = 0;
            diarizer.finalized_ = false;
        }
    } restart{*this};

    if (timeline_->hasSegments()) {
        sortformerPipelineLogger().warning(
            "Trying to enroll a speaker while timeline has segments; timeline will be reset");
    }
    timeline_->withLock([](DiarizerTimeline::LockedTimeline& locked) { locked._resetUnlocked(true); });
    std::set<std::int64_t> kept;
    for (const auto& [index, speaker] : timeline_->speakers()) kept.insert(index);
    const auto resetToKept = [&] {
        timeline_->resetKeepingSpeakersWhere(
            [&](const DiarizerSpeaker& speaker) { return kept.contains(speaker.index()); });
    };

    // The whole recording becomes mel frames at once.
    resetMelStreamLocked();
    diarizerChunkIndex_ = 0;
    (void)addSamplesLocked(audio, false);
    melStream_.finish();

    std::map<std::int64_t, std::int64_t> speechFrames;  // per slot
    std::optional<DiarizerTimelineUpdate> last;
    while (auto result = makeStreamingChunkLocked({})) {
        numFramesProcessed_ += result->finalizedFrameCount;
        auto update = timeline_->withLock(
            [&](DiarizerTimeline::LockedTimeline& locked) { return locked._addChunkUnlocked(*result); });
        for (const DiarizerSegment& segment : update.finalizedSegments) {
            speechFrames[segment.speakerIndex] += segment.endFrame - segment.startFrame;
        }
        last = std::move(update);
    }
    if (!last) {
        const float seconds = float(config_.subsamplingFactor) * float(config_.melStride) /
                              float(config_.sampleRate) * float(config_.chunkLen + config_.chunkRightContext);
        sortformerPipelineLogger().warning("Failed to enroll speaker " + who + ": not enough audio was provided. " +
                                           "Please provide at least " + decimalText(seconds, 2) +
                                           " seconds of speech.");
        return nullptr;
    }
    for (const DiarizerSegment& segment : last->tentativeSegments) {
        speechFrames[segment.speakerIndex] += segment.endFrame - segment.startFrame;
    }

    std::shared_ptr<DiarizerSpeaker> enrolled;
    // The lowest slot among equal totals.
    const auto best = std::max_element(speechFrames.begin(), speechFrames.end(),
                                       [](const auto& a, const auto& b) { return a.second < b.second; });
    if (best == speechFrames.end() || best->second <= 0) {
        sortformerPipelineLogger().warning("Failed to enroll speaker " + who + " because no speech detected");
    } else {
        const std::int64_t slot = best->first;
        const auto speakers = timeline_->speakers();
        if (const auto found = speakers.find(slot); found != speakers.end()) {
            if (const auto oldName = found->second->name()) {
                if (!overwritingAssignedSpeakerName) {
                    sortformerPipelineLogger().warning(
                        "Failed to enroll speaker " + who + ": diarizer matched existing speaker '" + *oldName +
                        "' at index " + std::to_string(slot) + " and overwritingAssignedSpeakerName=false");
                    resetToKept();
                    return nullptr;
                }
                sortformerPipelineLogger().warning("Newly-enrolled speaker " + who +
                                                   " will overwrite the old one named " + *oldName + " at index " +
                                                   std::to_string(slot));
            }
        }
        enrolled = timeline_->upsertSpeaker(name, slot);
        if (enrolled) kept.insert(slot);
    }
    // Speakers that only appeared during the enrolment go.
    resetToKept();
    const auto count = std::int64_t(audio.size());
    sortformerPipelineLogger().info("Enrolled speaker " + who + " from " + std::to_string(count) + " samples (" +
                                    decimalText(double(count) / double(config_.sampleRate), 1) +
                                    "s), spkcache=" + std::to_string(state_.spkcacheLength) +
                                    ", fifo=" + std::to_string(state_.fifoLength));
    return enrolled;
}

}  // namespace sonarith
