#pragma once
// Why a speaker or text correction could not be applied, and the failures of
// the speaker correction service.

#include "base/EnumTable.hpp"
#include "base/Error.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

// The raw value is the case name.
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
constexpr auto enumTable(UnresolvedSpeakerCorrectionReason) {
    using enum UnresolvedSpeakerCorrectionReason;
    return enumRawValues<UnresolvedSpeakerCorrectionReason>({
        {wrongFingerprint, "wrongFingerprint"},
        {missingAnchor, "missingAnchor"},
        {rangeMismatch, "rangeMismatch"},
        {invalidBoundary, "invalidBoundary"},
        {missingSpeaker, "missingSpeaker"},
        {invalidSpeaker, "invalidSpeaker"},
        {protectedSpeaker, "protectedSpeaker"},
        {reassignmentRequired, "reassignmentRequired"},
        {overlappingTargets, "overlappingTargets"},
        {invalidText, "invalidText"},
        {nonAdjacentTargets, "nonAdjacentTargets"},
        {mixedAssignments, "mixedAssignments"},
        {textAlignmentConflict, "textAlignmentConflict"},
        {malformedHistory, "malformedHistory"},
    });
}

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
    friend constexpr auto enumTable(Kind) {
        using enum Kind;
        return enumCaseNames<Kind>({
            {invalidCommand, "invalidCommand"},
            {transcriptionNotFound, "transcriptionNotFound"},
            {transcriptionIncomplete, "transcriptionIncomplete"},
            {timingsRequired, "timingsRequired"},
            {durableSegmentsRequired, "durableSegmentsRequired"},
            {untimedTranscriptEdit, "untimedTranscriptEdit"},
            {conflict, "conflict"},
            {malformedHistory, "malformedHistory"},
            {nothingToUndo, "nothingToUndo"},
            {nothingToRedo, "nothingToRedo"},
        });
    }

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
    [[nodiscard]] std::string caseName() const override { return std::string(tolvane::caseName(kind_)); }
    // Equal when case and reason are equal.
    [[nodiscard]] bool isEqual(const Error& other) const override;

private:
    SpeakerCorrectionServiceError(Kind kind, UnresolvedSpeakerCorrectionReason reason)
        : kind_(kind), reason_(reason) {}

    Kind kind_;
    std::optional<UnresolvedSpeakerCorrectionReason> reason_;
};

}  // namespace tolvane
