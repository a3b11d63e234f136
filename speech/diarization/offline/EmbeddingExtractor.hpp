#pragma once
// Turns one chunk of audio and per-speaker frame masks into one 256-value
// speaker embedding per mask with the WeSpeaker model ("waveform" [3, 160000]
// and "mask" [3, F] -> "embedding", row 0 read). Audio shorter than the
// 160000-sample window is tiled to fill it, longer audio contributes its
// first 160000 samples; the mask frames beyond the audio repeat the frames it
// covers. A mask whose values sum below the activity threshold gets 256
// zeros without a model call.
//
// Arrays are made per call: one extractor may serve several threads.

#include "speech/core/AppLogger.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace platform {
class MLModel;
class MLMultiArray;
}  // namespace platform

namespace sonarith {

class ANEMemoryOptimizer;

class EmbeddingExtractor {
public:
    static constexpr std::int64_t windowSamples = 160000;
    static constexpr std::int64_t batchRows = 3;
    static constexpr std::size_t embeddingSize = 256;

    // Logs "EmbeddingExtractor ready with ANE memory optimizer".
    explicit EmbeddingExtractor(std::shared_ptr<platform::MLModel> embeddingModel);

    // One embedding per mask, in mask order (F = the first mask's length).
    // Allocation failures throw DiarizerError.memoryAllocationFailed; a
    // prediction error ends the call; a missing "embedding" output gives zeros.
    [[nodiscard]] std::vector<std::vector<float>> getEmbeddings(std::span<const float> audio,
                                                                const std::vector<std::vector<float>>& masks,
                                                                float minActivityThreshold) const;

    // Row 0 of `buffer` ([3, 160000]) gets the first min(n, 160000) samples,
    // tiled to the end of the row when 0 < n < 160000; other rows untouched.
    static void fillWaveformBuffer(std::span<const float> audio, platform::MLMultiArray& buffer);

    [[nodiscard]] const std::shared_ptr<platform::MLModel>& wespeakerModel() const { return wespeakerModel_; }
    [[nodiscard]] const AppLogger& logger() const { return logger_; }

private:
    std::vector<float> extractEmbedding(const platform::MLMultiArray& output) const;

    std::shared_ptr<platform::MLModel> wespeakerModel_;
    AppLogger logger_{"EmbeddingExtractor"};
    std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer_;
};

}  // namespace sonarith
