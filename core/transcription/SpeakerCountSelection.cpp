#include "core/transcription/SpeakerCountSelection.hpp"

namespace tolvane {

std::string SpeakerCountSelectionError::description() const {
    return "Exact speaker count " + std::to_string(count_) + " is outside the supported range " +
           std::to_string(SpeakerCountSelection::minimumExactCount) + "..." +
           std::to_string(SpeakerCountSelection::maximumExactCount) + ".";
}

SpeakerCountSelection SpeakerCountSelection::validated() const {
    if (exactCount && (*exactCount < minimumExactCount || *exactCount > maximumExactCount)) {
        throw SpeakerCountSelectionError::unsupportedExactCount(*exactCount);
    }
    return *this;
}

std::optional<SpeakerDiarizationConstraint> SpeakerCountSelection::constraint() const {
    const SpeakerCountSelection checked = validated();
    if (!checked.exactCount) return std::nullopt;
    return SpeakerDiarizationConstraint::exact(*checked.exactCount);
}

}  // namespace tolvane
