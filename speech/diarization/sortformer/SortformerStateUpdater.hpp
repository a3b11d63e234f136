#pragma once
// Applies one streaming Sortformer model run to the streaming memory: the
// chunk's core frames become final and join the FIFO, its right-context
// frames are returned as tentative, the oldest FIFO frames move into the
// speaker cache when the FIFO overflows (silent ones also feed the silence
// mean), and an overflowing cache is compressed back to `spkcacheLen` frames
// that best represent each speaker slot, plus silence placeholders.
//
// S = numSpeakers, D = preEncoderDims; stores are frame-major. Model outputs
// come from a downloaded model: sizes are checked before anything is read.
// A value without locks; the diarizer calls it under its own lock.

#include "speech/diarization/sortformer/SortformerStreamingState.hpp"
#include "speech/hub/SortformerConfig.hpp"

#include <span>
#include <vector>

namespace sonarith {

class SortformerStateUpdater {
public:
    struct TopK {
        // Cache frame per position (0 where disabled).
        std::vector<int> indices;
        // The position takes the silence embedding.
        std::vector<bool> isDisabled;
    };

    explicit SortformerStateUpdater(SortformerConfig config) : config_(std::move(config)) {}

    // `chunk` holds the chunk's embeddings (cut to its valid frames), `preds`
    // the model's probabilities for the cache, FIFO and chunk frames in that
    // order; the contexts are in output frames. Throws
    // SortformerError::insufficientPredsLength or insufficientChunkLength
    // (also for a chunk of fewer frames than both contexts) before the FIFO
    // or the cache change.
    [[nodiscard]] StreamingUpdateResult streamingUpdate(SortformerStreamingState& state, std::span<const float> chunk,
                                                        std::span<const float> preds, int leftContext,
                                                        int rightContext) const;

    // 1 / (1 + e^-x) of every value.
    [[nodiscard]] static std::vector<float> applySigmoid(std::span<const float> values);

    // The steps of an update, public for tests.
    void updateSilenceProfile(SortformerStreamingState& state, std::span<const float> embs,
                              std::span<const float> preds, int frameCount) const;
    void compressSpkcache(SortformerStreamingState& state) const;
    [[nodiscard]] std::vector<float> getLogPredScores(std::span<const float> preds, int frameCount) const;
    void disableLowScores(std::span<const float> preds, std::vector<float>& scores, int frameCount,
                          int minPosScores) const;
    [[nodiscard]] std::vector<float> boostTopKScores(std::vector<float> scores, int frameCount, int k,
                                                     float scaleFactor) const;
    [[nodiscard]] TopK getTopKIndices(const std::vector<float>& scores, int frameCount, int k) const;

    [[nodiscard]] const SortformerConfig& config() const { return config_; }

private:
    SortformerConfig config_;
};

}  // namespace sonarith
