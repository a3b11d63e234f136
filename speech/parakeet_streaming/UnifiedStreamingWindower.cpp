#include "speech/parakeet_streaming/UnifiedStreamingWindower.hpp"

#include <algorithm>

namespace sonarith {

std::optional<UnifiedStreamingWindower::WindowPlan> UnifiedStreamingWindower::nextWindow(std::int64_t totalSamples,
                                                                                         bool isFinal) {
    if (finalFlushEmitted) return std::nullopt;
    std::int64_t end = consumedSamples + config.chunkSamples() + (consumedSamples == 0 ? config.rightSamples() : 0);
    if (totalSamples < end) {
        if (!(isFinal && totalSamples > 0 && totalSamples >= consumedSamples)) return std::nullopt;
        end = totalSamples;
    }
    const bool isFinalWindow = isFinal && end >= totalSamples;
    if (isFinalWindow) finalFlushEmitted = true;
    const std::int64_t frame = config.frameSamples;
    const std::int64_t start = (std::max<std::int64_t>(0, end - config.windowSamples()) + frame - 1) / frame * frame;
    consumedSamples = end;
    return WindowPlan{start, end, start / frame, isFinalWindow ? 0 : config.rightFrames};
}

void UnifiedStreamingWindower::reset() {
    consumedSamples = 0;
    decodedFrames = 0;
    finalFlushEmitted = false;
}

}  // namespace sonarith
