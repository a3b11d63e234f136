#include "speech/vad/VadSegmentation.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/Error.hpp"

namespace sonarith {

namespace {

bool atLeastZero(double value) { return value >= 0; }  // false for NaN
bool inUnitRange(double value) { return value >= 0 && value <= 1; }

}  // namespace

float VadSegmentationConfig::effectiveNegativeThreshold(float baseThreshold) const {
    if (negativeThreshold) return *negativeThreshold;
    return std::max(baseThreshold - negativeThresholdOffset, 0.01F);
}

void VadSegmentationConfig::checkPreconditions() const {
    if (!inUnitRange(silenceThresholdForSplit)) tolvane::fatal("VadSegmentationConfig: silenceThresholdForSplit must lie in [0, 1]");
    if (!atLeastZero(minSpeechDuration)) tolvane::fatal("VadSegmentationConfig: minSpeechDuration must be >= 0");
    if (!atLeastZero(minSilenceDuration)) tolvane::fatal("VadSegmentationConfig: minSilenceDuration must be >= 0");
    if (!(maxSpeechDuration > 0)) tolvane::fatal("VadSegmentationConfig: maxSpeechDuration must be > 0");
    if (!atLeastZero(speechPadding)) tolvane::fatal("VadSegmentationConfig: speechPadding must be >= 0");
    if (!atLeastZero(negativeThresholdOffset)) tolvane::fatal("VadSegmentationConfig: negativeThresholdOffset must be >= 0");
    if (!atLeastZero(minSilenceAtMaxSpeech)) tolvane::fatal("VadSegmentationConfig: minSilenceAtMaxSpeech must be >= 0");
    if (negativeThreshold && !inUnitRange(*negativeThreshold)) {
        tolvane::fatal("VadSegmentationConfig: negativeThreshold must lie in [0, 1]");
    }
}

std::int64_t vadSampleCount(double seconds, int sampleRate) {
    const double samples = std::trunc(seconds * sampleRate);
    // 2^63 is exactly representable; anything at or above it does not fit.
    constexpr double limit = 9223372036854775808.0;
    if (std::isnan(samples)) return 0;
    if (samples >= limit) return std::numeric_limits<std::int64_t>::max();
    if (samples < -limit) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(samples);
}

std::int64_t VadSegment::startSample(int sampleRate) const { return vadSampleCount(startTime, sampleRate); }
std::int64_t VadSegment::endSample(int sampleRate) const { return vadSampleCount(endTime, sampleRate); }

}  // namespace sonarith
