#pragma once
// The stored history of a transcription's speaker and text corrections: one
// immutable row per applied edit in `speaker_corrections`, each naming the
// edit it was applied on top of, and the tip of the history in
// `speaker_correction_states` (SpeakerCorrectionState).
//
// Every edit is bound to the fingerprint of the automatic transcript it was
// made against. Stored forms: UUIDs as 16-byte blobs (text read too), dates as
// UTC text with milliseconds, the command as its JSON payload, `operation`
// and `branchState` as their raw texts.

#include "base/Date.hpp"
#include "base/EnumTable.hpp"
#include "base/Error.hpp"
#include "base/UUID.hpp"
#include "core/attribution/SpeakerCorrectionCommand.hpp"
#include "core/speakers/TranscriptFingerprint.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace tolvane {

class Row;

// Where an edit stands in the history.
enum class SpeakerCorrectionBranchState { current, redo, abandoned };
constexpr auto enumTable(SpeakerCorrectionBranchState) {
    using enum SpeakerCorrectionBranchState;
    return enumRawValues<SpeakerCorrectionBranchState>({
        {current, "current"},
        {redo, "redo"},
        {abandoned, "abandoned"},
    });
}

// One applied edit.
struct SpeakerCorrection {
    UUID id;
    UUID transcriptionId;
    // The edit that was the tip when this one was applied; none for a root.
    std::optional<UUID> parentId;
    // Order within the transcription's whole history, from 1.
    std::int64_t sequence = 0;
    TranscriptFingerprint transcriptFingerprint;
    SpeakerCorrectionCommand payload;
    SpeakerCorrectionBranchState branchState = SpeakerCorrectionBranchState::current;
    Date createdAt;
    // The kind stored beside the payload. A record made here takes it from the
    // payload; a row read from the database keeps the stored text, so a row
    // whose two names differ can be recognised as malformed.
    SpeakerCorrectionOperation operation = payload.operation();

    bool operator==(const SpeakerCorrection&) const = default;

    // Reads a row of `speaker_corrections`; throws UnreadableSpeakerCorrectionError.
    [[nodiscard]] static SpeakerCorrection fromRow(const Row& row);
};

// A history row that this build cannot read (a payload or a stored name from a
// newer build, or a damaged value), named by the row's id so that readers can
// report that one row instead of failing anonymously.
class UnreadableSpeakerCorrectionError final : public Error {
public:
    UnreadableSpeakerCorrectionError(UUID correctionId, std::string detail)
        : correctionId_(correctionId), detail_(std::move(detail)) {}

    [[nodiscard]] const UUID& correctionId() const { return correctionId_; }
    [[nodiscard]] const std::string& detail() const { return detail_; }

    [[nodiscard]] std::string description() const override {
        return "The speaker correction " + correctionId_.uuidString() + " could not be read: " + detail_;
    }
    [[nodiscard]] std::string typeName() const override { return "UnreadableSpeakerCorrectionError"; }
    [[nodiscard]] std::string caseName() const override { return "unreadableCorrection"; }
    bool operator==(const UnreadableSpeakerCorrectionError& other) const {
        return correctionId_ == other.correctionId_ && detail_ == other.detail_;
    }

private:
    UUID correctionId_;
    std::string detail_;
};

// A fault of the history itself, at the edit with `correctionId` (none for
// `concurrentModification`).
class SpeakerCorrectionHistoryError final : public Error {
public:
    enum class Case { missingHead, mismatchedTranscription, mismatchedFingerprint, cycle, concurrentModification };
    friend constexpr auto enumTable(Case) {
        using enum Case;
        return enumCaseNames<Case>({
            {missingHead, "missingHead"},
            {mismatchedTranscription, "mismatchedTranscription"},
            {mismatchedFingerprint, "mismatchedFingerprint"},
            {cycle, "cycle"},
            {concurrentModification, "concurrentModification"},
        });
    }

    static SpeakerCorrectionHistoryError missingHead(UUID id) { return {Case::missingHead, id}; }
    static SpeakerCorrectionHistoryError mismatchedTranscription(UUID id) { return {Case::mismatchedTranscription, id}; }
    static SpeakerCorrectionHistoryError mismatchedFingerprint(UUID id) { return {Case::mismatchedFingerprint, id}; }
    static SpeakerCorrectionHistoryError cycle(UUID id) { return {Case::cycle, id}; }
    static SpeakerCorrectionHistoryError concurrentModification() { return {Case::concurrentModification, std::nullopt}; }

    [[nodiscard]] Case errorCase() const { return case_; }
    [[nodiscard]] const std::optional<UUID>& correctionId() const { return correctionId_; }

    [[nodiscard]] std::string description() const override;
    [[nodiscard]] std::string typeName() const override { return "SpeakerCorrectionHistoryError"; }
    [[nodiscard]] std::string caseName() const override { return std::string(tolvane::caseName(case_)); }
    bool operator==(const SpeakerCorrectionHistoryError& other) const {
        return case_ == other.case_ && correctionId_ == other.correctionId_;
    }

private:
    SpeakerCorrectionHistoryError(Case errorCase, std::optional<UUID> id) : case_(errorCase), correctionId_(id) {}

    Case case_;
    std::optional<UUID> correctionId_;
};

}  // namespace tolvane
