#pragma once
// The second neural stage of whole-file diarization. For every window that
// segmentation decoded it computes filter-bank features once (FBANK model,
// batches of windows), then for each local speaker active enough (outside
// overlap, when so configured) runs the embedding model on those features
// weighted by the speaker's mask, and projects the embeddings in batches
// through the PLDA transform. One `TimedEmbedding` per kept (window, local
// speaker) pair, in window then speaker order.
//
// Model contracts: FBANK input "audio" (float32, its declared shape, one
// window of samples), output "fbank_features"; a float32 four-dimensional
// output [a, b, rows, frames] is re-centred on the frames holding signal
// (frame f covers samples 160 f ..< 160 f + 400). Embedding inputs
// "fbank_features" (the FBANK output as it is) and "weights" (float32, its
// declared shape), output "embedding". Outputs are read through their
// strides; float16 is widened.
//
// The extractor keeps no state between calls apart from its pool of scratch
// arrays, so one extractor runs one pass at a time.

#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "platform/ml/MLModelDescription.hpp"
#include "speech/core/AppLogger.hpp"
#include "speech/diarization/offline/OfflineDiarizationRecords.hpp"
#include "speech/diarization/offline/OfflineDiarizerConfig.hpp"
#include "speech/diarization/offline/PLDATransform.hpp"
#include "speech/ml/ANEMemoryOptimizer.hpp"

namespace platform {
class MLBatchProvider;
class MLModel;
class MLMultiArray;
}  // namespace platform

namespace sonarith {

class AudioSampleSource;
class SegmentationChunkStream;

class OfflineEmbeddingExtractor {
public:
    static constexpr int defaultWeightFrameCount = 589;

    // Reads both models' descriptions. A model without a required input or
    // output logs the reason at error level and throws
    // OfflineDiarizationError::modelNotLoaded carrying it.
    OfflineEmbeddingExtractor(std::shared_ptr<const platform::MLModel> fbankModel,
                              std::shared_ptr<const platform::MLModel> embeddingModel, PLDATransform pldaTransform,
                              OfflineDiarizerConfig config);

    std::shared_ptr<const platform::MLModel> fbankModel;
    std::shared_ptr<const platform::MLModel> embeddingModel;
    PLDATransform pldaTransform;
    OfflineDiarizerConfig config;
    AppLogger logger;  // category "OfflineEmbedding"
    std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer;
    std::string fbankInputName = "audio";
    std::string fbankOutputName = "fbank_features";
    std::string fbankFeatureName = "fbank_features";
    std::string weightInputName = "weights";
    std::vector<std::int64_t> fbankInputShape;
    std::vector<std::int64_t> weightInputShape;
    int audioSampleCount = 0;
    int weightFrameCount = 0;
    int modelBatchLimit = 0;
    std::string embeddingOutputName = "embedding";

    // The streaming pass over all windows the stream delivers, until it ends.
    // Throws OfflineDiarizationError for count mismatches, the stream's, the
    // models' and the PLDA projection's errors unchanged, and
    // tolvane::CancellationError (checked before each window). No valid mask
    // at all gives an empty list.
    [[nodiscard]] std::vector<TimedEmbedding> extractEmbeddings(const AudioSampleSource& audioSource,
                                                                SegmentationChunkStream& segmentationStream,
                                                                std::stop_token stop = {});
    // The same pass over in-memory samples and a finished segmentation.
    [[nodiscard]] std::vector<TimedEmbedding> extractEmbeddings(std::vector<float> audio,
                                                                const SegmentationOutput& segmentation,
                                                                std::stop_token stop = {});

    // The embedding of [start, end) seconds (at most one window), tiled to a
    // whole window and weighted 1 on every frame. An empty or non-finite span
    // throws processingFailed "embedSpan: empty span [<start>s, <end>s)".
    [[nodiscard]] std::vector<float> embedSpan(const AudioSampleSource& audioSource, double startSeconds,
                                               double endSeconds) const;

    // Building blocks of the pass.
    [[nodiscard]] std::shared_ptr<platform::MLMultiArray> prepareFbankInput(const float* samples,
                                                                            std::int64_t length) const;
    [[nodiscard]] std::vector<std::shared_ptr<platform::MLMultiArray>> runFbankBatch(
        const std::vector<std::shared_ptr<platform::MLMultiArray>>& audioArrays) const;
    [[nodiscard]] std::shared_ptr<platform::MLMultiArray> runFbankModel(
        const std::shared_ptr<platform::MLMultiArray>& audioArray) const;
    [[nodiscard]] std::shared_ptr<platform::MLMultiArray> prepareWeightsInput(const std::vector<float>& weights) const;
    [[nodiscard]] std::vector<float> runEmbeddingModel(const std::shared_ptr<platform::MLMultiArray>& fbankFeatures,
                                                       const std::shared_ptr<platform::MLMultiArray>& weightsArray) const;

    // The features of a batch answer in input order; processingFailed when it
    // holds another number of results than `inputCount` or a result lacks
    // "fbank_features".
    [[nodiscard]] static std::vector<std::shared_ptr<platform::MLMultiArray>> fbankOutputs(
        const platform::MLBatchProvider& results, std::size_t inputCount);
    // In place, for float32 features [a, b, rows, frames] of float32 audio:
    // subtracts from each row of the first slice its mean over the frames
    // holding signal, unless every frame or no frame holds signal.
    static void recenterOnSignal(platform::MLMultiArray& features, const platform::MLMultiArray& audio);

    // Shape rules for model descriptions.
    [[nodiscard]] static int resolveElementCount(const std::optional<platform::MLMultiArrayConstraint>& constraint,
                                                 int fallback);
    [[nodiscard]] static int dimensionHint(const std::optional<platform::MLMultiArrayConstraint>& constraint);
    [[nodiscard]] static std::vector<std::int64_t> sanitizedShape(const std::vector<std::int64_t>& shape,
                                                                  const std::vector<std::int64_t>& fallback);
    [[nodiscard]] static std::vector<std::int64_t> sanitizedShape(
        const std::optional<platform::MLMultiArrayConstraint>& constraint, const std::vector<std::int64_t>& fallback);
    // `values` repeated from their start to exactly `length`; zeros when empty.
    [[nodiscard]] static std::vector<float> tiledWindow(const std::vector<float>& values, std::size_t length);

private:
    [[nodiscard]] std::int64_t windowSamples() const;
    void performEmbeddingWarmup() const;
};

}  // namespace sonarith
