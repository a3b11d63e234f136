#include "core/speakers/SpeakerVoiceprintAnswers.hpp"

namespace tolvane {

std::string SpeakerVoiceprintServiceError::caseName() const {
    switch (case_) {
        case Case::profileAlreadyUsed: return "profileAlreadyUsed";
        case Case::disabled: return "disabled";
        case Case::unknownProfile: return "unknownProfile";
        case Case::unsupportedSpeaker: return "unsupportedSpeaker";
    }
    return {};
}

std::string SpeakerVoiceprintServiceError::description() const {
    if (case_ == Case::profileAlreadyUsed) return "SpeakerVoiceprintServiceError.profileAlreadyUsed(" + bySpeakerId_ + ")";
    return "SpeakerVoiceprintServiceError." + caseName();
}

bool SpeakerVoiceprintServiceError::isEqual(const Error& other) const {
    const auto* same = dynamic_cast<const SpeakerVoiceprintServiceError*>(&other);
    return same != nullptr && same->case_ == case_ && same->bySpeakerId_ == bySpeakerId_;
}

}  // namespace tolvane
