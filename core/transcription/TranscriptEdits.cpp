// Guarded whole-text transcript edits of the transcription repository.

#include "core/database/Database.hpp"
#include "core/transcription/SegmentRepository.hpp"
#include "core/database/DatabaseQueue.hpp"
#include "core/database/Row.hpp"
#include "core/transcription/TranscriptEditSnapshot.hpp"
#include "core/transcription/TranscriptionRepository.hpp"

#include <algorithm>

namespace tolvane {

namespace {

using Status = Transcription::TranscriptionStatus;

std::optional<Transcription> fetchStored(Database& db, const UUID& id) {
    const auto row = db.fetchOne("SELECT * FROM transcriptions WHERE id = ?", {id});
    if (!row) return std::nullopt;
    return Transcription::fromRow(*row);
}

}  // namespace

std::optional<SpeakerCorrectionState> SpeakerCorrectionState::fetch(Database& db, const UUID& transcriptionId) {
    const auto row = db.fetchOne("SELECT * FROM speaker_correction_states WHERE transcriptionId = ?", {transcriptionId});
    if (!row) return std::nullopt;
    return SpeakerCorrectionState{
        .transcriptionId = row->uuid("transcriptionId"),
        .transcriptFingerprint = row->text("transcriptFingerprint"),
        .headId = row->optionalUUID("headId"),
        .revision = row->integer("revision"),
        .updatedAt = row->date("updatedAt"),
    };
}

std::string TranscriptEditError::description() const {
    switch (kind_) {
    case Kind::deleted: return "This recording was deleted. Your draft has not been saved.";
    case Kind::changed: return "The transcript changed. Copy your draft, then reopen the recording before editing again.";
    case Kind::timed: return "Edit timed transcripts one line at a time.";
    case Kind::unsupported: return "Transcript editing is unavailable.";
    }
    return {};
}

bool TranscriptEditSnapshot::matches(const Transcription& other) const {
    const Transcription& mine = transcription;
    return mine.id == other.id && mine.status == other.status && mine.rawTranscript == other.rawTranscript &&
           mine.cleanTranscript == other.cleanTranscript && mine.isTranscriptEdited == other.isTranscriptEdited &&
           mine.wordTimestamps == other.wordTimestamps && mine.transcriptSegments == other.transcriptSegments &&
           mine.diarizationSegments == other.diarizationSegments;
}

TranscriptEditSnapshot TranscriptionRepository::transcriptEditSnapshot(const Transcription& transcription) {
    return dbQueue_->read([&](Database& db) {
        auto stored = fetchStored(db, transcription.id);
        if (!stored) throw TranscriptEditError::deleted();
        const TranscriptEditSnapshot given{transcription, std::nullopt};
        if (!given.matches(*stored) || stored->status == Status::processing) throw TranscriptEditError::changed();
        auto state = SpeakerCorrectionState::fetch(db, transcription.id);
        return TranscriptEditSnapshot{std::move(*stored), std::move(state)};
    });
}

Transcription TranscriptionRepository::updateTranscriptText(const std::optional<std::string>& text,
                                                            const TranscriptEditSnapshot& expected) {
    return dbQueue_->write([&](Database& db) {
        auto stored = fetchStored(db, expected.transcription.id);
        if (!stored) throw TranscriptEditError::deleted();
        const auto state = SpeakerCorrectionState::fetch(db, expected.transcription.id);
        if (!expected.matches(*stored)) throw TranscriptEditError::changed();
        if (state != expected.correctionState) throw TranscriptEditError::changed();
        if (stored->status == Status::processing) throw TranscriptEditError::changed();
        if (stored->wordTimestamps && !stored->wordTimestamps->empty() && !stored->isTranscriptEdited) {
            throw TranscriptEditError::timed();
        }
        Transcription updated = std::move(*stored);
        if (text == updated.rawTranscript) {
            updated.cleanTranscript.reset();
            updated.isTranscriptEdited = false;
        } else {
            updated.cleanTranscript = text;
            updated.isTranscriptEdited = text.has_value();
        }
        // Never backwards, even when the clock was set back.
        updated.updatedAt = std::max(Date::now(), updated.updatedAt);
        (void)updated.update(db);
        if (collaborators_.segmentRebuilder) {
            collaborators_.segmentRebuilder->rebuildSegments(updated, db);
        } else {
            SegmentRepository::replaceSegments(SegmentRepository::deriveResolvedSegments(updated, db), updated.id, db);
        }
        db.execute("DELETE FROM cards WHERE transcriptionId = ?", {updated.id});
        return updated;
    });
}

}  // namespace tolvane
