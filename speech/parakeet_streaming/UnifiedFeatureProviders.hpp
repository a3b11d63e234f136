#pragma once
// The inputs of one prediction of each Parakeet Unified model, built for that
// prediction and then dropped. Each answers exactly its declared names; for
// any other name it has no value, so the runtime reports the input missing.

#include <memory>
#include <optional>
#include <set>
#include <string>

#include "platform/ml/MLFeatureProvider.hpp"
#include "platform/ml/MLFeatureValue.hpp"

namespace sonarith {

// "mel" and "mel_length".
class UnifiedEncoderFeatureProvider final : public platform::MLFeatureProvider {
public:
    UnifiedEncoderFeatureProvider(platform::MLFeatureValue mel, platform::MLFeatureValue melLength)
        : mel_(std::move(mel)), melLength_(std::move(melLength)) {}
    [[nodiscard]] std::set<std::string> featureNames() const override;
    [[nodiscard]] std::optional<platform::MLFeatureValue> featureValue(const std::string& name) const override;

private:
    platform::MLFeatureValue mel_;
    platform::MLFeatureValue melLength_;
};

// "targets", "target_length", "h_in" and "c_in".
class UnifiedDecoderFeatureProvider final : public platform::MLFeatureProvider {
public:
    UnifiedDecoderFeatureProvider(platform::MLFeatureValue hIn, platform::MLFeatureValue cIn,
                                  platform::MLFeatureValue targets, platform::MLFeatureValue targetLength)
        : hIn_(std::move(hIn)), cIn_(std::move(cIn)), targets_(std::move(targets)), targetLength_(std::move(targetLength)) {}
    [[nodiscard]] std::set<std::string> featureNames() const override;
    [[nodiscard]] std::optional<platform::MLFeatureValue> featureValue(const std::string& name) const override;

private:
    platform::MLFeatureValue hIn_;
    platform::MLFeatureValue cIn_;
    platform::MLFeatureValue targets_;
    platform::MLFeatureValue targetLength_;
};

// "encoder_step" and "decoder_step".
class UnifiedJointDecisionFeatureProvider final : public platform::MLFeatureProvider {
public:
    UnifiedJointDecisionFeatureProvider(platform::MLFeatureValue encoderStep, platform::MLFeatureValue decoderStep)
        : encoderStep_(std::move(encoderStep)), decoderStep_(std::move(decoderStep)) {}
    [[nodiscard]] std::set<std::string> featureNames() const override;
    [[nodiscard]] std::optional<platform::MLFeatureValue> featureValue(const std::string& name) const override;

private:
    platform::MLFeatureValue encoderStep_;
    platform::MLFeatureValue decoderStep_;
};

}  // namespace sonarith
