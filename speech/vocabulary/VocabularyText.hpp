#pragma once
// The text measures of vocabulary rescoring: the one normalization that makes
// words comparable, the one similarity measure, the comparable forms of a
// term, the word-boundary marker of token pieces ("▁" or a space), and the
// transfer of an initial capital.

#include "speech/vocabulary/CustomVocabularyContext.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace sonarith {

struct NormalizedForm {
    std::string normalized;                  // never empty
    std::int64_t wordCount = 0;              // space-separated pieces of `normalized`
    std::optional<std::string> matchedAlias;  // the alias as written; none for the term itself
    bool operator==(const NormalizedForm&) const = default;
};

// Lower-cased (root locale); letters, marks, digits, "'" and "-" kept; a run of
// tabs, line feeds and spaces becomes one space; everything else is dropped
// without a trace ("foo.bar" → "foobar"); trimmed.
[[nodiscard]] std::string normalizeForSimilarity(std::string_view text);

// 1 − d ÷ L over the lower-cased texts' characters (edit distance d, the
// longer length L), in single precision; 1 for two empty texts.
[[nodiscard]] float stringSimilarity(std::string_view a, std::string_view b);

// The distinct non-empty normalized forms, the term's first, then the aliases
// in order (an alias equal to an earlier form is dropped).
[[nodiscard]] std::vector<NormalizedForm> normalizedForms(std::string_view canonicalTerm,
                                                          const std::vector<std::string>& aliases);

// The forms of `term` with the aliases of every vocabulary term whose
// lower-cased text equals its own.
[[nodiscard]] std::vector<NormalizedForm> buildNormalizedForms(const CustomVocabularyContext& vocabulary,
                                                               const CustomVocabularyTerm& term);

// Every non-empty normalized text and alias of the vocabulary.
[[nodiscard]] std::unordered_set<std::string> buildVocabularyNormalizedSet(const CustomVocabularyContext& vocabulary);

// True when the piece starts with "▁" (U+2581) or a space.
[[nodiscard]] bool isWordBoundary(std::string_view piece);
// The piece without its first character when it is a boundary.
[[nodiscard]] std::string stripWordBoundaryPrefix(std::string_view piece);

// `replacement` with its first character upper-cased when `original` starts
// with an upper-case character and `replacement` with a lower-case one.
[[nodiscard]] std::string preserveCapitalization(std::string_view original, std::string_view replacement);

}  // namespace sonarith

template <>
struct std::hash<sonarith::NormalizedForm> {
    std::size_t operator()(const sonarith::NormalizedForm& form) const noexcept {
        std::size_t seed = std::hash<std::string>()(form.normalized);
        const auto mix = [&seed](std::size_t value) { seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); };
        mix(std::hash<std::int64_t>()(form.wordCount));
        mix(form.matchedAlias ? std::hash<std::string>()(*form.matchedAlias) : 0x51ed27u);
        return seed;
    }
};
