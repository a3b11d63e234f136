#pragma once
// The Cohere Transcribe pipeline's pure operations on token ids and logits:
// the two logit rules applied at every decoding step, the text of a token
// sequence with byte-fallback pieces, and the merge of the token streams of
// two overlapping audio windows. None needs a model or holds state.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace sonarith {

class AppLogger;

class CoherePipeline {
public:
    // Token id to token piece.
    using Vocabulary = std::unordered_map<int, std::string>;

    // The pipeline's logger, category "CoherePipeline", made on first use.
    [[nodiscard]] static const AppLogger& logger();

    // Every distinct history id that indexes the logits, once: a logit of at
    // least 0 is divided by the penalty, a negative one multiplied by it.
    // Nothing happens for a penalty of exactly 1 or an empty history.
    static void applyRepetitionPenalty(std::span<float> logits, std::span<const int> history, float penalty);

    // Bans (logit -1e9) every id that followed an earlier occurrence of the
    // history's last n - 1 ids; with n = 1 every history id. Nothing happens
    // for n < 1 or a history shorter than n - 1. Ids outside the logits are
    // ignored.
    static void applyNoRepeatNgram(std::span<float> logits, std::span<const int> history, int n);

    // The text of the tokens: control ids 0 ... 4, ids the vocabulary lacks,
    // empty pieces and "<|…" pieces are skipped; byte-fallback pieces gather
    // into bytes decoded as UTF-8 (ill-formed bytes become U+FFFD) before the
    // next text piece and at the end; "▁" becomes a space, and spaces and
    // tabs are trimmed at both ends.
    [[nodiscard]] static std::string convertTokensToText(std::span<const int> tokenIds, const Vocabulary& vocabulary);

    // The byte of a piece "<0xHH>" (exactly 6 bytes, hex digits of either
    // case); none for any other piece.
    [[nodiscard]] static std::optional<std::uint8_t> parseByteFallback(std::string_view piece);

    // Joins two windows' tokens at the longest run that the last
    // `windowTokens` ids of the prefix and the first `windowTokens` ids of the
    // suffix share (the first found among equally long ones): the whole
    // prefix, then the suffix after the run. A run shorter than `minMatch`
    // joins both whole.
    [[nodiscard]] static std::vector<int> mergeTokenStreams(std::span<const int> prefix, std::span<const int> suffix,
                                                            int windowTokens, int minMatch);
};

}  // namespace sonarith
