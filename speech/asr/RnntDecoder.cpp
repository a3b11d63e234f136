#include "speech/asr/RnntDecoder.hpp"

#include <algorithm>
#include <exception>

#include "speech/core/ASRError.hpp"

namespace sonarith {

using platform::MLFeatureValue;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

namespace {

std::shared_ptr<MLMultiArray> makeZeroState(std::int64_t layers, std::int64_t hiddenSize) {
    try {
        return std::make_shared<MLMultiArray>(std::vector<std::int64_t>{layers, 1, hiddenSize},
                                              MLMultiArrayDataType::float32);
    } catch (const std::exception& error) {
        tolvane::fatal(std::string("Failed to allocate RNNT decoder state: ") + error.what());
    }
}

std::shared_ptr<MLMultiArray> requiredRnntOutput(const platform::MLFeatureProvider& output, const std::string& name) {
    const auto value = output.featureValue(name);
    auto array = value ? value->multiArrayValue() : nullptr;
    if (!array) throw RnntDecoderError::missingOutput(name);
    return array;
}

std::shared_ptr<MLMultiArray> int32Scalar(std::vector<std::int64_t> shape, std::int32_t value) {
    auto array = std::make_shared<MLMultiArray>(std::move(shape), MLMultiArrayDataType::int32);
    array->setValueAtOffset(0, value);
    return array;
}

// Frame `t` of a [1, hidden, T] encoder output as a new [1, hidden, 1] array,
// read through the output's strides.
std::shared_ptr<MLMultiArray> extractEncoderStep(const MLMultiArray& encoderOutput, std::int64_t t,
                                                 std::int64_t hiddenDim) {
    auto step =
        std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, hiddenDim, 1}, MLMultiArrayDataType::float32);
    auto* out = static_cast<float*>(step->dataPointer());
    const auto& strides = encoderOutput.strides();
    for (std::int64_t i = 0; i < hiddenDim; ++i) {
        out[i] = static_cast<float>(encoderOutput.valueAtOffset(i * strides[1] + t * strides[2]));
    }
    return step;
}

// The last time step of a [1, C, T] prediction output with T ≥ 2; the output itself otherwise.
std::shared_ptr<MLMultiArray> sliceDecoderStep(const std::shared_ptr<MLMultiArray>& decoderOutput) {
    const auto& shape = decoderOutput->shape();
    if (shape.size() != 3 || shape[2] < 2) return decoderOutput;
    const std::int64_t channels = shape[1];
    auto step =
        std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, channels, 1}, MLMultiArrayDataType::float32);
    auto* out = static_cast<float*>(step->dataPointer());
    const auto& strides = decoderOutput->strides();
    for (std::int64_t i = 0; i < channels; ++i) {
        out[i] = static_cast<float>(decoderOutput->valueAtOffset(i * strides[1] + (shape[2] - 1) * strides[2]));
    }
    return step;
}

}  // namespace

RnntDecoder::RnntDecoder(std::shared_ptr<const platform::MLModel> decoderModel,
                         std::shared_ptr<const platform::MLModel> jointModel,
                         std::shared_ptr<const platform::MLModel> fusedModel)
    : decoderModel_(std::move(decoderModel)), jointModel_(std::move(jointModel)), fusedModel_(std::move(fusedModel)) {
    resetState();
}

void RnntDecoder::resetState() {
    hState_ = makeZeroState(layers, hiddenSize);
    cState_ = makeZeroState(layers, hiddenSize);
    lastToken_ = blankId;
}

RnntDecoder::DecodeResult RnntDecoder::decodeWithEOU(const MLMultiArray& encoderOutput, int /*timeOffset*/,
                                                     int skipFrames, std::optional<int> validOutLen) {
    const auto& shape = encoderOutput.shape();
    if (shape.size() != 3) {
        throw ASRError::processingFailed("Invalid encoder output shape: " + platform::shapeDescription(shape));
    }
    const std::int64_t hiddenDim = shape[1];
    const std::int64_t frames = shape[2];
    const std::int64_t end = validOutLen ? std::min<std::int64_t>(frames, *validOutLen) : frames;

    DecodeResult result;
    for (std::int64_t t = std::max(skipFrames, 0); t < end; ++t) {
        const auto encoderStep = extractEncoderStep(encoderOutput, t, hiddenDim);
        for (int symbol = 0; symbol < maxSymbolsPerStep; ++symbol) {
            StepResult step = fusedModel_ ? runFusedStep(encoderStep) : runReferenceStep(encoderStep);
            if (step.token == eouId) {
                result.eouDetected = true;
                return result;
            }
            if (step.token == blankId) break;
            result.tokenIds.push_back(step.token);
            result.tokenFrames.push_back(static_cast<int>(t));
            lastToken_ = step.token;
            hState_ = std::move(step.hidden);
            cState_ = std::move(step.cell);
        }
    }
    return result;
}

RnntDecoder::StepResult RnntDecoder::runFusedStep(const std::shared_ptr<MLMultiArray>& encoderStep) const {
    const platform::MLDictionaryFeatureProvider input(
        {{"targets", MLFeatureValue::fromMultiArray(int32Scalar({1, 1}, lastToken_))},
         {"h_in", MLFeatureValue::fromMultiArray(hState_)},
         {"c_in", MLFeatureValue::fromMultiArray(cState_)},
         {"encoder_step", MLFeatureValue::fromMultiArray(encoderStep)}});
    const auto output = fusedModel_->prediction(input);
    const auto tokenId = requiredRnntOutput(*output, "token_id");
    auto hidden = requiredRnntOutput(*output, "h_out");
    auto cell = requiredRnntOutput(*output, "c_out");
    return {static_cast<std::int32_t>(tokenId->valueAtOffset(0)), std::move(hidden), std::move(cell)};
}

RnntDecoder::StepResult RnntDecoder::runReferenceStep(const std::shared_ptr<MLMultiArray>& encoderStep) const {
    const platform::MLDictionaryFeatureProvider decoderInput(
        {{"targets", MLFeatureValue::fromMultiArray(int32Scalar({1, 1}, lastToken_))},
         {"target_length", MLFeatureValue::fromMultiArray(int32Scalar({1}, 1))},
         {"h_in", MLFeatureValue::fromMultiArray(hState_)},
         {"c_in", MLFeatureValue::fromMultiArray(cState_)}});
    const auto decoderOutput = decoderModel_->prediction(decoderInput);
    const auto decoderStep = sliceDecoderStep(requiredRnntOutput(*decoderOutput, "decoder"));

    const platform::MLDictionaryFeatureProvider jointInput(
        {{"encoder_step", MLFeatureValue::fromMultiArray(encoderStep)},
         {"decoder_step", MLFeatureValue::fromMultiArray(decoderStep)}});
    const auto jointOutput = jointModel_->prediction(jointInput);
    const auto tokenId = requiredRnntOutput(*jointOutput, "token_id");
    auto hidden = requiredRnntOutput(*decoderOutput, "h_out");
    auto cell = requiredRnntOutput(*decoderOutput, "c_out");
    return {static_cast<std::int32_t>(tokenId->valueAtOffset(0)), std::move(hidden), std::move(cell)};
}

}  // namespace sonarith
