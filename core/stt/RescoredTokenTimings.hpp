#pragma once
// Token timings for a transcript whose text custom-vocabulary rescoring has
// changed. Words that survived keep their times and confidence; new words
// share out the time of the words they replaced, with confidence 0. Every
// new token is one whole rescored word behind the word marker "▁", with ids
// -1, -2, … (never a vocabulary id), so the word-timing builder turns each
// token back into exactly one word.

#include "core/stt/STTResult.hpp"
#include "speech/asr/ASRResult.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::RescoredTokenTimings {

// A recognised word and the rescored word that keeps its timing (zero-based).
struct WordTimingAlignmentMatch {
    std::size_t originalIndex = 0;
    std::size_t rescoredIndex = 0;
    bool operator==(const WordTimingAlignmentMatch&) const = default;
};

// Timings for `rescoredText` (split at Unicode white space) from the tokens
// of the recognised text. With as many rescored as recognised words they
// pair up by position; otherwise matched words keep their times and the
// words between matches share the span of what they replaced (zero-length
// at the end of the last recognised word when they trail it). None when
// either side has no words.
[[nodiscard]] std::optional<std::vector<sonarith::TokenTiming>> synthesizedTokenTimings(
    std::string_view rescoredText, const std::vector<sonarith::TokenTiming>& recognizedTimings);

// A greedy in-order alignment: each rescored word, in order, matches the
// first not-yet-passed recognised word with the same key (its letters,
// marks and digits, folded for case and diacritics; an empty key never
// matches). Both indexes strictly increase.
[[nodiscard]] std::vector<WordTimingAlignmentMatch> wordTimingAlignmentMatches(
    const std::vector<TimestampedWord>& originalWords, const std::vector<std::string>& rescoredWords);

}  // namespace tolvane::RescoredTokenTimings
