#pragma once
// A transcription as stored and as the user's speaker and text corrections
// leave it, and the interfaces through which readers ask for it.
//
// Corrections never rewrite the stored row: readers take
// `effectiveTranscription()` of a projection, which turns the replayed
// attribution back into a `Transcription` of the same shape as the stored one.
// Speaker attribution owns the replay and implements the interfaces below.

#include "base/UUID.hpp"
#include "core/transcription/EffectiveSpeakerAttribution.hpp"
#include "core/transcription/Transcription.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace tolvane {

class Database;
class DatabaseQueue;

struct SpeakerAttributionProjection {
    // The transcription as stored (as the caller gave it or as it was read).
    Transcription automaticTranscription;
    EffectiveSpeakerAttribution attribution;
    // The correction state belongs to this automatic transcript and has a head.
    bool correctionsApplied = false;
    bool canUndo = false;
    // An undone correction directly follows the head.
    bool canRedo = false;

    // The revision the caller passes back with its next correction.
    [[nodiscard]] std::int64_t correctionRevision() const { return attribution.correctionRevision; }

    // The transcript users see, export, cite and search. The stored value
    // unchanged when no correction applies or the replay changed no word,
    // speaker or turn and no text; otherwise a copy with speakers, speaker
    // count, words, turns and lines (and with text corrections the clean
    // transcript) from the attribution. `rawTranscript`, the id, dates, file
    // and meeting fields always stay the stored ones.
    [[nodiscard]] Transcription effectiveTranscription() const;

    // The id of a displayed line built from text corrections that is not one
    // stored line: a pure function of transcription, fingerprint and word
    // range, so the same line has the same id on every read.
    [[nodiscard]] static UUID effectiveSegmentID(const SpeakerEditableSegmentID& id);

    // The projection when no attribution reader is installed: the stored
    // transcription with an empty attribution and every flag false.
    [[nodiscard]] static SpeakerAttributionProjection uncorrected(Transcription transcription);

private:
    // Lines of a transcript without text corrections: the stored lines with
    // their speakers from the effective runs; none without stored lines.
    [[nodiscard]] std::optional<std::vector<TranscriptSegmentRecord>> materializedDurableSegments() const;
    // Lines of a transcript with text corrections: one per editable segment.
    [[nodiscard]] std::vector<TranscriptSegmentRecord> materializedTextCorrectedSegments() const;
};

// What readers of transcripts ask for projections. Database failures, also a
// row that cannot be read, pass through unchanged.
class SpeakerAttributionReading {
public:
    virtual ~SpeakerAttributionReading() = default;
    // None when no transcription has the id.
    [[nodiscard]] virtual std::optional<SpeakerAttributionProjection> resolve(const UUID& transcriptionId) = 0;
    // The given value is not read again.
    [[nodiscard]] virtual SpeakerAttributionProjection resolve(const Transcription& transcription) = 0;
    // Inside an access the caller already holds, read or write; only reads.
    [[nodiscard]] virtual SpeakerAttributionProjection resolveWithin(const Transcription& transcription,
                                                                     Database& db) = 0;
};

// Resolves the projection of a stored transcription over any open library.
// Speaker attribution installs the real one at start-up.
class SpeakerAttributionProjectionResolving {
public:
    virtual ~SpeakerAttributionProjectionResolving() = default;
    // Reads through `dbQueue`; throws the database layer's errors.
    [[nodiscard]] virtual SpeakerAttributionProjection resolve(const Transcription& transcription,
                                                               DatabaseQueue& dbQueue) const = 0;
};

// The resolver readers use; none until one is installed, and then every
// transcription reads as uncorrected.
void installSpeakerAttributionProjectionResolver(std::shared_ptr<const SpeakerAttributionProjectionResolving> resolver);
[[nodiscard]] std::shared_ptr<const SpeakerAttributionProjectionResolving> installedSpeakerAttributionProjectionResolver();

// The installed resolver's projection, or the uncorrected one without a resolver.
[[nodiscard]] SpeakerAttributionProjection resolveSpeakerAttributionProjection(const Transcription& transcription,
                                                                               DatabaseQueue& dbQueue);

}  // namespace tolvane
