#pragma once
// Settings and results of cutting a recording into speech regions, shared
// by offline segmentation and the streaming detector.

#include <cstdint>
#include <optional>

namespace sonarith {

struct VadSegmentationConfig {
    // Seconds; shortest speech region kept.
    double minSpeechDuration = 0.15;
    // Seconds of silence that end a speech region.
    double minSilenceDuration = 0.75;
    // Seconds a region may last before it is cut; infinity means no limit.
    double maxSpeechDuration = 14.0;
    // Seconds added before each start and after each end.
    double speechPadding = 0.1;
    // A silence whose lowest probability is at or below this is preferred as a cut point.
    float silenceThresholdForSplit = 0.3F;
    // Explicit end threshold; when present the start threshold derives from it.
    std::optional<float> negativeThreshold = std::nullopt;
    // Distance between the start and the end threshold.
    float negativeThresholdOffset = 0.15F;
    // Seconds a silence inside speech must exceed to become a cut candidate.
    double minSilenceAtMaxSpeech = 0.098;
    // When no candidate is clearly silent: cut at the longest (true) or the latest (false).
    bool useMaxPossibleSilenceAtMaxSpeech = true;

    [[nodiscard]] static VadSegmentationConfig defaultConfig() { return {}; }

    // `negativeThreshold` when present, else max(baseThreshold − offset, 0.01).
    [[nodiscard]] float effectiveNegativeThreshold(float baseThreshold) const;

    // The ranges every configuration must keep: split threshold in [0, 1],
    // durations and offset not negative, maximum speech above 0, negative
    // threshold absent or in [0, 1] (NaN fails every test). A violation is a
    // programming error and ends the process through fatal(); the detector's
    // segmentation and streaming calls check before they use a configuration.
    void checkPreconditions() const;

    bool operator==(const VadSegmentationConfig&) const = default;
};

// One speech region, in seconds from the start of the audio.
struct VadSegment {
    double startTime = 0;
    double endTime = 0;

    [[nodiscard]] double duration() const { return endTime - startTime; }
    // Seconds × rate, truncated.
    [[nodiscard]] std::int64_t startSample(int sampleRate) const;
    [[nodiscard]] std::int64_t endSample(int sampleRate) const;
    [[nodiscard]] std::int64_t sampleCount(int sampleRate) const { return endSample(sampleRate) - startSample(sampleRate); }

    bool operator==(const VadSegment&) const = default;
};

// Seconds as a whole number of samples, truncated toward zero; held within
// ±2^60 so that absurd settings cannot overflow the arithmetic on positions.
[[nodiscard]] std::int64_t vadSampleCount(double seconds, int sampleRate = 16000);

}  // namespace sonarith
