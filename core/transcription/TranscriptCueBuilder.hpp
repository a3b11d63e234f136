#pragma once
// Timed cues of a transcript: short spans of one speaker, at most twelve
// words and about seven seconds, broken at sentence ends and at gaps longer
// than 800 ms. They drive the subtitle exports and the timestamped text
// given to language-model features.
//
// For a whole transcription the cues follow its text alignment: none when
// the text was edited as a whole or there are no words; the cues of all
// words when the words are authoritative; and, when lines were edited or do
// not cover every word, the cues of each line's own words (so no cue spans
// two lines), with an edited line or one whose word range does not fit the
// words given as exactly one cue from the line's own fields.
//
// Pure functions, linear in the number of words. None fails.

#include "core/transcription/TranscriptValueTypes.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tolvane {

struct Transcription;

struct TranscriptCue {
    std::int64_t startMs = 0;
    std::int64_t endMs = 0;
    std::string text;
    std::optional<std::string> speakerId;

    bool operator==(const TranscriptCue&) const = default;
};

class TranscriptCueBuilder {
public:
    // A gap after a word longer than this ends the cue.
    static constexpr std::int64_t maximumGapMs = 800;
    // A word ending more than this after the cue's start is the cue's last.
    static constexpr std::int64_t maximumSpanMs = 7000;
    static constexpr std::size_t maximumWords = 12;
    // A sentence end closes a cue that holds at least this many words.
    static constexpr std::size_t minimumWordsBeforeSentenceEnd = 2;

    TranscriptCueBuilder() = delete;

    [[nodiscard]] static std::vector<TranscriptCue> build(const Transcription& transcription);
    [[nodiscard]] static std::vector<TranscriptCue> build(std::span<const WordTimestamp> words);
};

}  // namespace tolvane
