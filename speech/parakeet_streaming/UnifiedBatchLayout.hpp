#pragma once
// The windows of the offline Parakeet Unified recognizer: 15 s rounded down
// to whole encoder frames (W = 239,360 samples at 16 kHz), overlapping by
// 2 s rounded down to whole frames and at most half a window (O = 32,000),
// one every W − O samples (the stride, 207,360). Window k starts at k × stride
// and ends at min(total, start + W).

#include <algorithm>
#include <cstdint>
#include <vector>

#include "speech/parakeet_streaming/UnifiedConfig.hpp"

namespace sonarith {

struct UnifiedBatchLayout {
    UnifiedConfig config;

    [[nodiscard]] std::int64_t windowSamples() const {
        return 15 * config.sampleRate / config.frameSamples * config.frameSamples;
    }
    [[nodiscard]] std::int64_t overlapSamples() const {
        const std::int64_t window = windowSamples();
        return std::min(window / 2, 2 * config.sampleRate) / config.frameSamples * config.frameSamples;
    }
    [[nodiscard]] std::int64_t strideSamples() const { return windowSamples() - overlapSamples(); }

    // The window starts for `totalSamples` samples: none for none, then 0 and
    // each further stride whose previous window ends before the total.
    [[nodiscard]] std::vector<std::int64_t> chunkStarts(std::int64_t totalSamples) const;
};

}  // namespace sonarith
