#pragma once
// The script test of decoded tokens and the choice of a replacement among the
// joint network's top-K candidates.

#include <optional>
#include <span>
#include <string_view>

#include "speech/asr/Language.hpp"
#include "speech/asr/TokenVocabulary.hpp"

namespace sonarith::TokenLanguageFilter {

struct Candidate {
    int tokenId = 0;
    float probability = 0;
    bool operator==(const Candidate&) const = default;
};

// True when every Unicode scalar of `text` is allowed for the script (an
// empty text matches): Latin allows U+0020–U+007F, U+00A0–U+024F,
// U+0300–U+036F and U+1E00–U+1EFF; Cyrillic U+0400–U+04FF and Greek
// U+0300–U+03FF and U+1F00–U+1FFF, each with U+0020–U+007F except A–Z and a–z.
[[nodiscard]] bool matches(std::string_view text, Script script);

// The fitting candidate with the largest logit (the earlier one on a tie)
// among the first min(ids, logits) candidates: its piece, without "▁", must be
// empty or match the script; ids without a piece are skipped. Its
// probability is its softmax share over all those candidates' logits,
// within [0, 1], and 0 when the largest logit is not finite. None when no
// candidate fits.
[[nodiscard]] std::optional<Candidate> filterTopK(std::span<const int> topKIds, std::span<const float> topKLogits,
                                                  const TokenVocabulary& vocabulary, Script preferredScript);

}  // namespace sonarith::TokenLanguageFilter
