#include "core/speakers/SpeakerCorrectionServiceError.hpp"

namespace tolvane {

std::string SpeakerCorrectionServiceError::description() const {
    switch (kind_) {
    case Kind::invalidCommand:
        switch (reason_.value_or(UnresolvedSpeakerCorrectionReason::wrongFingerprint)) {
        case UnresolvedSpeakerCorrectionReason::invalidText:
            return "Replacement text cannot be empty.";
        case UnresolvedSpeakerCorrectionReason::nonAdjacentTargets:
            return "Transcript lines must be adjacent and in transcript order.";
        case UnresolvedSpeakerCorrectionReason::mixedAssignments:
            return "Transcript lines must have the same speaker assignment before merging.";
        default:
            return "The correction no longer matches the current transcript. Read the latest transcript and retry.";
        }
    case Kind::transcriptionNotFound: return "Transcript not found.";
    case Kind::transcriptionIncomplete: return "Transcript editing is available after transcription completes.";
    case Kind::timingsRequired: return "Timed transcript editing requires word timestamps.";
    case Kind::durableSegmentsRequired: return "Timed transcript editing requires current transcript lines.";
    case Kind::untimedTranscriptEdit: return "This transcript has no safe timed-text alignment.";
    case Kind::conflict: return "The transcript changed since it was read. Read the latest transcript and retry.";
    case Kind::malformedHistory: return "Transcript correction history could not be read.";
    case Kind::nothingToUndo: return "There is no transcript correction to undo.";
    case Kind::nothingToRedo: return "There is no transcript correction to redo.";
    }
    return {};
}

bool SpeakerCorrectionServiceError::isEqual(const Error& other) const {
    const auto* that = dynamic_cast<const SpeakerCorrectionServiceError*>(&other);
    return that != nullptr && that->kind_ == kind_ && that->reason_ == reason_;
}

}  // namespace tolvane
