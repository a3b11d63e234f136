#include "speech/diarization/lseend/LSEENDDiarizer.hpp"

#include "speech/core/AppLogger.hpp"
#include "speech/diarization/lseend/LSEENDError.hpp"

#include <map>

namespace sonarith {

namespace {

const AppLogger& lseendDiarizerLogger() {
    static const AppLogger instance("LSEENDDiarizer");
    return instance;
}

DiarizerTimelineConfig configFor(const LSEENDMetadata& metadata, std::optional<DiarizerTimelineConfig> given) {
    DiarizerTimelineConfig config = given.value_or(DiarizerTimelineConfig::defaultConfig(1, 0.1f));
    config.numSpeakers = metadata.maxSpeakers;
    config.frameDurationSeconds = metadata.frameDurationSeconds;
    return config;
}

std::int64_t samplesPerChunk(const LSEENDMetadata& m) { return m.chunkSize * m.subsampling * m.hopLength; }

}  // namespace

LSEENDDiarizer::LSEENDDiarizer(std::optional<DiarizerTimelineConfig> timelineConfig)
    : timelineConfig_(timelineConfig.value_or(DiarizerTimelineConfig::defaultConfig(1, 0.1f))),
      timeline_(std::make_shared<DiarizerTimeline>(timelineConfig_)) {}

LSEENDDiarizer::LSEENDDiarizer(std::shared_ptr<LSEENDModel> model, std::optional<DiarizerTimelineConfig> timelineConfig)
    : model_(std::move(model)),
      session_(std::make_unique<LSEENDFeatureProvider>(model_->metadata())),
      timelineConfig_(configFor(model_->metadata(), timelineConfig)),
      timeline_(std::make_shared<DiarizerTimeline>(timelineConfig_)),
      isAvailable_(true),
      targetSampleRate_(model_->metadata().sampleRate),
      modelFrameHz_(1.0 / double(model_->metadata().frameDurationSeconds)),
      numSpeakers_(model_->metadata().maxSpeakers) {}

LSEENDDiarizer::LSEENDDiarizer(ModelNames::LSEEND::Variant variant, ModelNames::LSEEND::StepSize step,
                               std::optional<DiarizerTimelineConfig> timelineConfig)
    : LSEENDDiarizer(LSEENDModel::loadFromHuggingFace(variant, step, std::nullopt, platform::MLComputeUnits::cpuOnly),
                     std::move(timelineConfig)) {}

void LSEENDDiarizer::initialize(std::shared_ptr<LSEENDModel> model) {
    auto session = std::make_unique<LSEENDFeatureProvider>(model->metadata());
    const LSEENDMetadata& metadata = model->metadata();
    model_ = std::move(model);
    session_ = std::move(session);
    timelineConfig_.frameDurationSeconds = metadata.frameDurationSeconds;
    timelineConfig_.numSpeakers = metadata.maxSpeakers;
    timeline_ = std::make_shared<DiarizerTimeline>(timelineConfig_);
    targetSampleRate_ = metadata.sampleRate;
    modelFrameHz_ = 1.0 / double(metadata.frameDurationSeconds);
    numSpeakers_ = metadata.maxSpeakers;
    isAvailable_ = true;
    session_->reset();
    framesFedToModel_ = 0;
    finalized_ = false;
}

void LSEENDDiarizer::initialize(ModelNames::LSEEND::Variant variant, ModelNames::LSEEND::StepSize step,
                                const std::optional<std::filesystem::path>& cacheDirectory,
                                platform::MLComputeUnits computeUnits, const DownloadProgressHandler& progressHandler) {
    initialize(LSEENDModel::loadFromHuggingFace(variant, step, cacheDirectory, computeUnits, progressHandler));
}

void LSEENDDiarizer::requireLoaded() const {
    if (!session_ || !model_) throw LSEENDError::notInitialized();
}

void LSEENDDiarizer::addAudio(std::span<const float> samples, std::optional<double> sourceSampleRate) {
    if (samples.empty()) return;
    if (!session_) throw LSEENDError::notInitialized();
    session_->enqueueAudio(samples, sourceSampleRate, true);
}

std::optional<DiarizerTimelineUpdate> LSEENDDiarizer::flush(bool recordFrames, const ProgressCallback& progressCallback) {
    requireLoaded();
    const LSEENDMetadata& m = model_->metadata();
    const std::int64_t ready = session_->readyChunks();
    const std::int64_t perChunk = samplesPerChunk(m);
    std::vector<float> predictions;
    predictions.reserve(std::size_t(ready * m.maxSpeakers * m.chunkSize));
    std::int64_t chunks = 0;
    while (LSEENDInput* input = session_->emitNextChunk()) {
        if (recordFrames) {
            input->setWarmupFrames(std::max<std::int64_t>(0, std::min(m.chunkSize, m.convDelay - framesFedToModel_)));
            framesFedToModel_ += m.chunkSize;
        }
        const std::vector<float> probabilities = model_->predict(*input);
        predictions.insert(predictions.end(), probabilities.begin(), probabilities.end());
        ++chunks;
        if (progressCallback) progressCallback(chunks * perChunk, ready * perChunk, chunks);
    }
    if (predictions.empty()) return std::nullopt;
    return timeline_->addPredictions(predictions, {});
}

std::optional<DiarizerTimelineUpdate> LSEENDDiarizer::process() { return flush(true, {}); }

std::optional<DiarizerTimelineUpdate> LSEENDDiarizer::process(std::span<const float> samples,
                                                              std::optional<double> sourceSampleRate) {
    addAudio(samples, sourceSampleRate);
    return process();
}

std::optional<DiarizerTimelineUpdate> LSEENDDiarizer::finalizeSession() {
    if (finalized_) return std::nullopt;
    if (!session_) throw LSEENDError::notInitialized();
    session_->drainRightContextWithSilence(true);
    auto update = flush(true, {});
    timeline_->finalize();
    finalized_ = true;
    return update;
}

std::shared_ptr<DiarizerTimeline> LSEENDDiarizer::completeRun(std::optional<bool> keepingEnrolledSpeakers,
                                                              bool finalizeOnCompletion,
                                                              const ProgressCallback& progressCallback,
                                                              const std::function<void()>& queueAudio) {
    requireLoaded();
    const bool keep = keepingEnrolledSpeakers.value_or(!timeline_->hasSegments());
    session_->reset();
    framesFedToModel_ = 0;
    finalized_ = false;
    timeline_->reset(keep);
    queueAudio();
    if (finalizeOnCompletion) session_->drainRightContextWithSilence(true);
    (void)flush(true, progressCallback);
    if (finalizeOnCompletion) {
        timeline_->finalize();
        finalized_ = true;
    }
    return timeline_;
}

std::shared_ptr<DiarizerTimeline> LSEENDDiarizer::processComplete(std::span<const float> samples,
                                                                  std::optional<double> sourceSampleRate,
                                                                  std::optional<bool> keepingEnrolledSpeakers,
                                                                  bool finalizeOnCompletion,
                                                                  const ProgressCallback& progressCallback) {
    return completeRun(keepingEnrolledSpeakers, finalizeOnCompletion, progressCallback,
                       [&] { addAudio(samples, sourceSampleRate); });
}

std::shared_ptr<DiarizerTimeline> LSEENDDiarizer::processComplete(const std::filesystem::path& audioFileURL,
                                                                  std::optional<bool> keepingEnrolledSpeakers,
                                                                  bool finalizeOnCompletion,
                                                                  const ProgressCallback& progressCallback) {
    return completeRun(keepingEnrolledSpeakers, finalizeOnCompletion, progressCallback,
                       [&] { (void)session_->enqueueAudioFile(audioFileURL); });
}

void LSEENDDiarizer::reset() {
    if (session_) session_->reset();
    framesFedToModel_ = 0;
    finalized_ = false;
    timeline_->reset(false);
}

void LSEENDDiarizer::cleanup() {
    if (session_) session_->reset();
    framesFedToModel_ = 0;
    finalized_ = false;
    model_.reset();
    session_.reset();
    modelFrameHz_.reset();
    numSpeakers_.reset();
    targetSampleRate_.reset();
    isAvailable_ = false;
}

void LSEENDDiarizer::undo(LSEENDFeatureProvider::Snapshot snapshot, const DiarizerTimeline::Snapshot& timelineSnapshot,
                          std::int64_t framesFedToModel) {
    session_->rollback(std::move(snapshot), false);
    timeline_->rollback(timelineSnapshot, false);
    framesFedToModel_ = framesFedToModel;
}

std::shared_ptr<DiarizerSpeaker> LSEENDDiarizer::enrollSpeaker(std::span<const float> audio,
                                                               std::optional<double> sourceSampleRate,
                                                               std::optional<std::string> name,
                                                               bool overwritingAssignedSpeakerName) {
    if (!session_) throw LSEENDError::notInitialized();
    auto snapshot = session_->takeSnapshot();
    const DiarizerTimeline::Snapshot timelineSnapshot = timeline_->takeSnapshot();
    const std::int64_t framesBefore = framesFedToModel_;
    if (timeline_->hasSegments()) {
        lseendDiarizerLogger().warning("Enrolling speaker mid session. The timeline will be reset if successful.");
    }

    // Finish the stream so far; its frames go into the timeline.
    session_->drainRightContextWithSilence(true);
    (void)flush(true, {});

    std::map<std::int64_t, bool> occupied;
    for (const auto& [index, speaker] : timeline_->speakers()) {
        if (!name || speaker->name()) occupied[index] = true;
    }
    const auto isOccupied = [&](std::int64_t index) { return occupied.contains(index); };

    session_->enqueueAudio(audio, sourceSampleRate, false);
    session_->drainRightContextWithSilence(true);
    const auto update = flush(false, {});
    if (!update || update->finalizedSegments.empty()) {
        undo(std::move(snapshot), timelineSnapshot, framesBefore);
        return nullptr;
    }

    std::map<std::int64_t, float> scores;
    for (const auto* segments : {&update->finalizedSegments, &update->tentativeSegments}) {
        for (const DiarizerSegment& segment : *segments) {
            scores[segment.speakerIndex] += segment.activity * float(segment.endFrame - segment.startFrame);
        }
    }
    std::optional<std::int64_t> choice;
    float best = 0;
    for (const auto& [index, score] : scores) {
        bool replace = false;
        if (!choice) {
            replace = true;
        } else if (!isOccupied(index)) {
            replace = isOccupied(*choice) || score > best;
        } else {
            replace = isOccupied(*choice) && score > best;
        }
        if (replace) {
            choice = index;
            best = score;
        }
    }

    if (overwritingAssignedSpeakerName || !name || !isOccupied(*choice)) {
        if (auto speaker = timeline_->upsertSpeaker(name, *choice)) {
            timeline_->reset(true);
            framesFedToModel_ = 0;
            return speaker;
        }
    }
    undo(std::move(snapshot), timelineSnapshot, framesBefore);
    return nullptr;
}

}  // namespace sonarith
