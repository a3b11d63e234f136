#include "speech/asr/TdtModelInference.hpp"

#include <algorithm>
#include <limits>

#include "base/NumberText.hpp"
#include "platform/dsp/Vector.hpp"
#include "speech/asr/EncoderFrameView.hpp"
#include "speech/core/ASRError.hpp"
#include "speech/ml/ANEMemoryUtils.hpp"

namespace sonarith {

using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

namespace {

constexpr std::int64_t kDecoderHiddenSize = 640;
const std::vector<std::int64_t> kScalarShape{1, 1, 1};

bool indexFitsInt32(std::int64_t value) {
    return value >= std::numeric_limits<std::int32_t>::min() && value <= std::numeric_limits<std::int32_t>::max();
}

std::shared_ptr<MLMultiArray> jointArrayOutput(const platform::MLFeatureProvider& output, const std::string& key) {
    const auto value = output.featureValue(key);
    return value ? value->multiArrayValue() : nullptr;
}

std::shared_ptr<MLMultiArray> requiredJointOutput(const platform::MLFeatureProvider& output, const std::string& key) {
    auto array = jointArrayOutput(output, key);
    if (!array) throw ASRError::processingFailed("Joint decision output missing " + key);
    return array;
}

// Whether the model declares `name` as an output of [1, 1, 1] and no other shape.
bool declaresScalarOutput(const platform::MLModel& model, const std::string& name) {
    const auto& outputs = model.modelDescription().outputDescriptionsByName;
    const auto found = outputs.find(name);
    if (found == outputs.end() || !found->second.multiArrayConstraint) return false;
    const auto& constraint = *found->second.multiArrayConstraint;
    if (constraint.shape != kScalarShape) return false;
    switch (constraint.shapeConstraint.type) {
        case platform::MLMultiArrayShapeConstraintType::unspecified: return true;
        case platform::MLMultiArrayShapeConstraintType::enumerated:
            return std::all_of(constraint.shapeConstraint.enumeratedShapes.begin(),
                               constraint.shapeConstraint.enumeratedShapes.end(),
                               [](const auto& shape) { return shape == kScalarShape; });
        case platform::MLMultiArrayShapeConstraintType::range:
            return std::all_of(
                constraint.shapeConstraint.sizeRangeForDimension.begin(),
                constraint.shapeConstraint.sizeRangeForDimension.end(),
                [](const platform::MLSizeRange& range) { return range.lowerBound == 1 && range.upperBound == 1; });
    }
    return false;
}

template <typename Element, typename Stored>
std::vector<Element> elementsOf(const MLMultiArray& array) {
    const auto* memory = static_cast<const Stored*>(array.dataPointer());
    std::vector<Element> values(static_cast<std::size_t>(array.count()));
    if (array.isContiguous()) {
        for (std::size_t k = 0; k < values.size(); ++k) values[k] = static_cast<Element>(memory[k]);
    } else {
        for (std::size_t k = 0; k < values.size(); ++k) {
            values[k] = static_cast<Element>(memory[array.offsetOfLinearIndex(static_cast<std::int64_t>(k))]);
        }
    }
    return values;
}

}  // namespace

// ---------------------------------------------------------------- ReusableJointInputProvider

ReusableJointInputProvider::ReusableJointInputProvider(std::shared_ptr<MLMultiArray> encoderStep,
                                                       std::shared_ptr<MLMultiArray> decoderStep)
    : encoderStep_(std::move(encoderStep)), decoderStep_(std::move(decoderStep)) {}

std::set<std::string> ReusableJointInputProvider::featureNames() const { return {"encoder_step", "decoder_step"}; }

std::optional<platform::MLFeatureValue> ReusableJointInputProvider::featureValue(const std::string& name) const {
    if (name == "encoder_step") return platform::MLFeatureValue::fromMultiArray(encoderStep_);
    if (name == "decoder_step") return platform::MLFeatureValue::fromMultiArray(decoderStep_);
    return std::nullopt;
}

// ---------------------------------------------------------------- TdtJointStepBuffers

TdtJointStepBuffers TdtJointStepBuffers::make(int encoderHiddenSize, const platform::MLModel& jointModel) {
    TdtJointStepBuffers buffers;
    buffers.encoderStep =
        ANEMemoryUtils::createAlignedArray({1, encoderHiddenSize, 1}, MLMultiArrayDataType::float32, true);
    buffers.decoderStep =
        ANEMemoryUtils::createAlignedArray({1, kDecoderHiddenSize, 1}, MLMultiArrayDataType::float32, true);
    buffers.inputProvider = std::make_shared<ReusableJointInputProvider>(buffers.encoderStep, buffers.decoderStep);
    buffers.encoderDestPtr = static_cast<float*>(buffers.encoderStep->dataPointer());
    buffers.encoderDestStride = buffers.encoderStep->strides()[1];
    buffers.tokenIdBacking = std::make_shared<MLMultiArray>(kScalarShape, MLMultiArrayDataType::int32);
    buffers.tokenProbBacking = std::make_shared<MLMultiArray>(kScalarShape, MLMultiArrayDataType::float32);
    buffers.durationBacking = std::make_shared<MLMultiArray>(kScalarShape, MLMultiArrayDataType::int32);
    for (const auto& [name, backing] :
         {std::pair{"token_id", buffers.tokenIdBacking}, std::pair{"token_prob", buffers.tokenProbBacking},
          std::pair{"duration", buffers.durationBacking}}) {
        if (declaresScalarOutput(jointModel, name)) buffers.jointOutputBackings.emplace(name, backing);
    }
    return buffers;
}

// ---------------------------------------------------------------- TdtModelInference

TdtJointDecision TdtModelInference::runJointPrepared(const EncoderFrameView& encoderFrames, int timeIndex,
                                                     const platform::MLModel& model, TdtJointStepBuffers& buffers,
                                                     bool needsTopK) {
    encoderFrames.copyFrame(timeIndex, buffers.encoderDestPtr, buffers.encoderDestStride);
    // Consecutive joint steps keep the same backings; reassigning only when
    // they changed keeps the step free of allocation.
    if (predictionOptions.outputBackings != buffers.jointOutputBackings) {
        predictionOptions.outputBackings = buffers.jointOutputBackings;
    }
    const auto output = model.prediction(*buffers.inputProvider, predictionOptions);

    const auto tokenId = requiredJointOutput(*output, "token_id");
    const auto tokenProb = requiredJointOutput(*output, "token_prob");
    const auto duration = requiredJointOutput(*output, "duration");
    if (tokenId->count() != 1 || tokenProb->count() != 1 || duration->count() != 1) {
        throw ASRError::processingFailed("Joint decision returned unexpected tensor shapes");
    }
    TdtJointDecision decision;
    decision.token = static_cast<int>(tokenId->valueAtOffset(0));
    decision.probability = static_cast<float>(tokenProb->valueAtOffset(0));
    decision.durationBin = static_cast<int>(duration->valueAtOffset(0));
    if (needsTopK) {
        auto ids = extractInt32Array(*output, "top_k_ids");
        auto logits = extractFloat32Array(*output, "top_k_logits");
        if (ids.has_value() != logits.has_value()) {
            throw ASRError::processingFailed(
                "Joint decision top-K outputs must be present as a pair (top_k_ids + top_k_logits)");
        }
        if (ids && ids->size() != logits->size()) {
            throw ASRError::processingFailed(
                "Joint decision top-K length mismatch: " + tolvane::numberText(ids->size()) + " vs " +
                tolvane::numberText(logits->size()));
        }
        decision.topKIds = std::move(ids);
        decision.topKLogits = std::move(logits);
    }
    return decision;
}

std::shared_ptr<MLMultiArray> TdtModelInference::normalizeDecoderProjection(const MLMultiArray& projection,
                                                                            std::shared_ptr<MLMultiArray> into) {
    const auto& shape = projection.shape();
    const std::string shapeText = platform::shapeDescription(shape);
    if (shape.size() != 3) throw ASRError::processingFailed("Invalid decoder projection rank: " + shapeText);
    if (shape[0] != 1) {
        throw ASRError::processingFailed("Unsupported decoder batch dimension: " + tolvane::numberText(shape[0]));
    }
    if (projection.dataType() != MLMultiArrayDataType::float32) {
        throw ASRError::processingFailed("Unsupported decoder projection type: " +
                                         std::string(platform::caseName(projection.dataType())));
    }
    std::size_t hiddenAxis = 0;
    if (shape[2] == kDecoderHiddenSize) {
        hiddenAxis = 2;
    } else if (shape[1] == kDecoderHiddenSize) {
        hiddenAxis = 1;
    } else {
        throw ASRError::processingFailed("Decoder projection hidden size mismatch: " + shapeText);
    }
    if (shape[hiddenAxis == 2 ? 1 : 2] != 1) {
        throw ASRError::processingFailed("Decoder projection time axis must be 1: " + shapeText);
    }
    if (into) {
        if (into->dataType() != MLMultiArrayDataType::float32 ||
            into->shape() != std::vector<std::int64_t>{1, kDecoderHiddenSize, 1}) {
            throw ASRError::processingFailed("Prepared decoder step shape mismatch: " +
                                             platform::shapeDimensionsText(into->shape()));
        }
    } else {
        into = ANEMemoryUtils::createAlignedArray({1, kDecoderHiddenSize, 1}, MLMultiArrayDataType::float32, true);
    }
    const std::int64_t destinationStride = into->strides()[1];
    const std::int64_t sourceStride = projection.strides()[hiddenAxis];
    if (!indexFitsInt32(destinationStride))
        throw ASRError::processingFailed("Decoder destination stride exceeds supported range");
    if (!indexFitsInt32(sourceStride)) throw ASRError::processingFailed("Decoder projection stride exceeds supported range");
    platform::dsp::stridedCopy(static_cast<const float*>(projection.dataPointer()),
                               static_cast<std::size_t>(sourceStride), static_cast<float*>(into->dataPointer()),
                               static_cast<std::size_t>(destinationStride),
                               static_cast<std::size_t>(kDecoderHiddenSize));
    return into;
}

std::optional<std::vector<int>> TdtModelInference::extractInt32Array(const platform::MLFeatureProvider& output,
                                                                     const std::string& key) {
    const auto array = jointArrayOutput(output, key);
    if (!array) return std::nullopt;
    if (array->dataType() != MLMultiArrayDataType::int32) {
        throw ASRError::processingFailed("Expected Int32 for " + key + ", got " +
                                         tolvane::numberText(platform::rawValue(array->dataType())));
    }
    return elementsOf<int, std::int32_t>(*array);
}

std::optional<std::vector<float>> TdtModelInference::extractFloat32Array(const platform::MLFeatureProvider& output,
                                                                         const std::string& key) {
    const auto array = jointArrayOutput(output, key);
    if (!array) return std::nullopt;
    if (array->dataType() != MLMultiArrayDataType::float32) {
        throw ASRError::processingFailed("Expected Float32 for " + key + ", got " +
                                         tolvane::numberText(platform::rawValue(array->dataType())));
    }
    return elementsOf<float, float>(*array);
}

// ---------------------------------------------------------------- TdtDurationMapping

int TdtDurationMapping::mapDurationBin(int index, const std::vector<int>& durationBins) {
    if (index < 0 || static_cast<std::size_t>(index) >= durationBins.size()) {
        throw ASRError::processingFailed("Duration bin index out of range: " + tolvane::numberText(index));
    }
    return durationBins[static_cast<std::size_t>(index)];
}

}  // namespace sonarith
