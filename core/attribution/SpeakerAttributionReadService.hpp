#pragma once
// Reads a transcription as the user sees it: looks up its correction state and
// history, replays the active chain and returns the projection. Only reads;
// holds the queue and nothing else, caches nothing.
//
//   SpeakerAttributionReadService reader(manager.dbQueue());
//   if (const auto projection = reader.resolve(id)) show(projection->effectiveTranscription());
//
// Each operation runs in one read access, so every query of one resolution
// sees one state of the database. Callers that already hold an access use the
// static `resolve(transcription, db)` inside it.
//
// A history row this build cannot read (written by a newer one) does not fail
// the read: the transcript reads as automatic, the row is listed once as
// `malformedHistory` among the unresolved corrections and the flags still
// follow the state row. Every other database failure passes through.

#include "core/transcription/EffectiveSpeakerAttribution.hpp"
#include "core/transcription/SpeakerAttributionProjection.hpp"

#include <memory>
#include <optional>

namespace tolvane {

class Database;
class DatabaseQueue;

class SpeakerAttributionReadService final : public SpeakerAttributionReading {
public:
    explicit SpeakerAttributionReadService(std::shared_ptr<DatabaseQueue> dbQueue) : dbQueue_(std::move(dbQueue)) {}

    // None, and no further query, when no transcription has the id.
    [[nodiscard]] std::optional<SpeakerAttributionProjection> resolve(const UUID& transcriptionId) override;
    [[nodiscard]] SpeakerAttributionProjection resolve(const Transcription& transcription) override;
    [[nodiscard]] SpeakerAttributionProjection resolveWithin(const Transcription& transcription, Database& db) override {
        return resolve(transcription, db);
    }

    // Only the effective transcript. Decides from the state row alone when no
    // correction can apply (no state, or no head): then the given value comes
    // back without a fingerprint or a replay.
    [[nodiscard]] Transcription effectiveTranscription(const Transcription& transcription);

    // Inside the caller's access, read or write; issues only reads.
    [[nodiscard]] static SpeakerAttributionProjection resolve(const Transcription& transcription, Database& db);

private:
    std::shared_ptr<DatabaseQueue> dbQueue_;
};

// The resolution that lower layers reach through their installed seams: the
// segment store's replay (inside its own access) and the projection resolver
// over any open library. Stateless.
class InstalledSpeakerAttribution final : public SpeakerCorrectionReplaying,
                                          public SpeakerAttributionProjectionResolving {
public:
    // The replayed attribution when the transcription's correction state
    // belongs to its current automatic transcript; none otherwise.
    [[nodiscard]] std::optional<EffectiveSpeakerAttribution> effectiveAttribution(const Transcription& transcription,
                                                                                  Database& db) const override;
    [[nodiscard]] SpeakerAttributionProjection resolve(const Transcription& transcription,
                                                       DatabaseQueue& dbQueue) const override;
};

// Installs InstalledSpeakerAttribution as the correction replay and the
// projection resolver; the program calls it once at start-up.
void installSpeakerAttribution();

}  // namespace tolvane
