#pragma once
// Why a speaker or text correction could not be applied, and the failures of
// the speaker correction service.

#include "base/Error.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

enum class UnresolvedSpeakerCorrectionReason {
    wrongFingerprint,
    missingAnchor,
    rangeMismatch,
    invalidBoundary,
    missingSpeaker,
    invalidSpeaker,
    protectedSpeaker,
    reassignmentRequired,
    overlappingTargets,
    invalidText,
    nonAdjacentTargets,
    mixedAssignments,
    textAlignmentConflict,
    malformedHistory,
};

inline constexpr std::array allUnresolvedSpeakerCorrectionReasons = {
    UnresolvedSpeakerCorrectionReason::wrongFingerprint,   UnresolvedSpeakerCorrectionReason::missingAnchor,
    UnresolvedSpeakerCorrectionReason::rangeMismatch,      UnresolvedSpeakerCorrectionReason::invalidBoundary,
    UnresolvedSpeakerCorrectionReason::missingSpeaker,     UnresolvedSpeakerCorrectionReason::invalidSpeaker,
    UnresolvedSpeakerCorrectionReason::protectedSpeaker,   UnresolvedSpeakerCorrectionReason::reassignmentRequired,
    UnresolvedSpeakerCorrectionReason::overlappingTargets, UnresolvedSpeakerCorrectionReason::invalidText,
    UnresolvedSpeakerCorrectionReason::nonAdjacentTargets, UnresolvedSpeakerCorrectionReason::mixedAssignments,
    UnresolvedSpeakerCorrectionReason::textAlignmentConflict, UnresolvedSpeakerCorrectionReason::malformedHistory,
};

// The raw value is the case name.
[[nodiscard]] std::string_view rawValue(UnresolvedSpeakerCorrectionReason reason);
// Exactly the fourteen case names, case-sensitive; anything else gives no value.
[[nodiscard]] std::optional<UnresolvedSpeakerCorrectionReason> unresolvedSpeakerCorrectionReasonFromRaw(
    std::string_view raw);

class SpeakerCorrectionServiceError final : public Error {
public:
    enum class Kind {
        invalidCommand,
        transcriptionNotFound,
        transcriptionIncomplete,
        timingsRequired,
        durableSegmentsRequired,
        untimedTranscriptEdit,
        conflict,
        malformedHistory,
        nothingToUndo,
        nothingToRedo,
    };

    static SpeakerCorrectionServiceError invalidCommand(UnresolvedSpeakerCorrectionReason reason) {
        return SpeakerCorrectionServiceError(Kind::invalidCommand, reason);
    }
    // Any case without a reason.
    explicit SpeakerCorrectionServiceError(Kind kind) : kind_(kind) {}

    [[nodiscard]] Kind kind() const { return kind_; }
    // The reason of `invalidCommand`.
    [[nodiscard]] std::optional<UnresolvedSpeakerCorrectionReason> reason() const { return reason_; }

    [[nodiscard]] std::string description() const override;
    [[nodiscard]] std::string typeName() const override { return "SpeakerCorrectionServiceError"; }
    [[nodiscard]] std::string caseName() const override;
    // Equal when case and reason are equal.
    [[nodiscard]] bool isEqual(const Error& other) const override;

private:
    SpeakerCorrectionServiceError(Kind kind, UnresolvedSpeakerCorrectionReason reason)
        : kind_(kind), reason_(reason) {}

    Kind kind_;
    std::optional<UnresolvedSpeakerCorrectionReason> reason_;
};

}  // namespace tolvane
