#pragma once
// Turning CTC output into text: token ids to text, a greedy decoder, and a
// prefix beam search that can weigh completed words with an n-gram model.
//
// Log-probabilities come as rows of floats (one per frame, indexed by token
// id) or as a [batch, frames, vocabulary] multi-array of which only the first
// batch element is read. Pieces mark the first piece of a word with "▁".

#include "speech/vocabulary/CtcDPAlgorithm.hpp"
#include "speech/vocabulary/CtcVocabulary.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace platform {
class MLMultiArray;
}

namespace sonarith {

struct ARPALanguageModel;

// One hypothesis of the beam search.
struct CtcBeam {
    std::vector<std::int64_t> prefix;  // the collapsed token sequence so far
    float pBlank = 0;                  // alignments of `prefix` ending in a blank frame
    float pNonBlank = 0;               // alignments ending in the last token of `prefix`
    float lmScore = 0;                 // language-model score, weights and bonuses included
    std::vector<std::string> wordPieces;  // pieces of the word being built (with a model only)
    std::optional<std::string> prevWord;  // the last completed word

    [[nodiscard]] float totalAcoustic() const;
    [[nodiscard]] float total() const { return totalAcoustic() + lmScore; }
    [[nodiscard]] std::optional<std::int64_t> lastToken() const;

    bool operator==(const CtcBeam&) const = default;
};

struct CtcBeamSearchOptions {
    const ARPALanguageModel* lm = nullptr;  // none: words are not weighed
    std::int64_t beamWidth = 0;
    float lmWeight = 0;
    float wordBonus = 0;
    std::int64_t blankId = 0;
    std::int64_t tokenCandidates = 0;  // best-scoring ids per frame tried as extensions
};

// The pieces of the known ids, concatenated, "▁" read as a space, trimmed of
// spaces and tabs at both ends.
[[nodiscard]] std::string decodeCtcTokenIds(std::span<const std::int64_t> ids, const CtcVocabulary& vocabulary);

// The best id of every frame (the first one among equal maxima), repeats
// collapsed and blanks dropped; a blank between two equal ids keeps both.
[[nodiscard]] std::string ctcGreedyDecode(const CtcLogProbs& logProbs, const CtcVocabulary& vocabulary,
                                          std::int64_t blankId);
// An array of fewer than three dimensions, or without a batch element, gives "".
[[nodiscard]] std::string ctcGreedyDecode(const platform::MLMultiArray& logProbs, const CtcVocabulary& vocabulary,
                                          std::int64_t blankId);

// ln(e^a + e^b) in single precision; −∞ is the neutral value.
[[nodiscard]] float logAddExp(float a, float b);

// Prefix beam search. Candidates are drawn from the width of the first row;
// rows shorter than it read −∞ for the missing ids. The result does not
// depend on anything but the inputs: ties go to the hypothesis met first in a
// fixed order.
[[nodiscard]] std::string ctcBeamSearch(const CtcLogProbs& logProbs, const CtcVocabulary& vocabulary,
                                        const CtcBeamSearchOptions& options);
[[nodiscard]] std::string ctcBeamSearch(const platform::MLMultiArray& logProbs, const CtcVocabulary& vocabulary,
                                        const CtcBeamSearchOptions& options);

}  // namespace sonarith
