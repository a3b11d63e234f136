#pragma once
// The only writer of the speaker correction history: applies one user edit to
// a saved transcription, undoes the edit at the tip of the history, or redoes
// the last undone one.
//
// Every call is guarded by the fingerprint of the automatic transcript and the
// history revision that the caller last read (the `attribution.fingerprint`
// and `correctionRevision()` of its projection; a transcription without a
// state, or with one of an older automatic transcript, reads as revision 0).
// Either having moved on fails the call with `conflict`.
//
// Each call reads the clock once and then runs in one write transaction: the
// checks, the history and state writes, the replacement of the transcription's
// search segments and the deletion of its knowledge card commit together or
// not at all. State changes are compare-and-set on the revision the call
// started from and branch flips on the state the edit must still have, so a
// writer in another process is detected (`concurrentModification`) rather
// than overwritten.
//
// Failures: SpeakerCorrectionServiceError for the checks,
// SpeakerCorrectionHistoryError::concurrentModification for a lost
// compare-and-set, the database layer's errors unchanged.

#include "base/Date.hpp"
#include "base/UUID.hpp"
#include "core/attribution/SpeakerCorrection.hpp"
#include "core/attribution/SpeakerCorrectionCommand.hpp"
#include "core/speakers/SpeakerCorrectionServiceError.hpp"
#include "core/speakers/TranscriptFingerprint.hpp"
#include "core/transcription/EffectiveSpeakerAttribution.hpp"
#include "core/transcription/TranscriptEditSnapshot.hpp"
#include "core/transcription/Transcription.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tolvane {

class Database;
class DatabaseQueue;

// What a successful call leaves.
struct SpeakerCorrectionResult {
    EffectiveSpeakerAttribution attribution;
    // The state row's revision after the call.
    std::int64_t revision = 0;
    // The state has a head.
    bool canUndo = false;
    // The state has a redo candidate.
    bool canRedo = false;

    bool operator==(const SpeakerCorrectionResult&) const = default;
};

class SpeakerCorrectionServicing {
public:
    virtual ~SpeakerCorrectionServicing() = default;
    virtual SpeakerCorrectionResult apply(const UUID& transcriptionId, const SpeakerCorrectionCommand& command,
                                          const TranscriptFingerprint& expectedFingerprint,
                                          std::int64_t expectedRevision) = 0;
    virtual SpeakerCorrectionResult undo(const UUID& transcriptionId, const TranscriptFingerprint& expectedFingerprint,
                                         std::int64_t expectedRevision) = 0;
    virtual SpeakerCorrectionResult redo(const UUID& transcriptionId, const TranscriptFingerprint& expectedFingerprint,
                                         std::int64_t expectedRevision) = 0;
};

class SpeakerCorrectionService final : public SpeakerCorrectionServicing {
public:
    using Clock = std::function<Date()>;

    // `now` may be called from any thread; the default is the system clock.
    explicit SpeakerCorrectionService(std::shared_ptr<DatabaseQueue> dbQueue, Clock now = Date::now);

    SpeakerCorrectionResult apply(const UUID& transcriptionId, const SpeakerCorrectionCommand& command,
                                  const TranscriptFingerprint& expectedFingerprint,
                                  std::int64_t expectedRevision) override;
    SpeakerCorrectionResult undo(const UUID& transcriptionId, const TranscriptFingerprint& expectedFingerprint,
                                 std::int64_t expectedRevision) override;
    SpeakerCorrectionResult redo(const UUID& transcriptionId, const TranscriptFingerprint& expectedFingerprint,
                                 std::int64_t expectedRevision) override;

private:
    struct Context {
        Transcription transcription;
        TranscriptFingerprint fingerprint;
        // Every edit of the fingerprint, any branch state, by sequence.
        std::vector<SpeakerCorrection> history;
        SpeakerCorrectionState state;
    };

    // What loading does with a state row of another automatic transcript:
    // restart the history (none), or fail with the given case.
    using VersionMismatch = std::optional<SpeakerCorrectionServiceError::Kind>;

    static Context loadContext(const UUID& transcriptionId, const TranscriptFingerprint& expectedFingerprint,
                               std::int64_t expectedRevision, VersionMismatch versionMismatch, const Date& now,
                               Database& db);
    // Replays the new state's history, then republishes.
    static SpeakerCorrectionResult publish(const Transcription& transcription, const SpeakerCorrectionState& state,
                                           Database& db);
    // Replaces the search segments, deletes the card and builds the result.
    static SpeakerCorrectionResult republish(const Transcription& transcription, EffectiveSpeakerAttribution replay,
                                             const SpeakerCorrectionState& state, Database& db);

    std::shared_ptr<DatabaseQueue> dbQueue_;
    Clock now_;
};

}  // namespace tolvane
