#include "speech/diarization/offline/EmbeddingExtractor.hpp"

#include "base/Error.hpp"
#include "base/NumberText.hpp"
#include "platform/ml/MLFeatureValue.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "platform/ml/MLPredictionOptions.hpp"
#include "speech/ml/ANEMemoryOptimizer.hpp"
#include "speech/ml/MLMultiArrayOperations.hpp"
#include "speech/ml/ZeroCopyDiarizerFeatureProvider.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <numeric>

namespace sonarith {

namespace {

using platform::MLMultiArray;

// Row 0 of a float32 array whose innermost stride is 1, as a writable span.
std::span<float> firstRow(MLMultiArray& array) {
    if (array.dataType() != platform::MLMultiArrayDataType::float32 || array.strides().empty() ||
        array.strides().back() != 1) {
        tolvane::fatal("EmbeddingExtractor needs float32 arrays with an innermost stride of 1");
    }
    const std::int64_t width = array.shape().empty() ? 0 : array.shape().back();
    float* base = static_cast<float*>(array.dataPointer()) + array.offsetOfLinearIndex(0);
    return {base, static_cast<std::size_t>(std::max<std::int64_t>(width, 0))};
}

// Repeats row[0, filled) until the row is full, doubling the copied span.
void tile(std::span<float> row, std::size_t filled) {
    if (filled == 0) return;
    for (std::size_t p = filled; p < row.size();) {
        const std::size_t k = std::min(row.size() - p, p);
        std::memcpy(row.data() + p, row.data(), k * sizeof(float));
        p += k;
    }
}

}  // namespace

EmbeddingExtractor::EmbeddingExtractor(std::shared_ptr<platform::MLModel> embeddingModel)
    : wespeakerModel_(std::move(embeddingModel)), memoryOptimizer_(std::make_shared<ANEMemoryOptimizer>()) {
    logger_.info("EmbeddingExtractor ready with ANE memory optimizer");
}

void EmbeddingExtractor::fillWaveformBuffer(std::span<const float> audio, MLMultiArray& buffer) {
    // Never more than the row holds, however long the audio.
    const std::span<float> row = firstRow(buffer);
    const std::size_t count = std::min(audio.size(), row.size());
    if (count > 0) std::memcpy(row.data(), audio.data(), count * sizeof(float));
    tile(row, count);
}

std::vector<std::vector<float>> EmbeddingExtractor::getEmbeddings(std::span<const float> audio,
                                                                  const std::vector<std::vector<float>>& masks,
                                                                  float minActivityThreshold) const {
    std::vector<std::vector<float>> embeddings;
    if (masks.empty()) return embeddings;
    const auto frames = static_cast<std::int64_t>(masks.front().size());
    // The mask frames covered by real audio, to the nearest frame (halves up).
    const std::int64_t samples = std::min<std::int64_t>(static_cast<std::int64_t>(audio.size()), windowSamples);
    const std::int64_t valid = std::min(frames, (frames * samples + windowSamples / 2) / windowSamples);

    // Made when the first mask needs the model, then shared by every mask.
    std::shared_ptr<MLMultiArray> waveform;
    std::shared_ptr<MLMultiArray> maskArray;
    for (const auto& mask : masks) {
        const float activity = std::accumulate(mask.begin(), mask.end(), 0.0f);
        if (activity < minActivityThreshold) {
            embeddings.emplace_back(embeddingSize, 0.0f);
            continue;
        }
        if (!waveform) {
            waveform = memoryOptimizer_->createAlignedArray({batchRows, windowSamples},
                                                            platform::MLMultiArrayDataType::float32);
            maskArray = memoryOptimizer_->createAlignedArray({batchRows, frames},
                                                             platform::MLMultiArrayDataType::float32);
            fillWaveformBuffer(audio, *waveform);
        }
        resetData(*maskArray, 0);
        // A mask longer than the first one is cut to it.
        const std::span<float> row = firstRow(*maskArray).first(std::min(mask.size(), static_cast<std::size_t>(frames)));
        const std::size_t prefix = std::min(static_cast<std::size_t>(valid), row.size());
        std::copy_n(mask.begin(), prefix, row.begin());
        tile(row, prefix);

        const ZeroCopyDiarizerFeatureProvider provider({{"waveform", platform::MLFeatureValue::fromMultiArray(waveform)},
                                                        {"mask", platform::MLFeatureValue::fromMultiArray(maskArray)}});
        const platform::MLPredictionOptions options;
        prefetchToNeuralEngine(*waveform);
        prefetchToNeuralEngine(*maskArray);
        const auto output = wespeakerModel_->prediction(provider, options);
        const auto value = output->featureValue("embedding");
        const auto array = value ? value->multiArrayValue() : nullptr;
        embeddings.push_back(array ? extractEmbedding(*array) : std::vector<float>(embeddingSize, 0.0f));
    }
    return embeddings;
}

std::vector<float> EmbeddingExtractor::extractEmbedding(const MLMultiArray& output) const {
    std::vector<float> embedding(embeddingSize, 0.0f);
    const auto& shape = output.shape();
    if (shape.empty() || shape.back() < static_cast<std::int64_t>(embeddingSize)) {
        logger_.error("Embedding output " + platform::shapeDescription(shape) + " has fewer than " +
                      tolvane::numberText(embeddingSize) + " values per row");
        return embedding;
    }
    // Row 0: the first 256 values of the innermost dimension, through the strides.
    for (std::size_t j = 0; j < embeddingSize; ++j) {
        embedding[j] = static_cast<float>(output.valueAtOffset(output.offsetOfLinearIndex(static_cast<std::int64_t>(j))));
    }
    return embedding;
}

}  // namespace sonarith
