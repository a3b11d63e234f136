#include "speech/diarization/offline/SegmentationChunkStream.hpp"

#include <algorithm>

namespace sonarith {

std::optional<SegmentationChunk> ReplayedSegmentationStream::next(std::stop_token) {
    const auto count = static_cast<std::size_t>(std::max(output_.numChunks, 0));
    while (index_ < count) {
        const std::size_t i = index_++;
        if (i >= output_.speakerWeights.size() || output_.speakerWeights[i].empty()) continue;
        SegmentationChunk chunk;
        chunk.chunkIndex = static_cast<int>(i);
        chunk.chunkOffsetSeconds =
            i < output_.chunkOffsets.size() ? output_.chunkOffsets[i] : windowDurationSeconds_ * static_cast<double>(i);
        chunk.frameDuration = output_.frameDuration;
        if (i < output_.logProbs.size()) chunk.logProbs = output_.logProbs[i];
        chunk.speakerWeights = output_.speakerWeights[i];
        return chunk;
    }
    return std::nullopt;
}

}  // namespace sonarith
