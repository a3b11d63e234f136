#pragma once
// Words from the sub-word tokens a recognizer reports. A token whose text
// begins with the word marker "▁" (or with white space) starts a new word;
// any other token continues the current one, so punctuation sticks to the
// word before it. A marker inside a token becomes a space inside the word.
// A token that is only a marker or white space ends the current word; an
// empty token is ignored, and so is a token whose times are not finite.
//
// Each word spans from its first token's start to its last token's end, in
// milliseconds rounded half away from zero; its confidence is the mean of
// its tokens' confidences, summed and divided in single precision.

#include "core/stt/STTResult.hpp"
#include "speech/asr/ASRResult.hpp"

#include <optional>
#include <vector>

namespace tolvane::STTWordTimingBuilder {

[[nodiscard]] std::vector<TimestampedWord> words(const std::optional<std::vector<sonarith::TokenTiming>>& tokens);

}  // namespace tolvane::STTWordTimingBuilder
