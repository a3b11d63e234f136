// The streaming detector: one chunk at a time to speech-start and speech-end
// events, with a start and a lower end threshold, a minimum silence before an
// end and padding that moves starts earlier and ends later.

#include <algorithm>
#include <cmath>

#include "speech/vad/VadManager.hpp"

namespace sonarith {

VadStreamResult VadManager::processStreamingChunk(std::span<const float> chunk, const VadStreamState& state,
                                                  const VadSegmentationConfig& config, bool returnSeconds,
                                                  int timeResolution) {
    config.checkPreconditions();
    std::lock_guard lock(mutex_);
    const VadResult scored = scoreChunk(chunk, state.modelState);

    const auto chunkLength = static_cast<std::int64_t>(chunk.size());
    const std::int64_t end = state.processedSamples + chunkLength;
    const float startThreshold = speechStartThreshold(config);
    const float endThreshold = config.effectiveNegativeThreshold(startThreshold);
    const std::int64_t pad = vadSampleCount(config.speechPadding);
    const std::int64_t minSilence = vadSampleCount(config.minSilenceDuration);
    const float p = scored.probability;

    VadStreamState next{scored.outputState, state.triggered, state.tempEndSample, end};
    std::optional<VadStreamEvent> event;
    if (p >= startThreshold) {
        next.tempEndSample.reset();
        if (!next.triggered) {
            next.triggered = true;
            event = VadStreamEvent{VadStreamEvent::Kind::speechStart, std::max<std::int64_t>(0, end - pad - chunkLength), {}};
        }
    } else if (p < endThreshold && next.triggered) {
        if (!next.tempEndSample) next.tempEndSample = end;
        if (end - *next.tempEndSample >= minSilence) {
            event = VadStreamEvent{VadStreamEvent::Kind::speechEnd,
                                   std::max<std::int64_t>(0, *next.tempEndSample + pad - chunkLength), {}};
            next.tempEndSample.reset();
            next.triggered = false;
        }
    }
    if (event && returnSeconds) {
        const double scale = std::pow(10.0, timeResolution);
        event->time = std::round(static_cast<double>(event->sampleIndex) / sampleRate * scale) / scale;
    }
    return VadStreamResult{std::move(next), event, p};
}

}  // namespace sonarith
