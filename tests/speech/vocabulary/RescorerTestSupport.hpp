#pragma once
// Pieces for driving the vocabulary rescorer without a model: a tokenizer
// whose encodings the test writes, log-probability matrices spelled frame by
// frame, token timings and vocabularies.

#include "speech/vocabulary/CtcKeywordSpotter.hpp"
#include "speech/vocabulary/CtcTokenizer.hpp"
#include "speech/vocabulary/VocabularyRescorerInternal.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace sonarith::testing {

using Ids = std::vector<std::int64_t>;

// Encodings looked up by text; an unknown text encodes to nothing.
class ScriptedTokenizer final : public CtcTokenizer {
public:
    ScriptedTokenizer(std::map<std::string, Ids> withBoundary, std::map<std::string, Ids> withoutBoundary = {})
        : CtcTokenizer(nullptr), with_(std::move(withBoundary)), without_(std::move(withoutBoundary)) {}

    [[nodiscard]] Ids encode(std::string_view text) const override { return lookup(with_, text); }
    [[nodiscard]] Ids encodeWithoutBoundary(std::string_view text) const override { return lookup(without_, text); }

private:
    static Ids lookup(const std::map<std::string, Ids>& table, std::string_view text) {
        const auto found = table.find(std::string(text));
        return found == table.end() ? Ids{} : found->second;
    }
    std::map<std::string, Ids> with_;
    std::map<std::string, Ids> without_;
};

// Vocabulary of the scripted matrices: tokens 0 … 7, blank 8.
inline constexpr std::int64_t kTokens = 8;
inline constexpr std::int64_t kMatrixBlank = 8;

// One row per entry: the named token (or the blank) at log-probability
// `hit`, every other id at `miss`.
inline CtcLogProbs spelled(const std::vector<std::int64_t>& frames, float hit = 0.0f, float miss = -20.0f) {
    CtcLogProbs rows;
    for (const auto token : frames) {
        std::vector<float> row(static_cast<std::size_t>(kTokens + 1), miss);
        row[static_cast<std::size_t>(token)] = hit;
        rows.push_back(std::move(row));
    }
    return rows;
}

// Every id at the same log-probability: every sequence of n distinct
// tokens scores `value` per token.
inline CtcLogProbs uniform(std::size_t frames, float value = -1.0f) {
    return CtcLogProbs(frames, std::vector<float>(static_cast<std::size_t>(kTokens + 1), value));
}

inline CtcKeywordSpotter matrixSpotter() { return CtcKeywordSpotter(CtcModels{}, kMatrixBlank); }

inline CustomVocabularyContext vocabularyOf(std::vector<CustomVocabularyTerm> terms, std::int64_t minTermLength = 3,
                                            float minSimilarity = 0.52f) {
    return {std::move(terms), 0.5f, -12.0f, minSimilarity, 0.54f, minTermLength};
}

inline CustomVocabularyTerm termWithIds(std::string text, Ids ctcIds, std::optional<float> minSimilarity = std::nullopt,
                                        std::optional<std::vector<std::string>> aliases = std::nullopt) {
    return CustomVocabularyTerm(std::move(text), std::nullopt, std::move(aliases), std::nullopt, std::move(ctcIds),
                                minSimilarity);
}

inline VocabularyRescorer rescorerOf(CustomVocabularyContext vocabulary, std::shared_ptr<const CtcTokenizer> tokenizer,
                                     detail::RescorerSwitches switches = {},
                                     VocabularyRescorer::Config config = VocabularyRescorer::Config{}) {
    return detail::VocabularyRescorerAccess::make(matrixSpotter(), std::move(vocabulary), std::move(tokenizer), config,
                                                  switches);
}

// Token timings of pieces, each piece given with its start and end.
struct Piece {
    std::string text;
    double start = 0;
    double end = 0;
};
inline std::vector<TokenTiming> timingsOf(const std::vector<Piece>& pieces) {
    std::vector<TokenTiming> timings;
    for (const auto& piece : pieces) timings.push_back(TokenTiming{piece.text, 0, piece.start, piece.end, 1.0f});
    return timings;
}

}  // namespace sonarith::testing
