#pragma once
// The memory of the streaming Nemotron 3 diarizer between model calls: a FIFO
// of the most recent pre-encoder embeddings and a speaker cache of frames
// chosen to represent every speaker heard so far. After each call the updater
// cuts the chunk's output to its valid core, moves frames from the FIFO into
// the cache and, when the cache overflows, compresses it to the frames with
// the best speaker scores plus one silence slot per speaker.
//
// Shapes are row-major; E = `preEncoderDims`, S = `numSpeakers`; frame counts
// are encoder frames. Model outputs come from a downloaded model: `update`
// checks their sizes before reading anything.

#include "speech/diarization/nemotron3/Nemotron3Config.hpp"

#include <span>
#include <utility>
#include <vector>

namespace sonarith {

struct Nemotron3StreamingState {
    // `spkcacheLen` rows of E; rows at or past `spkcacheLength` are zero.
    std::vector<float> spkcache;
    int spkcacheLength = 0;
    // `spkcacheLen` rows of S.
    std::vector<float> spkcachePreds;
    bool spkcacheCompressed = false;
    // `fifoLen` rows of E, oldest first; rows at or past `fifoLength` are zero.
    std::vector<float> fifo;
    int fifoLength = 0;
    // `fifoLen` rows of S.
    std::vector<float> fifoPreds;

    Nemotron3StreamingState() = default;
    explicit Nemotron3StreamingState(const Nemotron3Config& config);

    bool operator==(const Nemotron3StreamingState&) const = default;
};

// The speaker activity of a chunk's new output frames: `frameCount` rows of
// `numSpeakers` probabilities (speaker k of frame i at i x numSpeakers + k).
struct Nemotron3ChunkResult {
    std::vector<float> probabilities;
    int frameCount = 0;
    int numSpeakers = 0;

    bool operator==(const Nemotron3ChunkResult&) const = default;
};

class Nemotron3StateUpdater {
public:
    Nemotron3StateUpdater(Nemotron3Config config, std::vector<float> silenceEmbedding);

    // Applies one model call to `state`. `predictions` has a row of S per
    // encoder frame of what the model saw (cache rows, FIFO rows, then the
    // chunk's left context, core and right context); `highResPredictions` the
    // same at `upsampleFactor` rows per frame; `chunkEmbeddings` a row of E per
    // chunk frame, left context first. `chunkEncLength` counts the chunk's
    // valid frames with its left context; `lc` and `rc` are the context
    // frames present. Throws Nemotron3Error::inferenceFailed, leaving `state`
    // untouched, when an array is shorter than the rows read, and
    // Nemotron3Error::invalidState for a negative context.
    [[nodiscard]] Nemotron3ChunkResult update(Nemotron3StreamingState& state, std::span<const float> chunkEmbeddings,
                                              int chunkEncLength, std::span<const float> predictions,
                                              std::span<const float> highResPredictions, int lc, int rc) const;

    // Exactly `spkcacheLen` rows (embeddings, predictions) chosen from
    // `frameCount` candidate frames.
    [[nodiscard]] std::pair<std::vector<float>, std::vector<float>> compressSpkcache(std::span<const float> embs,
                                                                                     std::span<const float> preds,
                                                                                     int frameCount) const;
    [[nodiscard]] std::vector<float> logPredScores(std::span<const float> preds, int frameCount) const;
    void disableLowScores(std::span<const float> preds, std::vector<float>& scores, int frameCount,
                          int minPosScores) const;
    // Adds scaleFactor x ln 2 to each speaker's k best finite scores (the
    // earlier frame wins a tie).
    void boostTopKScores(std::vector<float>& scores, int frameCount, int k, float scaleFactor) const;
    // The k cache slots: frame indices in speaker-major, then time, order,
    // with slots that take the silence embedding marked disabled.
    [[nodiscard]] std::pair<std::vector<int>, std::vector<bool>> topKIndices(const std::vector<float>& scores,
                                                                             int frameCount, int k) const;

    [[nodiscard]] const Nemotron3Config& config() const { return config_; }
    [[nodiscard]] const std::vector<float>& silenceEmbedding() const { return silenceEmbedding_; }

private:
    Nemotron3Config config_;
    std::vector<float> silenceEmbedding_;
};

}  // namespace sonarith
