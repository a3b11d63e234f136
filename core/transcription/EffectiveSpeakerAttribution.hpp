#pragma once
// The effective speaker attribution of a transcript after the user's speaker
// and text corrections, as far as segment derivation reads it, and the
// interface through which the correction history is replayed.
//
// The correction history (its tables, fingerprints and replay) belongs to
// speaker attribution; the segment store only asks it, inside its own open
// database access, for the attribution to derive lines from.

#include "core/capture/AudioSource.hpp"
#include "core/speakers/SpeakerCorrectionServiceError.hpp"
#include "core/speakers/TranscriptFingerprint.hpp"
#include "core/transcription/TranscriptSegmenter.hpp"
#include "core/transcription/TranscriptValueTypes.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tolvane {

class Database;
struct Transcription;

// Where words belong: to the speaker with `speakerId`, or (none) to nobody.
struct SpeakerAssignment {
    std::optional<std::string> speakerId;

    [[nodiscard]] static SpeakerAssignment speaker(std::string id) { return {std::move(id)}; }
    [[nodiscard]] static SpeakerAssignment unassigned() { return {}; }
    bool operator==(const SpeakerAssignment&) const = default;
};

// Consecutive words with one effective assignment.
struct EffectiveSpeakerRun {
    TranscriptSegmentWordRange wordRange;
    SpeakerAssignment assignment;
    bool operator==(const EffectiveSpeakerRun&) const = default;
};

// A stored automatic line with the runs of equal effective assignment over its
// words (none when its word range is empty or outside the words).
struct EffectiveDurableSegment {
    TranscriptSegmentRecord base;
    std::vector<EffectiveSpeakerRun> speakerRuns;
    bool operator==(const EffectiveDurableSegment&) const = default;
};

// One editable segment of one version of one transcript. JSON: an object with
// "transcriptionId" (upper-case UUID), "transcriptFingerprint" (the bare text)
// and "wordRange"; all three required, other keys ignored.
struct SpeakerEditableSegmentID {
    UUID transcriptionId;
    TranscriptFingerprint transcriptFingerprint;
    TranscriptSegmentWordRange wordRange;
    bool operator==(const SpeakerEditableSegmentID&) const = default;

    [[nodiscard]] nlohmann::json toJSON() const;
    // Throws TranscriptValueDecodingError.
    [[nodiscard]] static SpeakerEditableSegmentID fromJSON(const nlohmann::json& value);
};

// A segment the user sees and edits.
struct SpeakerEditableSegment {
    SpeakerEditableSegmentID id;
    // The stored lines whose word ranges overlap this segment, in stored order.
    std::vector<UUID> anchorTranscriptSegmentIDs;
    std::int64_t startMs = 0;
    std::int64_t endMs = 0;
    // With the user's text corrections applied.
    std::string text;
    // The effective assignment of the segment's first word.
    SpeakerAssignment assignment;
    // The distinct stored speaker ids of its words, in order of appearance.
    std::vector<std::string> automaticSpeakerIDs;
    std::vector<AudioSource> sourceProvenance;
    bool isManuallySplit = false;
    bool isTextEdited = false;
    bool hasTextOverride = false;

    [[nodiscard]] const TranscriptSegmentWordRange& wordRange() const { return id.wordRange; }
    bool operator==(const SpeakerEditableSegment&) const = default;
};

// Consecutive editable segments of one assignment.
struct EffectiveSpeakerTurn {
    SpeakerEditableSegmentID id;
    SpeakerAssignment assignment;
    std::string speakerLabel;
    std::vector<SpeakerEditableSegment> segments;
    bool operator==(const EffectiveSpeakerTurn&) const = default;
};

// Where an automatic word came from: "microphone" is the microphone, "system"
// and "system:..." the computer's audio; other speakers have no source.
struct SpeakerWordProvenance {
    std::int64_t wordIndex = 0;
    std::optional<std::string> automaticSpeakerID;
    std::optional<AudioSource> audioSource;
    bool operator==(const SpeakerWordProvenance&) const = default;
};

struct UnresolvedSpeakerCorrection {
    UUID correctionID;
    UnresolvedSpeakerCorrectionReason reason = UnresolvedSpeakerCorrectionReason::malformedHistory;
    bool operator==(const UnresolvedSpeakerCorrection&) const = default;
};

// A transcription after its corrections were replayed; built only by the
// replay. `words` and `provenanceByWord` hold one entry per automatic word;
// the editable segments are ascending and disjoint; turns partition them.
struct EffectiveSpeakerAttribution {
    TranscriptFingerprint fingerprint;
    std::int64_t correctionRevision = 0;
    std::vector<SpeakerInfo> speakers;
    std::vector<WordTimestamp> words;
    std::vector<DiarizationSegmentRecord> diarizationSegments;
    std::vector<EffectiveDurableSegment> durableSegments;
    std::vector<SpeakerEditableSegment> editableSegments;
    std::vector<EffectiveSpeakerTurn> turns;
    std::map<std::string, SpeakerStatistics> statistics;
    std::vector<SpeakerWordProvenance> provenanceByWord;
    bool hasTextCorrections = false;
    std::vector<UnresolvedSpeakerCorrection> unresolvedCorrections;

    bool operator==(const EffectiveSpeakerAttribution&) const = default;
};

// Replays a transcription's stored speaker corrections.
class SpeakerCorrectionReplaying {
public:
    virtual ~SpeakerCorrectionReplaying() = default;
    // Inside the caller's open access: the effective attribution when the
    // transcription has a correction state whose fingerprint matches its
    // current automatic transcript; none when it has no state or the
    // corrections belong to another version of the transcript.
    [[nodiscard]] virtual std::optional<EffectiveSpeakerAttribution> effectiveAttribution(
        const Transcription& transcription, Database& db) const = 0;
};

// The replay the segment store uses; none until speaker attribution installs
// one, and then lines follow the automatic attribution.
void installSpeakerCorrectionReplay(std::shared_ptr<const SpeakerCorrectionReplaying> replay);
[[nodiscard]] std::shared_ptr<const SpeakerCorrectionReplaying> installedSpeakerCorrectionReplay();

}  // namespace tolvane
