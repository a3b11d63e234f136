#include "speech/parakeet_streaming/UnifiedFeatureProviders.hpp"

namespace sonarith {

std::set<std::string> UnifiedEncoderFeatureProvider::featureNames() const { return {"mel", "mel_length"}; }

std::optional<platform::MLFeatureValue> UnifiedEncoderFeatureProvider::featureValue(const std::string& name) const {
    if (name == "mel") return mel_;
    if (name == "mel_length") return melLength_;
    return std::nullopt;
}

std::set<std::string> UnifiedDecoderFeatureProvider::featureNames() const {
    return {"targets", "target_length", "h_in", "c_in"};
}

std::optional<platform::MLFeatureValue> UnifiedDecoderFeatureProvider::featureValue(const std::string& name) const {
    if (name == "targets") return targets_;
    if (name == "target_length") return targetLength_;
    if (name == "h_in") return hIn_;
    if (name == "c_in") return cIn_;
    return std::nullopt;
}

std::set<std::string> UnifiedJointDecisionFeatureProvider::featureNames() const {
    return {"encoder_step", "decoder_step"};
}

std::optional<platform::MLFeatureValue> UnifiedJointDecisionFeatureProvider::featureValue(
    const std::string& name) const {
    if (name == "encoder_step") return encoderStep_;
    if (name == "decoder_step") return decoderStep_;
    return std::nullopt;
}

}  // namespace sonarith
