#pragma once
// The windows segmentation hands to embedding extraction, pulled one at a
// time. The driver's form is fed by the segmentation worker while the
// extractor reads; the replay form serves a finished `SegmentationOutput`.

#include <cstddef>
#include <optional>
#include <stop_token>

#include "speech/diarization/offline/OfflineDiarizationRecords.hpp"

namespace sonarith {

class SegmentationChunkStream {
public:
    virtual ~SegmentationChunkStream() = default;
    // The next window in order, waiting for it when needed; none once the
    // stream has ended. Rethrows the error the producer ended with;
    // tolvane::CancellationError when `stop` is requested while waiting.
    [[nodiscard]] virtual std::optional<SegmentationChunk> next(std::stop_token stop) = 0;
};

// Replays window i of a finished output for every i below `numChunks` with
// a non-empty `speakerWeights` entry: the offset from `chunkOffsets` (else
// window duration × i), the output's frame duration, the window's
// log-probabilities (empty when absent) and speaker weights.
class ReplayedSegmentationStream final : public SegmentationChunkStream {
public:
    ReplayedSegmentationStream(const SegmentationOutput& output, double windowDurationSeconds)
        : output_(output), windowDurationSeconds_(windowDurationSeconds) {}

    [[nodiscard]] std::optional<SegmentationChunk> next(std::stop_token stop) override;

private:
    const SegmentationOutput& output_;
    double windowDurationSeconds_;
    std::size_t index_ = 0;
};

}  // namespace sonarith
