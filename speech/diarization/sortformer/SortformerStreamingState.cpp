#include "speech/diarization/sortformer/SortformerStreamingState.hpp"

#include <algorithm>

namespace sonarith {

namespace {

std::size_t bufferValues(long long frames, int dims) {
    return static_cast<std::size_t>(std::max(frames, 0LL)) * static_cast<std::size_t>(std::max(dims, 0));
}

}  // namespace

SortformerStreamingState::SortformerStreamingState(const SortformerConfig& config)
    : meanSilenceEmbedding(static_cast<std::size_t>(std::max(config.preEncoderDims, 0)), 0.0F) {
    spkcache.reserve(
        bufferValues(static_cast<long long>(config.spkcacheLen) + config.spkcacheUpdatePeriod, config.preEncoderDims));
    fifo.reserve(bufferValues(static_cast<long long>(config.fifoLen) + config.chunkLen, config.preEncoderDims));
}

void SortformerStreamingState::cleanup() {
    spkcache.clear();
    fifo.clear();
    meanSilenceEmbedding.clear();
    spkcacheLength = 0;
    fifoLength = 0;
    silenceFrameCount = 0;
    spkcachePreds.reset();
    fifoPreds.reset();
}

}  // namespace sonarith
