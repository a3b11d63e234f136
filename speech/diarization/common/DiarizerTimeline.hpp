#pragma once
// The frame-level speaker timeline shared by an end-to-end diarizer and its
// callers. The diarizer feeds it chunk by chunk with frame probabilities
// (frame-major, `numSpeakers` values per frame) split into finalized frames,
// which never change, and tentative frames, which the next chunk replaces.
// The timeline keeps the finalized history (bounded by `maxStoredFrames`),
// the current tentative frames, the absolute count of finalized frames (the
// cursor), one speaker per slot and each slot's hysteresis state, and turns
// the frames into segments with onset/offset hysteresis, padding, a minimum
// run length and gap bridging.
//
//   DiarizerTimeline timeline(DiarizerTimelineConfig::defaultConfig(4, 0.08f));
//   auto update = timeline.addPredictions(finalized, tentative);  // update.finalizedSegments are final
//   ...
//   timeline.addPredictions(remainingFrames, {});  // judge the last frames as finalized
//   timeline.finalize();                           // every segment is now in the speakers' finalized lists
//
// Locking: one mutex guards the whole state and every public operation holds
// it throughout, so a chunk applies atomically with respect to readers. While
// holding it the timeline takes individual speakers' locks one at a time;
// never the reverse. Callbacks (the reset predicate) run under the lock and
// must not call back into the timeline. `withLock` gives a diarizer the
// internal steps under the same lock.

#include "base/EnumTable.hpp"
#include "base/Error.hpp"
#include "speech/diarization/common/DiarizerSegment.hpp"
#include "speech/diarization/common/DiarizerSpeaker.hpp"
#include "speech/diarization/common/DiarizerTimelineConfig.hpp"

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace sonarith {

// One chunk of model output: the finalized frames starting at absolute frame
// `startFrame`, then the tentative frames that follow them.
struct DiarizerChunkResult {
    DiarizerChunkResult(std::int64_t startFrame, std::vector<float> finalizedPredictions,
                        std::int64_t finalizedFrameCount, std::vector<float> tentativePredictions,
                        std::int64_t tentativeFrameCount);

    std::vector<float> finalizedPredictions;
    std::int64_t finalizedFrameCount;
    std::int64_t startFrame;
    std::vector<float> tentativePredictions;
    std::int64_t tentativeFrameCount;

    [[nodiscard]] std::int64_t tentativeStartFrame() const { return startFrame + finalizedFrameCount; }
    // The value of a frame counted from the chunk's first finalized frame; 0
    // beyond the frame count or the slot count. Frame and speaker are not negative.
    [[nodiscard]] float probability(std::int64_t speaker, std::int64_t frame, std::int64_t numSpeakers) const;
    [[nodiscard]] float tentativeProbability(std::int64_t speaker, std::int64_t frame, std::int64_t numSpeakers) const;
};

struct DiarizerTimelineUpdate {
    std::vector<DiarizerSegment> finalizedSegments;  // finalized by this update only
    std::vector<DiarizerSegment> tentativeSegments;  // the complete current tentative set
    DiarizerChunkResult chunkResult;
};

class DiarizerTimelineError final : public tolvane::Error {
public:
    enum class Case { misalignedFinalizedPredictions, misalignedTentativePredictions };
    friend constexpr auto enumTable(Case) {
        using enum Case;
        return tolvane::enumCaseNames<Case>({
            {misalignedFinalizedPredictions, "misalignedFinalizedPredictions"},
            {misalignedTentativePredictions, "misalignedTentativePredictions"},
        });
    }

    DiarizerTimelineError(Case errorCase, std::int64_t count, std::int64_t numSpeakers)
        : case_(errorCase), count_(count), numSpeakers_(numSpeakers) {}

    [[nodiscard]] Case errorCase() const { return case_; }
    [[nodiscard]] std::int64_t count() const { return count_; }
    [[nodiscard]] std::int64_t numSpeakers() const { return numSpeakers_; }

    [[nodiscard]] std::string description() const override;
    [[nodiscard]] std::string typeName() const override { return "DiarizerTimelineError"; }
    [[nodiscard]] std::string caseName() const override { return std::string(tolvane::caseName(case_)); }

private:
    Case case_;
    std::int64_t count_;
    std::int64_t numSpeakers_;
};

class DiarizerTimeline {
public:
    // The hysteresis state of one slot after the last finalized frame.
    struct SegmentScratch {
        bool speaking = false;
        bool hasSegment = false;  // a closed pending segment is held back
        std::int64_t startFrame = std::numeric_limits<std::int64_t>::min();
        std::int64_t endFrame = std::numeric_limits<std::int64_t>::min();
        float activitySum = 0;
        std::int64_t activeFrameCount = 0;
        std::int64_t unmergedStartFrame = std::numeric_limits<std::int64_t>::min();
        float unmergedActivitySum = 0;
        std::int64_t unmergedActiveFrameCount = 0;
        bool operator==(const SegmentScratch&) const = default;
    };

    struct Snapshot {
        std::map<std::int64_t, DiarizerSpeaker::Snapshot> speakers;
        std::vector<float> finalizedPredictions;
        std::vector<float> tentativePredictions;
        std::int64_t numFinalizedFrames = 0;
        std::vector<SegmentScratch> scratches;
    };

    struct ConfiguredSnapshot {
        DiarizerTimelineConfig config;
        Snapshot snapshot;
    };

    // Names which speakers survive a reset.
    enum class KeptOnReset { nothing, namedSpeakers, allSpeakers, speakersWithoutSegments, speakersWithSegments };
    friend constexpr auto enumTable(KeptOnReset) {
        using enum KeptOnReset;
        return tolvane::enumCaseNames<KeptOnReset>({
            {nothing, "nothing"},
            {namedSpeakers, "namedSpeakers"},
            {allSpeakers, "allSpeakers"},
            {speakersWithoutSegments, "speakersWithoutSegments"},
            {speakersWithSegments, "speakersWithSegments"},
        });
    }

    using SpeakerTable = std::map<std::int64_t, std::shared_ptr<DiarizerSpeaker>>;

    // A configuration with fewer than 1 slot or a negative `maxStoredFrames`
    // is a programming error (fatal).
    explicit DiarizerTimeline(DiarizerTimelineConfig config);
    // The snapshot's arrays, cursor and hysteresis state; with `storeSegments`
    // its speakers recreated with fresh ids, else no speakers. The slot count
    // must match the snapshot's.
    DiarizerTimeline(const Snapshot& snapshot, DiarizerTimelineConfig config);
    explicit DiarizerTimeline(const ConfiguredSnapshot& configured);
    // Built from whole arrays as `rebuild` does; throws DiarizerTimelineError.
    DiarizerTimeline(std::vector<float> finalizedPredictions, std::vector<float> tentativePredictions,
                     DiarizerTimelineConfig config, bool isComplete);
    DiarizerTimeline(std::vector<float> allPredictions, DiarizerTimelineConfig config, bool isComplete);
    DiarizerTimeline(const DiarizerTimeline&) = delete;
    DiarizerTimeline& operator=(const DiarizerTimeline&) = delete;

    [[nodiscard]] const DiarizerTimelineConfig& config() const { return config_; }
    [[nodiscard]] std::int64_t speakerCapacity() const { return config_.numSpeakers; }

    [[nodiscard]] std::vector<float> finalizedPredictions() const;
    [[nodiscard]] std::vector<float> tentativePredictions() const;
    [[nodiscard]] std::int64_t numFinalizedFrames() const;
    [[nodiscard]] std::int64_t numTentativeFrames() const;
    [[nodiscard]] std::int64_t numFrames() const;
    [[nodiscard]] SpeakerTable speakers() const;
    [[nodiscard]] bool hasSegments() const;
    [[nodiscard]] float finalizedDuration() const;
    [[nodiscard]] float tentativeDuration() const;
    [[nodiscard]] float duration() const;

    // Feeding; a misaligned array throws DiarizerTimelineError and changes nothing.
    DiarizerTimelineUpdate addPredictions(std::span<const float> finalizedPredictions,
                                          std::span<const float> tentativePredictions);
    DiarizerTimelineUpdate addChunk(const DiarizerChunkResult& chunk);
    DiarizerTimelineUpdate rebuild(std::vector<float> finalizedPredictions, std::vector<float> tentativePredictions,
                                   bool keepingSpeakers, bool isComplete);

    // End of stream: the tentative frames join the history and every speaker's
    // tentative segments move, unchanged, behind its finalized ones.
    void finalize();
    void reset(bool keepingSpeakers);
    // The predicate runs under the timeline's lock and must not call back into it.
    void resetKeepingSpeakersWhere(const std::function<bool(const DiarizerSpeaker&)>& predicate);

    [[nodiscard]] Snapshot takeSnapshot() const;
    void rollback(const Snapshot& snapshot, bool keepingSpeakers);

    // The slot's speaker renamed, or a new one in an empty slot; without an
    // index the lowest free slot. Nothing for a slot out of range or none free.
    std::shared_ptr<DiarizerSpeaker> upsertSpeaker(std::optional<std::string> name,
                                                   std::optional<std::int64_t> index = std::nullopt);
    std::shared_ptr<DiarizerSpeaker> upsertSpeaker(std::shared_ptr<DiarizerSpeaker> speaker,
                                                   std::optional<std::int64_t> index, bool transferCurrentSegment);
    std::shared_ptr<DiarizerSpeaker> removeSpeaker(std::int64_t index, bool clearCurrentSegment);

    // The stored finalized value of a slot in an absolute frame; NaN outside
    // the stored history or the slots. The slot is not negative.
    [[nodiscard]] float probability(std::int64_t speaker, std::int64_t frame) const;
    // The tentative value, frames counted absolutely from the cursor; NaN outside.
    [[nodiscard]] float tentativeProbability(std::int64_t speaker, std::int64_t frame) const;

    // The internal steps, for a diarizer that runs several of them as one
    // atomic operation. Valid only inside `withLock`.
    class LockedTimeline {
    public:
        [[nodiscard]] const DiarizerTimelineConfig& config() const { return timeline_.config_; }
        DiarizerTimelineUpdate _addChunkUnlocked(const DiarizerChunkResult& chunk) {
            return timeline_.addChunkLocked(chunk);
        }
        void _resetUnlocked(bool keepingSpeakers) { timeline_.resetLocked(keepingSpeakers); }
        void _finalizeUnlocked() { timeline_.finalizeLocked(); }
        void verifyPredictionCounts(std::size_t finalizedCount, std::size_t tentativeCount) const {
            timeline_.verifyPredictionCounts(finalizedCount, tentativeCount);
        }
        void updateSegments(std::span<const float> predictions, bool isFinalized, bool addTrailingTentative,
                            std::vector<DiarizerSegment>& finalizedOut, std::vector<DiarizerSegment>& tentativeOut) {
            timeline_.updateSegments(predictions, isFinalized, addTrailingTentative, finalizedOut, tentativeOut);
        }
        std::vector<float>& _finalizedPredictions() { return timeline_.finalized_; }
        std::vector<float>& _tentativePredictions() { return timeline_.tentative_; }
        std::int64_t& finalizedCursorFrame() { return timeline_.cursor_; }

    private:
        friend class DiarizerTimeline;
        explicit LockedTimeline(DiarizerTimeline& timeline) : timeline_(timeline) {}
        DiarizerTimeline& timeline_;
    };

    // Runs `body(LockedTimeline&)` under the timeline's lock; `body` must not
    // call the timeline's public operations.
    template <typename Body>
    decltype(auto) withLock(Body&& body) {
        std::lock_guard guard(mutex_);
        LockedTimeline locked(*this);
        return std::forward<Body>(body)(locked);
    }

private:
    void verifyPredictionCounts(std::size_t finalizedCount, std::size_t tentativeCount) const;
    DiarizerTimelineUpdate addChunkLocked(const DiarizerChunkResult& chunk);
    DiarizerTimelineUpdate rebuildLocked(std::vector<float> finalizedPredictions,
                                         std::vector<float> tentativePredictions, bool keepingSpeakers,
                                         bool isComplete);
    void finalizeLocked();
    void resetLocked(bool keepingSpeakers);
    void trimLocked();
    std::optional<std::int64_t> chooseSlotLocked(std::optional<std::int64_t> index) const;
    // The hysteresis segment builder over one block starting at the cursor.
    void updateSegments(std::span<const float> predictions, bool isFinalized, bool addTrailingTentative,
                        std::vector<DiarizerSegment>& finalizedOut, std::vector<DiarizerSegment>& tentativeOut);

    const DiarizerTimelineConfig config_;
    mutable std::mutex mutex_;
    SpeakerTable speakers_;
    std::vector<float> finalized_;
    std::vector<float> tentative_;
    std::int64_t cursor_ = 0;
    std::vector<SegmentScratch> scratches_;
};

}  // namespace sonarith
