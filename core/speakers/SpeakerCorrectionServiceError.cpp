#include "core/speakers/SpeakerCorrectionServiceError.hpp"

namespace tolvane {

std::string_view rawValue(UnresolvedSpeakerCorrectionReason reason) {
    switch (reason) {
    case UnresolvedSpeakerCorrectionReason::wrongFingerprint: return "wrongFingerprint";
    case UnresolvedSpeakerCorrectionReason::missingAnchor: return "missingAnchor";
    case UnresolvedSpeakerCorrectionReason::rangeMismatch: return "rangeMismatch";
    case UnresolvedSpeakerCorrectionReason::invalidBoundary: return "invalidBoundary";
    case UnresolvedSpeakerCorrectionReason::missingSpeaker: return "missingSpeaker";
    case UnresolvedSpeakerCorrectionReason::invalidSpeaker: return "invalidSpeaker";
    case UnresolvedSpeakerCorrectionReason::protectedSpeaker: return "protectedSpeaker";
    case UnresolvedSpeakerCorrectionReason::reassignmentRequired: return "reassignmentRequired";
    case UnresolvedSpeakerCorrectionReason::overlappingTargets: return "overlappingTargets";
    case UnresolvedSpeakerCorrectionReason::invalidText: return "invalidText";
    case UnresolvedSpeakerCorrectionReason::nonAdjacentTargets: return "nonAdjacentTargets";
    case UnresolvedSpeakerCorrectionReason::mixedAssignments: return "mixedAssignments";
    case UnresolvedSpeakerCorrectionReason::textAlignmentConflict: return "textAlignmentConflict";
    case UnresolvedSpeakerCorrectionReason::malformedHistory: return "malformedHistory";
    }
    return {};
}

std::optional<UnresolvedSpeakerCorrectionReason> unresolvedSpeakerCorrectionReasonFromRaw(std::string_view raw) {
    for (auto reason : allUnresolvedSpeakerCorrectionReasons) {
        if (rawValue(reason) == raw) return reason;
    }
    return std::nullopt;
}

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

std::string SpeakerCorrectionServiceError::caseName() const {
    switch (kind_) {
    case Kind::invalidCommand: return "invalidCommand";
    case Kind::transcriptionNotFound: return "transcriptionNotFound";
    case Kind::transcriptionIncomplete: return "transcriptionIncomplete";
    case Kind::timingsRequired: return "timingsRequired";
    case Kind::durableSegmentsRequired: return "durableSegmentsRequired";
    case Kind::untimedTranscriptEdit: return "untimedTranscriptEdit";
    case Kind::conflict: return "conflict";
    case Kind::malformedHistory: return "malformedHistory";
    case Kind::nothingToUndo: return "nothingToUndo";
    case Kind::nothingToRedo: return "nothingToRedo";
    }
    return {};
}

bool SpeakerCorrectionServiceError::isEqual(const Error& other) const {
    const auto* that = dynamic_cast<const SpeakerCorrectionServiceError*>(&other);
    return that != nullptr && that->kind_ == kind_ && that->reason_ == reason_;
}

}  // namespace tolvane
