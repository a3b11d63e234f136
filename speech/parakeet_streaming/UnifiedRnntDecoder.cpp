#include "speech/parakeet_streaming/UnifiedRnntDecoder.hpp"

#include "speech/core/ASRError.hpp"
#include "speech/ml/MLMultiArrayOperations.hpp"
#include "speech/parakeet_streaming/UnifiedFeatureProviders.hpp"

namespace sonarith {

using platform::MLFeatureValue;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

namespace {

std::shared_ptr<MLMultiArray> unifiedOutputArray(const platform::MLFeatureProvider& output, const std::string& name) {
    const auto value = output.featureValue(name);
    return value ? value->multiArrayValue() : nullptr;
}

}  // namespace

UnifiedRnntDecoder::UnifiedRnntDecoder(std::shared_ptr<platform::MLModel> decoderModel,
                                       std::shared_ptr<platform::MLModel> jointDecisionModel, UnifiedConfig config)
    : decoderModel_(std::move(decoderModel)),
      jointDecisionModel_(std::move(jointDecisionModel)),
      config_(config),
      hState_(zeroState(config_)),
      cState_(zeroState(config_)),
      lastToken_(static_cast<std::int32_t>(config_.blankIdx)) {}

std::shared_ptr<MLMultiArray> UnifiedRnntDecoder::zeroState(const UnifiedConfig& config) {
    auto state = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{config.decoderLayers, 1, config.decoderHidden},
                                                MLMultiArrayDataType::float32);
    resetData(*state, 0);
    return state;
}

void UnifiedRnntDecoder::reset() {
    auto h = zeroState(config_);
    auto c = zeroState(config_);
    hState_ = std::move(h);
    cState_ = std::move(c);
    lastToken_ = static_cast<std::int32_t>(config_.blankIdx);
}

UnifiedRnntDecoder::DecoderStep UnifiedRnntDecoder::runDecoder(std::int32_t token,
                                                               const std::shared_ptr<MLMultiArray>& h,
                                                               const std::shared_ptr<MLMultiArray>& c) const {
    auto targets = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 1}, MLMultiArrayDataType::int32);
    targets->setValue(0, token);
    auto targetLength = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1}, MLMultiArrayDataType::int32);
    targetLength->setValue(0, 1);
    const UnifiedDecoderFeatureProvider input(MLFeatureValue::fromMultiArray(h), MLFeatureValue::fromMultiArray(c),
                                              MLFeatureValue::fromMultiArray(std::move(targets)),
                                              MLFeatureValue::fromMultiArray(std::move(targetLength)));
    const auto output = decoderModel_->prediction(input);
    DecoderStep step{unifiedOutputArray(*output, "decoder"), unifiedOutputArray(*output, "h_out"),
                     unifiedOutputArray(*output, "c_out")};
    if (!step.decoderOutput || !step.hOut || !step.cOut) throw ASRError::processingFailed("Unified decoder failed");
    return step;
}

std::shared_ptr<MLMultiArray> UnifiedRnntDecoder::extractEncoderStep(const MLMultiArray& encoded,
                                                                     std::int64_t timeIndex) {
    const std::int64_t width = encoded.shape().at(1);
    const auto& strides = encoded.strides();
    auto step = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, width, 1}, MLMultiArrayDataType::float32);
    auto* out = static_cast<float*>(step->dataPointer());
    for (std::int64_t i = 0; i < width; ++i) {
        out[i] = static_cast<float>(encoded.valueAtOffset(timeIndex * strides[2] + i * strides[1]));
    }
    return step;
}

std::vector<UnifiedRnntDecoder::Emission> UnifiedRnntDecoder::decode(const MLMultiArray& encoded,
                                                                     std::int64_t frameBegin, std::int64_t frameEnd,
                                                                     std::int64_t globalFrameOffset) {
    // Everything runs on local copies; the state is stored only once every frame is done.
    std::int32_t last = lastToken_;
    std::shared_ptr<MLMultiArray> h = hState_;
    std::shared_ptr<MLMultiArray> c = cState_;
    DecoderStep step = runDecoder(last, h, c);
    std::vector<Emission> emissions;
    for (std::int64_t t = frameBegin; t < frameEnd; ++t) {
        const auto frame = extractEncoderStep(encoded, t);
        for (std::int64_t symbol = 0; symbol < config_.maxSymbolsPerFrame; ++symbol) {
            const UnifiedJointDecisionFeatureProvider input(MLFeatureValue::fromMultiArray(frame),
                                                            MLFeatureValue::fromMultiArray(step.decoderOutput));
            const auto output = jointDecisionModel_->prediction(input);
            const auto tokenArray = unifiedOutputArray(*output, "token_id");
            if (!tokenArray) throw ASRError::processingFailed("Unified joint decision missing token_id");
            const auto token = static_cast<std::int32_t>(tokenArray->value(0));
            if (token == config_.blankIdx) break;
            const auto probArray = unifiedOutputArray(*output, "token_prob");
            const float prob = probArray ? static_cast<float>(probArray->value(0)) : 0.0f;
            emissions.push_back(Emission{token, globalFrameOffset + t, prob});
            h = step.hOut;
            c = step.cOut;
            step = runDecoder(token, h, c);
            last = token;
        }
    }
    lastToken_ = last;
    hState_ = std::move(h);
    cState_ = std::move(c);
    return emissions;
}

}  // namespace sonarith
