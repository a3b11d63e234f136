#pragma once
// The effective speaker attribution of a transcript after the user's speaker
// and text corrections, as far as segment derivation reads it, and the
// interface through which the correction history is replayed.
//
// The correction history (its tables, fingerprints and replay) belongs to
// speaker attribution; the segment store only asks it, inside its own open
// database access, for the attribution to derive lines from.

#include "core/transcription/TranscriptValueTypes.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tolvane {

class Database;
struct Transcription;

// A speaker id, or none for `unassigned`.
struct SpeakerAssignment {
    std::optional<std::string> speakerId;

    [[nodiscard]] static SpeakerAssignment speaker(std::string id) { return {std::move(id)}; }
    [[nodiscard]] static SpeakerAssignment unassigned() { return {}; }
    bool operator==(const SpeakerAssignment&) const = default;
};

// Consecutive words with one speaker.
struct EffectiveSpeakerRun {
    TranscriptSegmentWordRange wordRange;
    SpeakerAssignment assignment;
};

struct EffectiveDurableSegment {
    TranscriptSegmentRecord base;
    std::vector<EffectiveSpeakerRun> speakerRuns;
};

struct SpeakerEditableSegment {
    std::int64_t startMs = 0;
    std::int64_t endMs = 0;
    // With the user's text corrections applied.
    std::string text;
    SpeakerAssignment assignment;
};

struct EffectiveSpeakerAttribution {
    std::string fingerprint;
    std::int64_t correctionRevision = 0;
    std::vector<SpeakerInfo> speakers;
    std::vector<WordTimestamp> words;
    std::vector<EffectiveDurableSegment> durableSegments;
    std::vector<SpeakerEditableSegment> editableSegments;
    bool hasTextCorrections = false;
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
