#include "speech/diarization/common/DiarizerTimelineConfig.hpp"

#include "base/Error.hpp"

#include <algorithm>
#include <cmath>
#include <string>

namespace sonarith {

float evaluateActivity(DiarizerActivityType type, float probability) {
    switch (type) {
    case DiarizerActivityType::sigmoids:
        return probability;
    case DiarizerActivityType::logits: {
        const float p = std::clamp(probability, 0.000001f, 0.999999f);
        return std::log(p / (1.0f - p));
    }
    }
    return probability;
}

std::int64_t framesForSeconds(float seconds, float frameDurationSeconds) {
    const float frames = std::round(seconds / frameDurationSeconds);
    // 2^63 is exactly representable; anything at or beyond it does not fit.
    constexpr float limit = 9223372036854775808.0f;
    if (!std::isfinite(frames) || frames >= limit || frames < -limit) {
        tolvane::fatal("a duration in seconds does not convert to a frame count");
    }
    return static_cast<std::int64_t>(frames);
}

DiarizerTimelineConfig DiarizerTimelineConfig::fromSeconds(const Seconds& settings) {
    DiarizerTimelineConfig config;
    config.numSpeakers = settings.numSpeakers;
    config.frameDurationSeconds = settings.frameDurationSeconds;
    config.onsetThreshold = settings.onsetThreshold;
    config.offsetThreshold = settings.offsetThreshold;
    config.setOnsetPadSeconds(settings.onsetPadSeconds);
    config.setOffsetPadSeconds(settings.offsetPadSeconds);
    config.setMinDurationOn(settings.minDurationOn);
    config.setMinDurationOff(settings.minDurationOff);
    config.activityType = settings.activityType;
    config.maxStoredFrames = settings.maxStoredFrames;
    config.storeSegments = settings.storeSegments;
    return config;
}

DiarizerTimelineConfig DiarizerTimelineConfig::defaultConfig(std::int64_t numSpeakers, float frameDurationSeconds) {
    DiarizerTimelineConfig config;
    config.numSpeakers = numSpeakers;
    config.frameDurationSeconds = frameDurationSeconds;
    return config;
}

DiarizerTimelineConfig DiarizerTimelineConfig::sortformerDefault() { return defaultConfig(4, 0.08f); }

}  // namespace sonarith
