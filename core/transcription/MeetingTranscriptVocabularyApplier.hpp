#pragma once
// Applies the user's custom words (the clean-up's CustomWordReplacer rules)
// to a finalized meeting transcript: to the whole raw text, and word by word
// to the timed words, keeping every word's timing, confidence and speaker.
//
// A timed word is only offered to the rules when its token (the text without
// non-word characters at both ends; word characters are letters, marks,
// numbers and "_"), lower-cased, or one of the token's pieces between
// non-word characters, is an enabled custom word trimmed the same way. When
// an enabled custom word has no word character at all, every timed word is
// offered to the rules. A custom word of several words therefore changes the
// raw text but not the timed words.
//
// Pure functions over values: no input or output, no logging, no errors.

#include "core/text/CustomWord.hpp"
#include "core/transcription/TranscriptValueTypes.hpp"

#include <span>
#include <string>
#include <vector>

namespace tolvane {

struct MeetingTranscriptVocabularyApplier {
    struct Result {
        std::string rawTranscript;
        // The input words in order, only their texts possibly changed.
        std::vector<WordTimestamp> words;
        bool operator==(const Result&) const = default;
    };

    [[nodiscard]] static Result apply(const std::string& rawTranscript, const std::vector<WordTimestamp>& words,
                                      std::span<const CustomWord> customWords);
};

}  // namespace tolvane
