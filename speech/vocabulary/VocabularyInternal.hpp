#pragma once
// Parts of the vocabulary code that only it and its tests use.

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace sonarith::detail {

struct SanitizedTerm {
    std::string sanitized;
    std::vector<std::string> warnings;  // in the order the checks run
    bool operator==(const SanitizedTerm&) const = default;
};

inline constexpr std::string_view warningControlCharacters = "contains control characters";
inline constexpr std::string_view warningDiacritics = "contains diacritics - consider adding ASCII alias";
inline constexpr std::string_view warningNumbers = "contains numbers";
inline constexpr std::string_view warningUnusualCharacters = "contains unusual characters";

// Removes white space and line breaks (the plain space stays) from a text that
// holds control or format characters, and reports diacritics, digits and
// characters other than letters, marks, blanks, "'" and "-".
[[nodiscard]] SanitizedTerm sanitizeVocabularyTerm(std::string_view text);

// Sets of user-perceived characters, built once.
using CharacterSet = std::unordered_set<std::string>;
[[nodiscard]] const CharacterSet& leadingQuotationWrappers();
[[nodiscard]] const CharacterSet& trailingQuotationWrappers();
[[nodiscard]] const CharacterSet& trailingSentencePunctuation();
[[nodiscard]] const CharacterSet& technicalPunctuation();

}  // namespace sonarith::detail
