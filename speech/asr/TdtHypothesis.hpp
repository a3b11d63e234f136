#pragma once
// What one call of the token-and-duration decoder returns.

#include <optional>
#include <vector>

#include "speech/asr/TdtDecoderState.hpp"

namespace sonarith {

struct TdtHypothesis {
    // Sum of the confidences of the emitted tokens.
    float score = 0;
    // Emitted token ids, in order.
    std::vector<int> ySequence;
    // The decoder state reached (a plain copy sharing the caller's arrays).
    std::optional<TdtDecoderState> decState{};
    // For each emitted token: its encoder frame plus the call's global frame offset.
    std::vector<int> timestamps;
    // For each emitted token: the frame advance used for it (for a token of
    // the final flush, the duration the joint model chose).
    std::vector<int> tokenDurations;
    // For each emitted token: its probability within [0, 1].
    std::vector<float> tokenConfidences;
    // Tokens decoded before the emission threshold, and their global frames.
    std::vector<int> suppressedTokens;
    std::vector<int> suppressedTimestamps;
    // Last token decoded in the call, emitted or suppressed.
    std::optional<int> lastToken{};
};

}  // namespace sonarith
