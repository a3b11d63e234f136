#include "speech/diarization/offline/SegmentationProcessor.hpp"

#include "base/NumberText.hpp"
#include "platform/ml/MLFeatureValue.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "platform/ml/MLPredictionOptions.hpp"
#include "speech/ml/ANEMemoryOptimizer.hpp"
#include "speech/ml/DiarizerError.hpp"
#include "speech/ml/MLMultiArrayOperations.hpp"
#include "speech/ml/ZeroCopyDiarizerFeatureProvider.hpp"

#include <algorithm>
#include <array>
#include <cstring>

namespace sonarith {

namespace {

using platform::MLMultiArray;

// Class index -> local speakers of that class.
constexpr std::array<std::array<int, 2>, 7> powersetClasses = {{
    {-1, -1},
    {0, -1},
    {1, -1},
    {2, -1},
    {0, 1},
    {0, 2},
    {1, 2},
}};

// Batch 0 of a [1, F, C] output, read through its strides.
SegmentationProcessor::Segments classScores(const MLMultiArray& output) {
    const auto& shape = output.shape();
    if (shape.size() != 3 || shape[0] < 1) {
        throw DiarizerError::processingFailed("Unexpected segments output shape " +
                                              platform::shapeDescription(shape));
    }
    const std::int64_t frames = shape[1];
    const std::int64_t classes = shape[2];
    SegmentationProcessor::Segments scores(1);
    scores[0].resize(static_cast<std::size_t>(frames));
    for (std::int64_t f = 0; f < frames; ++f) {
        auto& row = scores[0][static_cast<std::size_t>(f)];
        row.resize(static_cast<std::size_t>(classes));
        for (std::int64_t c = 0; c < classes; ++c) {
            const std::array<std::int64_t, 3> at{0, f, c};
            row[static_cast<std::size_t>(c)] = static_cast<float>(output.valueAtOffset(output.offsetOfIndices(at)));
        }
    }
    return scores;
}

}  // namespace

SegmentationProcessor::SegmentationProcessor() : memoryOptimizer_(std::make_shared<ANEMemoryOptimizer>()) {}

SegmentationProcessor::Result SegmentationProcessor::getSegments(std::span<const float> audioChunk,
                                                                 const platform::MLModel& segmentationModel,
                                                                 std::int64_t chunkSize) const {
    auto input = memoryOptimizer_->createAlignedArray({1, 1, chunkSize}, platform::MLMultiArrayDataType::float32);
    // Zero-filled: a short chunk is padded with silence. The innermost stride is 1.
    const std::size_t count = std::min(audioChunk.size(), static_cast<std::size_t>(std::max<std::int64_t>(chunkSize, 0)));
    if (count > 0) {
        float* row = static_cast<float*>(input->dataPointer()) + input->offsetOfLinearIndex(0);
        std::memcpy(row, audioChunk.data(), count * sizeof(float));
    }

    const ZeroCopyDiarizerFeatureProvider provider({{"audio", platform::MLFeatureValue::fromMultiArray(input)}});
    const platform::MLPredictionOptions options;
    prefetchToNeuralEngine(*input);
    auto output = segmentationModel.prediction(provider, options);

    const auto value = output->featureValue("segments");
    const auto segments = value ? value->multiArrayValue() : nullptr;
    if (!segments) throw DiarizerError::processingFailed("Missing segments output from segmentation model");

    std::size_t outsideTable = 0;
    Result result{powersetConversion(classScores(*segments), &outsideTable), std::move(output)};
    if (outsideTable > 0) {
        logger_.error("Segmentation output has " + tolvane::numberText(segments->shape()[2]) + " classes; " +
                      tolvane::numberText(outsideTable) +
                      " frame(s) whose best class has no speaker set are left silent");
    }
    return result;
}

SegmentationProcessor::Segments SegmentationProcessor::powersetConversion(const Segments& scores,
                                                                          std::size_t* outsideTable) {
    Segments activity;
    activity.reserve(scores.size());
    std::size_t outside = 0;
    for (const auto& batch : scores) {
        auto& rows = activity.emplace_back(batch.size(), std::vector<float>(speakerCount, 0.0f));
        for (std::size_t f = 0; f < batch.size(); ++f) {
            const auto& classes = batch[f];
            if (classes.empty()) continue;
            std::size_t best = 0;
            for (std::size_t c = 1; c < classes.size(); ++c) {
                if (classes[c] > classes[best]) best = c;  // ties keep the lower class
            }
            if (best >= powersetClasses.size()) {
                ++outside;
                continue;
            }
            for (int speaker : powersetClasses[best]) {
                if (speaker >= 0) rows[f][static_cast<std::size_t>(speaker)] = 1.0f;
            }
        }
    }
    if (outsideTable) *outsideTable = outside;
    return activity;
}

}  // namespace sonarith
