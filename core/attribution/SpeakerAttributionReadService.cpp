#include "core/attribution/SpeakerAttributionReadService.hpp"

#include "core/attribution/SpeakerAttributionResolver.hpp"
#include "core/attribution/SpeakerCorrectionRepository.hpp"
#include "core/database/Database.hpp"
#include "core/database/DatabaseQueue.hpp"
#include "core/database/Row.hpp"
#include "core/transcription/TranscriptEditSnapshot.hpp"

namespace tolvane {

namespace {

using Repo = SpeakerCorrectionRepository;

// No state, or a state of another automatic transcript: the replay without
// corrections, every flag false, no further query.
SpeakerAttributionProjection automaticProjection(const Transcription& transcription) {
    return {.automaticTranscription = transcription,
            .attribution = SpeakerAttributionResolver::resolve(transcription, {}, std::nullopt)};
}

// The projection of a transcription whose state belongs to its current
// automatic transcript.
SpeakerAttributionProjection projectionOverState(const Transcription& transcription,
                                                 const SpeakerCorrectionState& state,
                                                 const TranscriptFingerprint& fingerprint, Database& db) {
    SpeakerAttributionProjection projection{.automaticTranscription = transcription, .attribution = {}};
    try {
        const auto history = Repo::fetchHistory(db, transcription.id, fingerprint);
        projection.attribution = SpeakerAttributionResolver::resolve(transcription, history, state);
    } catch (const UnreadableSpeakerCorrectionError& error) {
        // Read like a fault of the chain: nothing replayed, the row named.
        projection.attribution = SpeakerAttributionResolver::resolve(transcription, {}, state);
        projection.attribution.unresolvedCorrections.push_back(
            {error.correctionId(), UnresolvedSpeakerCorrectionReason::malformedHistory});
    }
    projection.correctionsApplied = state.headId.has_value();
    projection.canUndo = projection.correctionsApplied;
    try {
        projection.canRedo = Repo::fetchRedoCandidate(db, state).has_value();
    } catch (const UnreadableSpeakerCorrectionError&) {
        projection.canRedo = true;  // a row follows the head, unreadable as it is
    }
    return projection;
}

}  // namespace

std::optional<SpeakerAttributionProjection> SpeakerAttributionReadService::resolve(const UUID& transcriptionId) {
    return dbQueue_->read([&](Database& db) -> std::optional<SpeakerAttributionProjection> {
        const auto row = db.fetchOne("SELECT * FROM transcriptions WHERE id = ?", {transcriptionId});
        if (!row) return std::nullopt;
        return resolve(Transcription::fromRow(*row), db);
    });
}

SpeakerAttributionProjection SpeakerAttributionReadService::resolve(const Transcription& transcription) {
    return dbQueue_->read([&](Database& db) { return resolve(transcription, db); });
}

Transcription SpeakerAttributionReadService::effectiveTranscription(const Transcription& transcription) {
    return dbQueue_->read([&](Database& db) {
        const auto state = SpeakerCorrectionState::fetch(db, transcription.id);
        if (!state || !state->headId) return transcription;
        return resolve(transcription, db).effectiveTranscription();
    });
}

SpeakerAttributionProjection SpeakerAttributionReadService::resolve(const Transcription& transcription, Database& db) {
    const auto state = SpeakerCorrectionState::fetch(db, transcription.id);
    if (!state) return automaticProjection(transcription);
    const auto fingerprint = SpeakerAttributionResolver::fingerprint(transcription);
    if (fingerprint.rawValue != state->transcriptFingerprint) return automaticProjection(transcription);
    return projectionOverState(transcription, *state, fingerprint, db);
}

std::optional<EffectiveSpeakerAttribution> InstalledSpeakerAttribution::effectiveAttribution(
    const Transcription& transcription, Database& db) const {
    const auto state = SpeakerCorrectionState::fetch(db, transcription.id);
    if (!state) return std::nullopt;
    const auto fingerprint = SpeakerAttributionResolver::fingerprint(transcription);
    if (fingerprint.rawValue != state->transcriptFingerprint) return std::nullopt;
    return projectionOverState(transcription, *state, fingerprint, db).attribution;
}

SpeakerAttributionProjection InstalledSpeakerAttribution::resolve(const Transcription& transcription,
                                                                  DatabaseQueue& dbQueue) const {
    return dbQueue.read([&](Database& db) { return SpeakerAttributionReadService::resolve(transcription, db); });
}

void installSpeakerAttribution() {
    const auto installed = std::make_shared<InstalledSpeakerAttribution>();
    installSpeakerCorrectionReplay(installed);
    installSpeakerAttributionProjectionResolver(installed);
}

}  // namespace tolvane
