#pragma once
// One speaker of the timeline: identity, optional name, the slot it occupies
// and its finalized and tentative segments. Shared between the timeline and
// its callers (`std::shared_ptr`); every operation holds the speaker's own
// lock for its whole duration. The timeline takes this lock only while it
// holds its own, never the other way round.

#include "base/UUID.hpp"
#include "speech/diarization/common/DiarizerSegment.hpp"

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace sonarith {

class DiarizerSpeaker {
public:
    struct Snapshot {
        std::optional<std::string> name;
        std::int64_t index = 0;
        std::vector<DiarizerSegment> finalizedSegments;
        std::vector<DiarizerSegment> tentativeSegments;
    };

    DiarizerSpeaker(tolvane::UUID id, std::int64_t index, std::optional<std::string> name);
    // A new speaker (fresh id) with the snapshot's name, slot and segments.
    explicit DiarizerSpeaker(const Snapshot& snapshot);
    DiarizerSpeaker(const DiarizerSpeaker&) = delete;
    DiarizerSpeaker& operator=(const DiarizerSpeaker&) = delete;

    [[nodiscard]] const tolvane::UUID& id() const { return id_; }

    [[nodiscard]] std::optional<std::string> name() const;
    void setName(std::optional<std::string> name);
    [[nodiscard]] std::int64_t index() const;
    void setIndex(std::int64_t index);
    [[nodiscard]] std::vector<DiarizerSegment> finalizedSegments() const;
    void setFinalizedSegments(std::vector<DiarizerSegment> segments);
    [[nodiscard]] std::vector<DiarizerSegment> tentativeSegments() const;
    void setTentativeSegments(std::vector<DiarizerSegment> segments);

    // The name, or "Speaker <index>".
    [[nodiscard]] std::string description() const;
    [[nodiscard]] bool hasSegments() const;
    [[nodiscard]] std::size_t segmentCount() const;
    [[nodiscard]] std::size_t finalizedSegmentCount() const;
    [[nodiscard]] std::size_t tentativeSegmentCount() const;
    // The last tentative segment, else the last finalized one.
    [[nodiscard]] std::optional<DiarizerSegment> lastSegment() const;
    [[nodiscard]] float speechDuration() const;
    [[nodiscard]] float finalizedSpeechDuration() const;
    [[nodiscard]] float tentativeSpeechDuration() const;
    [[nodiscard]] std::int64_t numSpeechFrames() const;
    [[nodiscard]] std::int64_t numFinalizedSpeechFrames() const;
    [[nodiscard]] std::int64_t numTentativeSpeechFrames() const;

    void rename(std::optional<std::string> name) { setName(std::move(name)); }
    void reassign(std::int64_t slot) { setIndex(slot); }
    // Moves the tentative segments, unchanged and in order, behind the finalized ones.
    void finalize();
    void reset();
    void rollback(const Snapshot& snapshot, bool keepingName);
    [[nodiscard]] Snapshot takeSnapshot() const;
    void clearTentative(bool keepingCapacity);
    void appendTentative(DiarizerSegment segment);
    void appendFinalized(DiarizerSegment segment);
    // Files the segment by its `isFinalized` flag.
    void append(DiarizerSegment segment);
    std::optional<DiarizerSegment> popLastTentative();
    std::optional<DiarizerSegment> popLastFinalized();
    std::optional<DiarizerSegment> popLast(bool fromFinalized);
    // The last tentative segment, else the last finalized one.
    std::optional<DiarizerSegment> popLast();
    // `popLast(if:)`: removes the segment `lastSegment` names when the predicate accepts it.
    // The predicate runs under this speaker's lock and must not call back into
    // it; an exception it throws propagates with nothing removed.
    std::optional<DiarizerSegment> popLastIf(const std::function<bool(const DiarizerSegment&)>& predicate);

private:
    mutable std::mutex mutex_;
    const tolvane::UUID id_;
    std::optional<std::string> name_;
    std::int64_t index_;
    std::vector<DiarizerSegment> finalized_;
    std::vector<DiarizerSegment> tentative_;
};

}  // namespace sonarith
