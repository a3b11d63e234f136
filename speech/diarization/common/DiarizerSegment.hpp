#pragma once
// One speaker segment of the timeline: a half-open range of absolute frames
// [startFrame, endFrame) of one slot, with the mean activity of its active
// frames. Segments compare and order by (startFrame, endFrame, speakerIndex)
// only; id, finalized flag, frame duration and activity are ignored.

#include "base/UUID.hpp"

#include <compare>
#include <cstdint>
#include <string>

namespace sonarith {

struct DiarizerSegment {
    DiarizerSegment(std::int64_t speakerIndex, std::int64_t startFrame, std::int64_t endFrame, bool finalized,
                    float frameDurationSeconds, float activity);
    // Times become round(time / frameDurationSeconds), halves away from zero.
    [[nodiscard]] static DiarizerSegment fromTimes(std::int64_t speakerIndex, float startTime, float endTime,
                                                   bool finalized, float frameDurationSeconds, float activity);

    tolvane::UUID id;
    std::int64_t speakerIndex;
    std::int64_t startFrame;  // may be negative after onset padding
    std::int64_t endFrame;    // exclusive
    bool isFinalized;
    float frameDurationSeconds;
    float activity;

    [[nodiscard]] std::int64_t length() const { return endFrame - startFrame; }
    [[nodiscard]] float duration() const { return frameDurationSeconds * static_cast<float>(length()); }
    [[nodiscard]] float startTime() const { return frameDurationSeconds * static_cast<float>(startFrame); }
    [[nodiscard]] float endTime() const { return frameDurationSeconds * static_cast<float>(endFrame); }
    // "Speaker 0" for slot 0.
    [[nodiscard]] std::string speakerLabel() const;

    // Touching segments overlap.
    [[nodiscard]] bool overlaps(const DiarizerSegment& other) const {
        return endFrame >= other.startFrame && other.endFrame >= startFrame;
    }
    // Length-weighted activity (0 when the total length is not positive), the union's range.
    void absorb(const DiarizerSegment& other);
    void extendEnd(std::int64_t frame);
    void extendStart(std::int64_t frame);

    bool operator==(const DiarizerSegment& other) const {
        return startFrame == other.startFrame && endFrame == other.endFrame && speakerIndex == other.speakerIndex;
    }
    std::strong_ordering operator<=>(const DiarizerSegment& other) const {
        if (const auto order = startFrame <=> other.startFrame; order != 0) return order;
        if (const auto order = endFrame <=> other.endFrame; order != 0) return order;
        return speakerIndex <=> other.speakerIndex;
    }
};

}  // namespace sonarith
