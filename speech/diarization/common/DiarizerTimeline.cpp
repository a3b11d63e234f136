#include "speech/diarization/common/DiarizerTimeline.hpp"

#include <cmath>
#include <limits>
#include <utility>

namespace sonarith {

namespace {

constexpr float notAvailable = std::numeric_limits<float>::quiet_NaN();

const DiarizerTimelineConfig& checkedConfig(const DiarizerTimelineConfig& config) {
    if (config.numSpeakers < 1) tolvane::fatal("a speaker timeline needs at least one speaker slot");
    if (config.maxStoredFrames && *config.maxStoredFrames < 0) {
        tolvane::fatal("a speaker timeline cannot keep a negative number of frames");
    }
    return config;
}

float valueAt(const std::vector<float>& values, std::int64_t speaker, std::int64_t frame, std::int64_t frameCount,
              std::int64_t numSpeakers) {
    if (frame >= frameCount || speaker >= numSpeakers) return 0;
    return values[static_cast<std::size_t>(frame * numSpeakers + speaker)];
}

}  // namespace

DiarizerChunkResult::DiarizerChunkResult(std::int64_t startFrame, std::vector<float> finalizedPredictions,
                                         std::int64_t finalizedFrameCount, std::vector<float> tentativePredictions,
                                         std::int64_t tentativeFrameCount)
    : finalizedPredictions(std::move(finalizedPredictions)),
      finalizedFrameCount(finalizedFrameCount),
      startFrame(startFrame),
      tentativePredictions(std::move(tentativePredictions)),
      tentativeFrameCount(tentativeFrameCount) {}

float DiarizerChunkResult::probability(std::int64_t speaker, std::int64_t frame, std::int64_t numSpeakers) const {
    return valueAt(finalizedPredictions, speaker, frame, finalizedFrameCount, numSpeakers);
}

float DiarizerChunkResult::tentativeProbability(std::int64_t speaker, std::int64_t frame,
                                                std::int64_t numSpeakers) const {
    return valueAt(tentativePredictions, speaker, frame, tentativeFrameCount, numSpeakers);
}

std::string DiarizerTimelineError::description() const {
    const char* kind = case_ == Case::misalignedFinalizedPredictions ? "finalized" : "tentative";
    return std::string("The number of ") + kind + " predictions (" + std::to_string(count_) + ") isn't a " +
           "multiple of the speaker count (" + std::to_string(numSpeakers_) + ").";
}

DiarizerTimeline::DiarizerTimeline(DiarizerTimelineConfig config)
    : config_(checkedConfig(config)), scratches_(static_cast<std::size_t>(config_.numSpeakers)) {}

DiarizerTimeline::DiarizerTimeline(const Snapshot& snapshot, DiarizerTimelineConfig config)
    : config_(checkedConfig(config)),
      finalized_(snapshot.finalizedPredictions),
      tentative_(snapshot.tentativePredictions),
      cursor_(snapshot.numFinalizedFrames),
      scratches_(snapshot.scratches) {
    if (scratches_.size() != static_cast<std::size_t>(config_.numSpeakers)) {
        tolvane::fatal("a timeline snapshot was restored with a different speaker slot count");
    }
    if (config_.storeSegments) {
        for (const auto& [slot, speaker] : snapshot.speakers) {
            speakers_[slot] = std::make_shared<DiarizerSpeaker>(speaker);
        }
    }
}

DiarizerTimeline::DiarizerTimeline(const ConfiguredSnapshot& configured)
    : DiarizerTimeline(configured.snapshot, configured.config) {}

DiarizerTimeline::DiarizerTimeline(std::vector<float> finalizedPredictions, std::vector<float> tentativePredictions,
                                   DiarizerTimelineConfig config, bool isComplete)
    : DiarizerTimeline(config) {
    std::lock_guard guard(mutex_);
    rebuildLocked(std::move(finalizedPredictions), std::move(tentativePredictions), false, isComplete);
}

DiarizerTimeline::DiarizerTimeline(std::vector<float> allPredictions, DiarizerTimelineConfig config, bool isComplete)
    : DiarizerTimeline(std::move(allPredictions), {}, config, isComplete) {}

std::vector<float> DiarizerTimeline::finalizedPredictions() const {
    std::lock_guard guard(mutex_);
    return finalized_;
}

std::vector<float> DiarizerTimeline::tentativePredictions() const {
    std::lock_guard guard(mutex_);
    return tentative_;
}

std::int64_t DiarizerTimeline::numFinalizedFrames() const {
    std::lock_guard guard(mutex_);
    return cursor_;
}

std::int64_t DiarizerTimeline::numTentativeFrames() const {
    std::lock_guard guard(mutex_);
    return static_cast<std::int64_t>(tentative_.size()) / config_.numSpeakers;
}

std::int64_t DiarizerTimeline::numFrames() const {
    std::lock_guard guard(mutex_);
    return cursor_ + static_cast<std::int64_t>(tentative_.size()) / config_.numSpeakers;
}

DiarizerTimeline::SpeakerTable DiarizerTimeline::speakers() const {
    std::lock_guard guard(mutex_);
    return speakers_;
}

bool DiarizerTimeline::hasSegments() const {
    std::lock_guard guard(mutex_);
    for (const auto& [slot, speaker] : speakers_) {
        if (speaker->hasSegments()) return true;
    }
    return false;
}

float DiarizerTimeline::finalizedDuration() const {
    return config_.frameDurationSeconds * static_cast<float>(numFinalizedFrames());
}

float DiarizerTimeline::tentativeDuration() const {
    return config_.frameDurationSeconds * static_cast<float>(numTentativeFrames());
}

float DiarizerTimeline::duration() const { return config_.frameDurationSeconds * static_cast<float>(numFrames()); }

void DiarizerTimeline::verifyPredictionCounts(std::size_t finalizedCount, std::size_t tentativeCount) const {
    const auto n = static_cast<std::size_t>(config_.numSpeakers);
    if (finalizedCount % n != 0) {
        throw DiarizerTimelineError(DiarizerTimelineError::Case::misalignedFinalizedPredictions,
                                    static_cast<std::int64_t>(finalizedCount), config_.numSpeakers);
    }
    if (tentativeCount % n != 0) {
        throw DiarizerTimelineError(DiarizerTimelineError::Case::misalignedTentativePredictions,
                                    static_cast<std::int64_t>(tentativeCount), config_.numSpeakers);
    }
}

DiarizerTimelineUpdate DiarizerTimeline::addPredictions(std::span<const float> finalizedPredictions,
                                                        std::span<const float> tentativePredictions) {
    std::lock_guard guard(mutex_);
    const auto n = static_cast<std::size_t>(config_.numSpeakers);
    const DiarizerChunkResult chunk(cursor_, {finalizedPredictions.begin(), finalizedPredictions.end()},
                                    static_cast<std::int64_t>(finalizedPredictions.size() / n),
                                    {tentativePredictions.begin(), tentativePredictions.end()},
                                    static_cast<std::int64_t>(tentativePredictions.size() / n));
    return addChunkLocked(chunk);
}

DiarizerTimelineUpdate DiarizerTimeline::addChunk(const DiarizerChunkResult& chunk) {
    std::lock_guard guard(mutex_);
    return addChunkLocked(chunk);
}

DiarizerTimelineUpdate DiarizerTimeline::addChunkLocked(const DiarizerChunkResult& chunk) {
    verifyPredictionCounts(chunk.finalizedPredictions.size(), chunk.tentativePredictions.size());
    if (config_.maxStoredFrames != 0) {
        finalized_.insert(finalized_.end(), chunk.finalizedPredictions.begin(), chunk.finalizedPredictions.end());
        trimLocked();
    }
    tentative_ = chunk.tentativePredictions;
    for (const auto& [slot, speaker] : speakers_) speaker->clearTentative(true);

    DiarizerTimelineUpdate update{{}, {}, chunk};
    updateSegments(chunk.finalizedPredictions, true, false, update.finalizedSegments, update.tentativeSegments);
    cursor_ += chunk.finalizedFrameCount;
    updateSegments(chunk.tentativePredictions, false, true, update.finalizedSegments, update.tentativeSegments);
    return update;
}

DiarizerTimelineUpdate DiarizerTimeline::rebuild(std::vector<float> finalizedPredictions,
                                                 std::vector<float> tentativePredictions, bool keepingSpeakers,
                                                 bool isComplete) {
    std::lock_guard guard(mutex_);
    return rebuildLocked(std::move(finalizedPredictions), std::move(tentativePredictions), keepingSpeakers,
                         isComplete);
}

DiarizerTimelineUpdate DiarizerTimeline::rebuildLocked(std::vector<float> finalizedPredictions,
                                                       std::vector<float> tentativePredictions, bool keepingSpeakers,
                                                       bool isComplete) {
    verifyPredictionCounts(finalizedPredictions.size(), tentativePredictions.size());
    resetLocked(keepingSpeakers);
    finalized_ = finalizedPredictions;
    tentative_ = tentativePredictions;
    const auto n = static_cast<std::int64_t>(config_.numSpeakers);
    DiarizerTimelineUpdate update{{},
                                  {},
                                  DiarizerChunkResult(0, std::move(finalizedPredictions),
                                                      static_cast<std::int64_t>(finalized_.size()) / n,
                                                      std::move(tentativePredictions),
                                                      static_cast<std::int64_t>(tentative_.size()) / n)};
    updateSegments(finalized_, true, false, update.finalizedSegments, update.tentativeSegments);
    cursor_ = update.chunkResult.finalizedFrameCount;
    updateSegments(tentative_, false, true, update.finalizedSegments, update.tentativeSegments);
    if (isComplete) {
        finalizeLocked();
    } else {
        trimLocked();
    }
    return update;
}

void DiarizerTimeline::finalize() {
    std::lock_guard guard(mutex_);
    finalizeLocked();
}

void DiarizerTimeline::finalizeLocked() {
    finalized_.insert(finalized_.end(), tentative_.begin(), tentative_.end());
    cursor_ += static_cast<std::int64_t>(tentative_.size()) / config_.numSpeakers;
    tentative_.clear();
    for (const auto& [slot, speaker] : speakers_) speaker->finalize();
    trimLocked();
}

void DiarizerTimeline::trimLocked() {
    if (!config_.maxStoredFrames) return;
    const auto limit = static_cast<std::size_t>(*config_.maxStoredFrames * config_.numSpeakers);
    if (finalized_.size() > limit) {
        finalized_.erase(finalized_.begin(), finalized_.end() - static_cast<std::ptrdiff_t>(limit));
    }
}

void DiarizerTimeline::reset(bool keepingSpeakers) {
    std::lock_guard guard(mutex_);
    resetLocked(keepingSpeakers);
}

void DiarizerTimeline::resetKeepingSpeakersWhere(const std::function<bool(const DiarizerSpeaker&)>& keepingSpeakersWhere) {
    std::lock_guard guard(mutex_);
    resetLocked(true);
    std::erase_if(speakers_, [&](const auto& entry) { return !keepingSpeakersWhere(*entry.second); });
}

void DiarizerTimeline::resetLocked(bool keepingSpeakers) {
    finalized_.clear();
    tentative_.clear();
    cursor_ = 0;
    scratches_.assign(static_cast<std::size_t>(config_.numSpeakers), SegmentScratch{});
    if (keepingSpeakers) {
        for (const auto& [slot, speaker] : speakers_) speaker->reset();
    } else {
        speakers_.clear();
    }
}

DiarizerTimeline::Snapshot DiarizerTimeline::takeSnapshot() const {
    std::lock_guard guard(mutex_);
    Snapshot snapshot{{}, finalized_, tentative_, cursor_, scratches_};
    for (const auto& [slot, speaker] : speakers_) snapshot.speakers.emplace(slot, speaker->takeSnapshot());
    return snapshot;
}

void DiarizerTimeline::rollback(const Snapshot& snapshot, bool keepingSpeakers) {
    std::lock_guard guard(mutex_);
    finalized_ = snapshot.finalizedPredictions;
    tentative_ = snapshot.tentativePredictions;
    cursor_ = snapshot.numFinalizedFrames;
    scratches_ = snapshot.scratches;
    for (const auto& [slot, speaker] : speakers_) {
        if (const auto it = snapshot.speakers.find(slot); it != snapshot.speakers.end()) {
            speaker->rollback(it->second, keepingSpeakers);
        }
    }
    if (!keepingSpeakers) {
        std::erase_if(speakers_, [&](const auto& entry) { return !snapshot.speakers.contains(entry.first); });
    }
}

std::optional<std::int64_t> DiarizerTimeline::chooseSlotLocked(std::optional<std::int64_t> index) const {
    if (index) {
        if (*index < 0 || *index >= config_.numSpeakers) return std::nullopt;
        return index;
    }
    for (std::int64_t slot = 0; slot < config_.numSpeakers; ++slot) {
        if (!speakers_.contains(slot)) return slot;
    }
    return std::nullopt;
}

std::shared_ptr<DiarizerSpeaker> DiarizerTimeline::upsertSpeaker(std::optional<std::string> name,
                                                                 std::optional<std::int64_t> index) {
    std::lock_guard guard(mutex_);
    const auto slot = chooseSlotLocked(index);
    if (!slot) return nullptr;
    if (const auto it = speakers_.find(*slot); it != speakers_.end()) {
        it->second->rename(std::move(name));
        return it->second;
    }
    auto speaker = std::make_shared<DiarizerSpeaker>(tolvane::UUID(), *slot, std::move(name));
    speakers_[*slot] = speaker;
    return speaker;
}

std::shared_ptr<DiarizerSpeaker> DiarizerTimeline::upsertSpeaker(std::shared_ptr<DiarizerSpeaker> speaker,
                                                                 std::optional<std::int64_t> index,
                                                                 bool transferCurrentSegment) {
    std::lock_guard guard(mutex_);
    const auto slot = chooseSlotLocked(index);
    if (!slot) return nullptr;
    SegmentScratch& scratch = scratches_[static_cast<std::size_t>(*slot)];
    if (transferCurrentSegment) {
        if (scratch.speaking) {
            if (const auto it = speakers_.find(*slot); it != speakers_.end()) {
                const std::int64_t runStart = scratch.startFrame;
                const auto taken =
                    it->second->popLastIf([runStart](const DiarizerSegment& last) { return last.startFrame >= runStart; });
                if (taken) speaker->append(*taken);
            }
        }
    } else {
        scratch = SegmentScratch{};
    }
    speakers_[*slot] = speaker;
    speaker->setIndex(*slot);
    return speaker;
}

std::shared_ptr<DiarizerSpeaker> DiarizerTimeline::removeSpeaker(std::int64_t index, bool clearCurrentSegment) {
    std::lock_guard guard(mutex_);
    if (index < 0 || index >= config_.numSpeakers) return nullptr;
    if (clearCurrentSegment) scratches_[static_cast<std::size_t>(index)] = SegmentScratch{};
    const auto it = speakers_.find(index);
    if (it == speakers_.end()) return nullptr;
    auto speaker = it->second;
    speakers_.erase(it);
    return speaker;
}

float DiarizerTimeline::probability(std::int64_t speaker, std::int64_t frame) const {
    std::lock_guard guard(mutex_);
    const std::int64_t n = config_.numSpeakers;
    const std::int64_t firstStored = cursor_ - static_cast<std::int64_t>(finalized_.size()) / n;
    if (speaker >= n || frame < 0 || frame < firstStored || frame >= cursor_) return notAvailable;
    return finalized_[static_cast<std::size_t>((frame - firstStored) * n + speaker)];
}

float DiarizerTimeline::tentativeProbability(std::int64_t speaker, std::int64_t frame) const {
    std::lock_guard guard(mutex_);
    const std::int64_t n = config_.numSpeakers;
    const std::int64_t offset = frame - cursor_;
    if (speaker >= n || offset < 0 || offset >= static_cast<std::int64_t>(tentative_.size()) / n) {
        return notAvailable;
    }
    return tentative_[static_cast<std::size_t>(offset * n + speaker)];
}

}  // namespace sonarith
