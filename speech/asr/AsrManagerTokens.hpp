#pragma once
// From decoded token ids to what the recognizer hands out: the transcript
// text, one timing per token, one confidence for the whole result, and the
// removal of the tokens that a window repeats from the end of the previous
// one. The recognizer manager calls these with its vocabulary, its
// configuration and its logger.

#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "speech/asr/ASRResult.hpp"
#include "speech/asr/TokenVocabulary.hpp"
#include "speech/core/AppLogger.hpp"

namespace sonarith {

// Frames subtracted from every token frame before it becomes a time: the
// value of TDT_EMISSION_DELAY_FRAMES, read on every call (a decimal integer
// with an optional sign; unset, empty, unparsable or out of range gives 1).
[[nodiscard]] std::int64_t tdtEmissionDelayFrames();

// One timing per token, sorted by frame (stable): start = max(0, frame −
// delay) × 0.08 s; the end comes from the token's duration when the list has
// durations and it is positive, else from the next token's start, at least
// 0.08 s after the start (the last token gets 0.08 s), and always at least
// 1 ms after the start. Pieces have every "▁" made a space; an id missing
// from the vocabulary is named "token_<id>". Empty when the list is empty or
// the timestamps or confidences differ in length from the tokens; a shorter
// non-empty duration list shortens the result.
[[nodiscard]] std::vector<TokenTiming> createTokenTimings(const TokenVocabulary& vocabulary,
                                                          std::span<const int> tokenIds,
                                                          std::span<const int> timestamps,
                                                          std::span<const float> confidences,
                                                          std::span<const int> tokenDurations);

// 0.1 for an empty text; 0.5 (with a warning) when the confidences are
// missing or miscounted; otherwise their single-precision mean within [0.1, 1].
[[nodiscard]] float calculateConfidence(const AppLogger& logger, int tokenCount, bool isEmpty,
                                        std::span<const float> tokenConfidences);

// The pieces of the known ids joined, each "▁" made a space, trimmed of
// spaces and tabs (line breaks stay).
[[nodiscard]] std::string convertTokensToText(const TokenVocabulary& vocabulary, std::span<const int> tokenIds);

struct DuplicateTokenRemovalRequest {
    std::vector<int> previous;
    std::vector<int> current;
    // Longest run, in tokens, checked as an exact suffix-prefix overlap.
    int maxOverlap = 0;
    // Global frames of the two lists, when the caller keeps them.
    std::optional<std::vector<int>> previousTimestamps{};
    std::optional<std::vector<int>> currentTimestamps{};
    // Tokens with frames further apart than this do not match.
    int frameTolerance = 0;
    // Sentence-final punctuation; none means 7883, 7956 and 8020.
    std::optional<std::unordered_set<int>> punctuationTokens{};
};

struct DeduplicatedTokens {
    std::vector<int> deduped;
    // Tokens dropped from the front of `current`; a caller that keeps
    // timestamps or confidences drops as many entries of those itself.
    int removedCount = 0;
    bool operator==(const DeduplicatedTokens&) const = default;
};

// Drops from `current` a punctuation token that repeats the last previous
// one, then the longest exact suffix-prefix overlap (at least 2 tokens), or
// else everything up to the end of the longest common run found by the
// bounded search (the last min(|previous|, 15) previous tokens,
// `boundarySearchFrames` start positions in `current`).
[[nodiscard]] DeduplicatedTokens removeDuplicateTokenSequence(const AppLogger& logger, int boundarySearchFrames,
                                                              const DuplicateTokenRemovalRequest& request);

}  // namespace sonarith
