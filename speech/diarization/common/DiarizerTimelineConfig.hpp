#pragma once
// Settings of the frame-level speaker timeline: slot count, frame duration,
// the two hysteresis thresholds, padding and minimum run and gap lengths (in
// frames, with seconds views), how much finalized history is kept, the scale
// of the activity averaged into each segment, and whether segments are kept.
//
// Frame initialiser: designated initialisers of the struct (an omitted slot
// count is 1, an omitted frame duration 0.08 s). Seconds initialiser:
// `fromSeconds`. Seconds convert to frames as round(seconds / frame duration)
// in 32-bit float, halves away from zero; a value that is not finite or does
// not fit 64 bits is a programming error.

#include "base/EnumTable.hpp"

#include <cstdint>
#include <optional>

namespace sonarith {

enum class DiarizerActivityType { sigmoids, logits };
constexpr auto enumTable(DiarizerActivityType) {
    using enum DiarizerActivityType;
    return tolvane::enumCaseNames<DiarizerActivityType>({{sigmoids, "sigmoids"}, {logits, "logits"}});
}

// The activity value of probability p: p itself for `sigmoids`; for `logits`
// the logit of p clamped to [0.000001, 0.999999], never infinite.
[[nodiscard]] float evaluateActivity(DiarizerActivityType type, float probability);

// round(seconds / frameDurationSeconds) in 32-bit float, halves away from zero.
[[nodiscard]] std::int64_t framesForSeconds(float seconds, float frameDurationSeconds);

struct DiarizerTimelineConfig {
    std::int64_t numSpeakers = 1;
    float frameDurationSeconds = 0.08f;
    float onsetThreshold = 0.5f;   // a silent slot starts at p > onset
    float offsetThreshold = 0.5f;  // a speaking slot goes on while p >= offset
    std::int64_t onsetPadFrames = 0;
    std::int64_t offsetPadFrames = 0;
    std::int64_t minFramesOn = 0;
    std::int64_t minFramesOff = 0;
    std::optional<std::int64_t> maxStoredFrames;  // none: keep all finalized frames; 0: keep none
    DiarizerActivityType activityType = DiarizerActivityType::sigmoids;
    bool storeSegments = true;

    struct Seconds {
        std::int64_t numSpeakers = 1;
        float frameDurationSeconds = 0.08f;
        float onsetThreshold = 0.5f;
        float offsetThreshold = 0.5f;
        float onsetPadSeconds = 0;
        float offsetPadSeconds = 0;
        float minDurationOn = 0;
        float minDurationOff = 0;
        DiarizerActivityType activityType = DiarizerActivityType::sigmoids;
        std::optional<std::int64_t> maxStoredFrames;
        bool storeSegments = true;
    };
    [[nodiscard]] static DiarizerTimelineConfig fromSeconds(const Seconds& settings);

    // The given slots and frame duration, thresholds 0.5, no padding or minimums.
    [[nodiscard]] static DiarizerTimelineConfig defaultConfig(std::int64_t numSpeakers, float frameDurationSeconds);
    // 4 slots of 0.08 s frames with the default settings.
    [[nodiscard]] static DiarizerTimelineConfig sortformerDefault();

    [[nodiscard]] float onsetPadSeconds() const { return frameDurationSeconds * static_cast<float>(onsetPadFrames); }
    [[nodiscard]] float offsetPadSeconds() const { return frameDurationSeconds * static_cast<float>(offsetPadFrames); }
    [[nodiscard]] float minDurationOn() const { return frameDurationSeconds * static_cast<float>(minFramesOn); }
    [[nodiscard]] float minDurationOff() const { return frameDurationSeconds * static_cast<float>(minFramesOff); }
    void setOnsetPadSeconds(float seconds) { onsetPadFrames = framesForSeconds(seconds, frameDurationSeconds); }
    void setOffsetPadSeconds(float seconds) { offsetPadFrames = framesForSeconds(seconds, frameDurationSeconds); }
    void setMinDurationOn(float seconds) { minFramesOn = framesForSeconds(seconds, frameDurationSeconds); }
    void setMinDurationOff(float seconds) { minFramesOff = framesForSeconds(seconds, frameDurationSeconds); }

    bool operator==(const DiarizerTimelineConfig&) const = default;
};

}  // namespace sonarith
