#pragma once
// The geometry of a Parakeet Unified build: encoder frames of left context,
// chunk and look-ahead per streaming window, the audio time base, the mel
// bands and the prediction network's state. One encoder frame is
// `frameSamples` samples (80 ms at 16 kHz).
//
// The four streaming builds the system uses (latency, frames L/C/R):
// 2080 ms 70/13/13, 1120 ms 70/7/7, 640 ms 70/7/1, 320 ms 70/2/2. The
// defaults below are the 2080 ms build, which the offline recognizer uses
// as well.

#include <cstdint>
#include <string>

namespace sonarith {

struct UnifiedConfig {
    std::int64_t leftFrames = 70;
    std::int64_t chunkFrames = 13;
    std::int64_t rightFrames = 13;
    std::int64_t sampleRate = 16000;
    std::int64_t frameSamples = 1280;
    std::int64_t melFeatures = 128;
    std::int64_t decoderLayers = 2;
    std::int64_t decoderHidden = 640;
    std::int64_t blankIdx = 1024;
    std::int64_t maxSymbolsPerFrame = 10;

    bool operator==(const UnifiedConfig&) const = default;

    // "70_13_13": the frames of left context, chunk and look-ahead.
    [[nodiscard]] std::string contextSuffix() const;
    // Samples of one full window: (L + C + R) × frameSamples.
    [[nodiscard]] std::int64_t windowSamples() const { return (leftFrames + chunkFrames + rightFrames) * frameSamples; }
    [[nodiscard]] std::int64_t chunkSamples() const { return chunkFrames * frameSamples; }
    [[nodiscard]] std::int64_t rightSamples() const { return rightFrames * frameSamples; }
    // Delay from a chunk's first sample arriving to its decoding: (C + R)
    // frames in milliseconds, truncated.
    [[nodiscard]] std::int64_t latencyMs() const {
        return (chunkFrames + rightFrames) * frameSamples * 1000 / sampleRate;
    }

    // Stops the process (fatal) unless chunk, frame and sample rate are at
    // least 1 and both contexts at least 0: a window loop over a zero chunk
    // would never end.
    void validateForStreaming() const;

    // The build with the given frames and every other field at its default.
    [[nodiscard]] static UnifiedConfig context(std::int64_t left, std::int64_t chunk, std::int64_t right);
};

}  // namespace sonarith
