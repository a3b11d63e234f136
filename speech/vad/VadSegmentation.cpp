#include "speech/vad/VadSegmentation.hpp"

#include <algorithm>
#include <cmath>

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
    // Far beyond any audio (2^60 samples is two million years at 16 kHz), and
    // small enough that sums and doubles of such counts cannot overflow.
    constexpr std::int64_t limit = std::int64_t{1} << 60;
    const double samples = std::trunc(seconds * sampleRate);
    if (std::isnan(samples)) return 0;
    if (samples >= static_cast<double>(limit)) return limit;
    if (samples <= -static_cast<double>(limit)) return -limit;
    return static_cast<std::int64_t>(samples);
}

std::int64_t VadSegment::startSample(int sampleRate) const { return vadSampleCount(startTime, sampleRate); }
std::int64_t VadSegment::endSample(int sampleRate) const { return vadSampleCount(endTime, sampleRate); }

}  // namespace sonarith
