#pragma once
// Cuts the timed words of a transcript into the short lines in which it is
// displayed, edited and stored. A line ends where the speaker changes, after
// a pause longer than 1,500 ms, at a sentence end once it holds three words
// (".", "!" or "?" as the word's very last character), or at 40 words. Words
// without a speaker join the line they fall into, so a line never mixes two
// speakers.
//
// `materializeSegments`, `editableWordRanges` and `groupIntoSegments` share
// that one cutting rule and always agree on the lines. Pure functions over
// value records; linear in the number of words. None fails.

#include "base/UUID.hpp"
#include "core/transcription/TranscriptValueTypes.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

// One line of the lighter line list.
struct TranscriptSegment {
    std::int64_t startMs = 0;
    std::string text;
    std::optional<std::string> speakerId;

    bool operator==(const TranscriptSegment&) const = default;
};

// Consecutive lines of one speaker.
struct SpeakerTurn {
    std::string speakerId;
    std::string speakerLabel;
    std::vector<TranscriptSegment> segments;

    bool operator==(const SpeakerTurn&) const = default;
};

struct SpeakerStatistics {
    std::int64_t speakingTimeMs = 0;
    std::int64_t wordCount = 0;

    bool operator==(const SpeakerStatistics&) const = default;
};

class TranscriptSegmenter {
public:
    // A gap to the next word longer than this ends a line.
    static constexpr std::int64_t pauseThresholdMs = 1500;
    // A sentence end ends a line only once the line holds this many words.
    static constexpr std::size_t minimumWordsBeforeSentenceEnd = 3;
    static constexpr std::size_t maximumWordsPerLine = 40;
    static constexpr std::string_view unknownSpeakerLabel = "Unknown Speaker";
    // The stem when nothing usable is left of a name.
    static constexpr std::string_view fallbackExportStem = "transcript";

    using IDGenerator = std::function<UUID()>;
    using SpeakerLabelProvider = std::function<std::string(const std::string& speakerId)>;

    TranscriptSegmenter() = delete;

    // The lines as stored records. The generator is asked once per line, in
    // line order. Labels: "Unknown Speaker" without a speaker; else the
    // speaker list's label (first entry per id wins) when it is not blank
    // after trimming; else "Me" for `microphone`, "Others" for `system`, or
    // the id itself.
    [[nodiscard]] static std::vector<TranscriptSegmentRecord> materializeSegments(
        const std::vector<WordTimestamp>& words, const std::optional<std::vector<SpeakerInfo>>& speakers,
        const IDGenerator& idGenerator = [] { return UUID(); });

    // The word range of each line, in order.
    [[nodiscard]] static std::vector<TranscriptSegmentWordRange> editableWordRanges(
        const std::vector<WordTimestamp>& words);

    // Start, text and speaker of each line.
    [[nodiscard]] static std::vector<TranscriptSegment> groupIntoSegments(const std::vector<WordTimestamp>& words);

    // Runs of lines of one speaker; a line without speaker joins the running
    // speaker ("" before any). The provider is asked once per turn.
    [[nodiscard]] static std::vector<SpeakerTurn> groupIntoSpeakerTurns(
        const std::vector<TranscriptSegment>& segments, const SpeakerLabelProvider& speakerLabelProvider);

    // Speaking time (sum of end - start of the speaker's diarization
    // segments, taken as they come, so a reversed segment lowers it) and
    // word count (words carrying the speaker's id) per speaker.
    [[nodiscard]] static std::map<std::string, SpeakerStatistics> computeSpeakerStats(
        const std::optional<std::vector<DiarizationSegmentRecord>>& diarizationSegments,
        const std::optional<std::vector<WordTimestamp>>& wordTimestamps);

    // The file-name stem of an exported transcript: the name without the
    // extension of its last path component, with every "/", ":", "\" and NUL
    // made a space, trimmed; "transcript" when nothing is left.
    [[nodiscard]] static std::string sanitizedExportStem(std::string_view name);
};

}  // namespace tolvane
