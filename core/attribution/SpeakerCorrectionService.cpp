#include "core/attribution/SpeakerCorrectionService.hpp"

#include "core/attribution/SpeakerAttributionResolver.hpp"
#include "core/attribution/SpeakerCorrectionRepository.hpp"
#include "core/database/Database.hpp"
#include "core/database/DatabaseQueue.hpp"
#include "core/database/Row.hpp"
#include "core/transcription/KnowledgeSegmenter.hpp"
#include "core/transcription/SegmentRepository.hpp"

#include <algorithm>

namespace tolvane {

namespace {

using Repo = SpeakerCorrectionRepository;
using Branch = SpeakerCorrectionBranchState;
using ServiceError = SpeakerCorrectionServiceError;
using Kind = SpeakerCorrectionServiceError::Kind;

constexpr const char* restartSQL =
    "UPDATE speaker_correction_states\nSET transcriptFingerprint = ?, headId = NULL, revision = 0, updatedAt = ?\n"
    "WHERE transcriptionId = ?\n  AND transcriptFingerprint = ?\n  AND revision = ?";
constexpr const char* advanceSQL =
    "UPDATE speaker_correction_states\nSET transcriptFingerprint = ?, headId = ?, revision = ?, updatedAt = ?\n"
    "WHERE transcriptionId = ? AND revision = ?";
constexpr const char* flipSQL =
    "UPDATE speaker_corrections\nSET branchState = ?\nWHERE id = ? AND transcriptionId = ? AND branchState = ?";

// Runs a compare-and-set statement; anything but one changed row means another
// writer got there first.
void compareAndSet(Database& db, const char* sql, const StatementArguments& arguments) {
    db.execute(sql, arguments);
    if (db.changesCount() != 1) throw SpeakerCorrectionHistoryError::concurrentModification();
}

void advance(Database& db, const SpeakerCorrectionState& from, const SpeakerCorrectionState& to) {
    compareAndSet(db, advanceSQL,
                  {to.transcriptFingerprint, to.headId, to.revision, to.updatedAt, from.transcriptionId, from.revision});
}

void flip(Database& db, const SpeakerCorrection& edit, Branch to, Branch from) {
    compareAndSet(db, flipSQL, {rawValue(to), edit.id, edit.transcriptionId, rawValue(from)});
}

// A history row this build cannot read blocks every write.
std::vector<SpeakerCorrection> readableHistory(Database& db, const UUID& transcriptionId,
                                               const TranscriptFingerprint& fingerprint) {
    try {
        return Repo::fetchHistory(db, transcriptionId, fingerprint);
    } catch (const UnreadableSpeakerCorrectionError&) {
        throw ServiceError(Kind::malformedHistory);
    }
}

std::optional<SpeakerCorrection> readableRedoCandidate(Database& db, const SpeakerCorrectionState& state) {
    try {
        return Repo::fetchRedoCandidate(db, state);
    } catch (const UnreadableSpeakerCorrectionError&) {
        throw ServiceError(Kind::malformedHistory);
    }
}

bool isTimedTextEdit(SpeakerCorrectionOperation operation) {
    using enum SpeakerCorrectionOperation;
    return operation == editText || operation == mergeSegments || operation == reviseText;
}

}  // namespace

SpeakerCorrectionService::SpeakerCorrectionService(std::shared_ptr<DatabaseQueue> dbQueue, Clock now)
    : dbQueue_(std::move(dbQueue)), now_(now ? std::move(now) : Clock(Date::now)) {}

SpeakerCorrectionService::Context SpeakerCorrectionService::loadContext(const UUID& transcriptionId,
                                                                        const TranscriptFingerprint& expectedFingerprint,
                                                                        std::int64_t expectedRevision,
                                                                        VersionMismatch versionMismatch,
                                                                        const Date& now, Database& db) {
    const auto row = db.fetchOne("SELECT * FROM transcriptions WHERE id = ?", {transcriptionId});
    if (!row) throw ServiceError(Kind::transcriptionNotFound);
    Transcription transcription = Transcription::fromRow(*row);
    if (transcription.status != Transcription::TranscriptionStatus::completed) {
        throw ServiceError(Kind::transcriptionIncomplete);
    }
    if (!transcription.wordTimestamps || transcription.wordTimestamps->empty()) {
        throw ServiceError(Kind::timingsRequired);
    }
    if (!transcription.transcriptSegments || transcription.transcriptSegments->empty()) {
        throw ServiceError(Kind::durableSegmentsRequired);
    }
    TranscriptFingerprint fingerprint = SpeakerAttributionResolver::fingerprint(transcription);
    if (fingerprint != expectedFingerprint) throw ServiceError(Kind::conflict);

    const SpeakerCorrectionState fresh{transcriptionId, fingerprint.rawValue, std::nullopt, 0, now};
    std::optional<SpeakerCorrectionState> state = SpeakerCorrectionState::fetch(db, transcriptionId);
    if (!state) {
        if (expectedRevision != 0) throw ServiceError(Kind::conflict);
        db.execute(
            "INSERT INTO speaker_correction_states (transcriptionId, transcriptFingerprint, headId, revision, "
            "updatedAt) VALUES (?, ?, NULL, 0, ?)",
            {transcriptionId, fingerprint.rawValue, now});
        state = fresh;
    } else if (state->transcriptFingerprint == fingerprint.rawValue) {
        if (state->revision != expectedRevision) throw ServiceError(Kind::conflict);
    } else {
        // The automatic transcript was replaced since these edits were made;
        // they stay stored under their own fingerprint.
        if (versionMismatch) throw ServiceError(*versionMismatch);
        if (expectedRevision != 0) throw ServiceError(Kind::conflict);
        compareAndSet(db, restartSQL,
                      {fingerprint.rawValue, now, transcriptionId, state->transcriptFingerprint, state->revision});
        state = fresh;
    }

    std::vector<SpeakerCorrection> history = readableHistory(db, transcriptionId, fingerprint);
    if (!SpeakerAttributionResolver::resolve(transcription, history, state).unresolvedCorrections.empty()) {
        throw ServiceError(Kind::malformedHistory);
    }
    return {std::move(transcription), std::move(fingerprint), std::move(history), std::move(*state)};
}

SpeakerCorrectionResult SpeakerCorrectionService::apply(const UUID& transcriptionId,
                                                        const SpeakerCorrectionCommand& command,
                                                        const TranscriptFingerprint& expectedFingerprint,
                                                        std::int64_t expectedRevision) {
    const Date now = now_();
    return dbQueue_->write([&](Database& db) {
        Context context = loadContext(transcriptionId, expectedFingerprint, expectedRevision, std::nullopt, now, db);
        if (isTimedTextEdit(command.operation()) &&
            context.transcription.transcriptTextAlignment() == TranscriptTextAlignment::untimed) {
            throw ServiceError(Kind::untimedTranscriptEdit);
        }
        const SpeakerCorrection edit{
            .id = UUID(),
            .transcriptionId = transcriptionId,
            .parentId = context.state.headId,
            .sequence = Repo::nextSequence(db, transcriptionId),
            .transcriptFingerprint = context.fingerprint,
            .payload = command,
            .branchState = Branch::current,
            .createdAt = now,
        };
        std::vector<SpeakerCorrection> candidateHistory = context.history;
        candidateHistory.push_back(edit);
        const SpeakerCorrectionState candidateState{transcriptionId, context.fingerprint.rawValue, edit.id,
                                                    context.state.revision + 1, now};
        EffectiveSpeakerAttribution replay =
            SpeakerAttributionResolver::resolve(context.transcription, candidateHistory, candidateState);
        const auto& unresolved = replay.unresolvedCorrections;
        const auto refused = std::find_if(unresolved.begin(), unresolved.end(),
                                          [&](const UnresolvedSpeakerCorrection& u) { return u.correctionID == edit.id; });
        if (refused != unresolved.end()) throw ServiceError::invalidCommand(refused->reason);

        Repo::abandonRedoBranch(db, transcriptionId, context.fingerprint);
        Repo::insert(db, edit);
        advance(db, context.state, candidateState);
        return republish(context.transcription, std::move(replay), candidateState, db);
    });
}

SpeakerCorrectionResult SpeakerCorrectionService::undo(const UUID& transcriptionId,
                                                       const TranscriptFingerprint& expectedFingerprint,
                                                       std::int64_t expectedRevision) {
    const Date now = now_();
    return dbQueue_->write([&](Database& db) {
        const Context context =
            loadContext(transcriptionId, expectedFingerprint, expectedRevision, Kind::nothingToUndo, now, db);
        if (!context.state.headId) throw ServiceError(Kind::nothingToUndo);
        const auto head = std::find_if(context.history.begin(), context.history.end(),
                                       [&](const SpeakerCorrection& c) { return c.id == *context.state.headId; });
        if (head == context.history.end()) throw ServiceError(Kind::nothingToUndo);

        flip(db, *head, Branch::redo, Branch::current);
        const SpeakerCorrectionState next{transcriptionId, context.fingerprint.rawValue, head->parentId,
                                          context.state.revision + 1, now};
        advance(db, context.state, next);
        return publish(context.transcription, next, db);
    });
}

SpeakerCorrectionResult SpeakerCorrectionService::redo(const UUID& transcriptionId,
                                                       const TranscriptFingerprint& expectedFingerprint,
                                                       std::int64_t expectedRevision) {
    const Date now = now_();
    return dbQueue_->write([&](Database& db) {
        const Context context =
            loadContext(transcriptionId, expectedFingerprint, expectedRevision, Kind::nothingToRedo, now, db);
        const auto candidate = readableRedoCandidate(db, context.state);
        if (!candidate) throw ServiceError(Kind::nothingToRedo);

        flip(db, *candidate, Branch::current, Branch::redo);
        const SpeakerCorrectionState next{transcriptionId, context.fingerprint.rawValue, candidate->id,
                                          context.state.revision + 1, now};
        advance(db, context.state, next);
        return publish(context.transcription, next, db);
    });
}

SpeakerCorrectionResult SpeakerCorrectionService::publish(const Transcription& transcription,
                                                          const SpeakerCorrectionState& state, Database& db) {
    const auto history =
        readableHistory(db, transcription.id, TranscriptFingerprint{state.transcriptFingerprint});
    EffectiveSpeakerAttribution replay = SpeakerAttributionResolver::resolve(transcription, history, state);
    if (!replay.unresolvedCorrections.empty()) throw ServiceError(Kind::malformedHistory);
    return republish(transcription, std::move(replay), state, db);
}

SpeakerCorrectionResult SpeakerCorrectionService::republish(const Transcription& transcription,
                                                            EffectiveSpeakerAttribution replay,
                                                            const SpeakerCorrectionState& state, Database& db) {
    SegmentRepository::replaceSegments(KnowledgeSegmenter::deriveSegments(transcription, replay), transcription.id,
                                       db);
    db.execute("DELETE FROM cards WHERE transcriptionId = ?", {transcription.id});
    const bool canRedo = readableRedoCandidate(db, state).has_value();
    return {std::move(replay), state.revision, state.headId.has_value(), canRedo};
}

}  // namespace tolvane
