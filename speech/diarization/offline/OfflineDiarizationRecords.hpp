#pragma once
// The values the whole-file diarization stages hand to each other:
// segmentation of all windows or of one streamed window, one timed speaker
// embedding per local speaker of a window, and the hand-over to clustering.
// Per-frame tables are indexed [window][frame][class or local speaker].

#include <memory>
#include <vector>

namespace sonarith {

class AudioSampleSource;

struct SegmentationOutput {
    std::vector<std::vector<std::vector<float>>> logProbs;       // natural-log class probabilities per frame
    std::vector<std::vector<std::vector<float>>> speakerWeights;  // activity in [0, 1] per local speaker
    int numChunks = 0;
    int numFrames = 0;
    int numSpeakers = 0;
    std::vector<double> chunkOffsets;  // window starts, seconds
    double frameDuration = 0;          // seconds per frame

    bool operator==(const SegmentationOutput&) const = default;
};

struct SegmentationChunk {
    int chunkIndex = 0;
    double chunkOffsetSeconds = 0;
    double frameDuration = 0;
    std::vector<std::vector<float>> logProbs;
    std::vector<std::vector<float>> speakerWeights;

    bool operator==(const SegmentationChunk&) const = default;
};

struct TimedEmbedding {
    int chunkIndex = 0;
    int speakerIndex = 0;
    int startFrame = 0;
    int endFrame = 0;  // inclusive
    std::vector<float> frameWeights;
    double startTime = 0;  // window start + frame duration x startFrame
    double endTime = 0;    // window start + frame duration x (endFrame + 1)
    std::vector<float> embedding256;
    std::vector<double> rho128;

    bool operator==(const TimedEmbedding&) const = default;
};

struct PreparedDiarization {
    std::shared_ptr<AudioSampleSource> audioSource;
    SegmentationOutput segmentation;
    std::vector<TimedEmbedding> timedEmbeddings;
    double audioLoadingSeconds = 0;
    double segmentationSeconds = 0;
    double embeddingExtractionSeconds = 0;
    double prepareWallSeconds = 0;

    [[nodiscard]] std::size_t embeddingCount() const { return timedEmbeddings.size(); }
    [[nodiscard]] int segmentationChunkCount() const { return segmentation.numChunks; }
};

}  // namespace sonarith
