#pragma once
// Queries over the speaker correction history. The interface operations each
// run one read on the queue; the static operations run inside the caller's
// open transaction and never begin or end one themselves, so the caller
// decides what is committed. Database failures pass through unchanged; a row
// this build cannot read raises UnreadableSpeakerCorrectionError.

#include "core/attribution/SpeakerCorrection.hpp"
#include "core/transcription/TranscriptEditSnapshot.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace tolvane {

class Database;
class DatabaseQueue;

class SpeakerCorrectionRepositoryProtocol {
public:
    virtual ~SpeakerCorrectionRepositoryProtocol() = default;
    [[nodiscard]] virtual std::optional<SpeakerCorrectionState> fetchState(const UUID& transcriptionId) = 0;
    // The active chain of the transcription's state, root first; empty
    // without a state row. Throws SpeakerCorrectionHistoryError.
    [[nodiscard]] virtual std::vector<SpeakerCorrection> fetchActiveCorrections(const UUID& transcriptionId) = 0;
    // Every edit of the transcription, by sequence.
    [[nodiscard]] virtual std::vector<SpeakerCorrection> fetchHistory(const UUID& transcriptionId) = 0;
};

class SpeakerCorrectionRepository final : public SpeakerCorrectionRepositoryProtocol {
public:
    explicit SpeakerCorrectionRepository(std::shared_ptr<DatabaseQueue> dbQueue) : dbQueue_(std::move(dbQueue)) {}

    [[nodiscard]] std::optional<SpeakerCorrectionState> fetchState(const UUID& transcriptionId) override;
    [[nodiscard]] std::vector<SpeakerCorrection> fetchActiveCorrections(const UUID& transcriptionId) override;
    [[nodiscard]] std::vector<SpeakerCorrection> fetchHistory(const UUID& transcriptionId) override;

    // Every edit of the transcription made against `fingerprint`, whatever
    // its branch state, by sequence ascending.
    [[nodiscard]] static std::vector<SpeakerCorrection> fetchHistory(Database& db, const UUID& transcriptionId,
                                                                     const TranscriptFingerprint& fingerprint);
    // Every edit of the transcription, of every fingerprint, by sequence.
    [[nodiscard]] static std::vector<SpeakerCorrection> fetchHistory(Database& db, const UUID& transcriptionId);
    // From the state's head along the parent links to the root, returned root
    // first. Empty without a head (nothing is read). The whole history is
    // read once and walked iteratively. Throws SpeakerCorrectionHistoryError
    // (`missingHead`, `mismatchedTranscription`, `mismatchedFingerprint`,
    // `cycle`) naming the edit where the walk stopped.
    [[nodiscard]] static std::vector<SpeakerCorrection> fetchActiveCorrections(Database& db,
                                                                               const SpeakerCorrectionState& state);
    // One more than the transcription's highest sequence (1 without edits).
    [[nodiscard]] static std::int64_t nextSequence(Database& db, const UUID& transcriptionId);
    // Every `redo` edit of the transcription and fingerprint becomes `abandoned`.
    static void abandonRedoBranch(Database& db, const UUID& transcriptionId, const TranscriptFingerprint& fingerprint);
    // The lowest-sequence `redo` edit of the state's fingerprint whose parent
    // is the state's head (or that has no parent when there is no head).
    [[nodiscard]] static std::optional<SpeakerCorrection> fetchRedoCandidate(Database& db,
                                                                             const SpeakerCorrectionState& state);
    // Writes a new edit row.
    static void insert(Database& db, const SpeakerCorrection& correction);

private:
    std::shared_ptr<DatabaseQueue> dbQueue_;
};

}  // namespace tolvane
