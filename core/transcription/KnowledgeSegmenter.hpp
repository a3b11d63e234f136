#pragma once
// Derives the durable, searchable lines of a transcription.
//
// Pure functions without state. Lengths are counted in Unicode scalars and
// times in milliseconds. A transcription that is not completed has no lines;
// otherwise, unless its text was edited as a whole, its non-blank stored
// transcript lines, else lines grouped from its timed words, else untimed
// pieces cut from its clean (or raw) text. Every line is stamped with
// `currentVersion`; lines of another version are outdated.

#include "base/UUID.hpp"
#include "core/transcription/EffectiveSpeakerAttribution.hpp"
#include "core/transcription/Segment.hpp"
#include "core/transcription/TranscriptValueTypes.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tolvane {

struct Transcription;

class KnowledgeSegmenter {
public:
    static constexpr std::int64_t currentVersion = 6;
    // A word joins the open record only while its text stays at or below this.
    static constexpr std::size_t maximumRecordLength = 500;
    // A record closes when the next word starts more than this after the word.
    static constexpr std::int64_t pauseThresholdMs = 1500;
    // A record closes after a sentence end once it holds at least this.
    static constexpr std::size_t sentenceThreshold = 200;
    static constexpr std::size_t pseudoSegmentMaximum = 500;
    static constexpr std::size_t pseudoSegmentSentenceMinimum = 200;
    static constexpr const char* fallbackSpeakerLabel = "Unknown Speaker";

    KnowledgeSegmenter() = delete;

    // Groups timed words into speaker-turn transcript lines. Empty when no
    // word has text.
    [[nodiscard]] static std::vector<TranscriptSegmentRecord> materializeFileTranscriptSegments(
        const std::vector<WordTimestamp>& words, const std::optional<std::vector<SpeakerInfo>>& speakers,
        const std::function<UUID()>& idGenerator = [] { return UUID(); });

    [[nodiscard]] static std::vector<Segment> deriveSegments(const Transcription& transcription);
    [[nodiscard]] static std::vector<Segment> deriveSegments(const Transcription& transcription,
                                                             const EffectiveSpeakerAttribution& effectiveAttribution);

    // Untimed text cut into pieces of at most 500 scalars, preferring a cut
    // after a sentence end once a piece holds 200, else after its last space.
    [[nodiscard]] static std::vector<std::string> pseudoSegment(const std::string& text);

    // Recognised word tokens joined into readable text (no space before
    // closing punctuation or after an opening character); none when empty.
    [[nodiscard]] static std::optional<std::string> joinedTokenText(const std::vector<std::string>& rawTokens);
};

}  // namespace tolvane
