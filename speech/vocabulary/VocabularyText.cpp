#include "speech/vocabulary/VocabularyText.hpp"

#include "platform/text/Text.hpp"
#include "speech/hub/StringUtils.hpp"
#include "speech/vocabulary/VocabularyInternal.hpp"

#include <algorithm>

namespace sonarith {
namespace {

constexpr std::string_view wordBoundaryMarker = "\u2581";

std::int64_t wordCount(std::string_view normalized) {
    std::int64_t count = 0;
    std::size_t position = 0;
    while (position < normalized.size()) {
        const std::size_t space = normalized.find(' ', position);
        const std::size_t end = space == std::string_view::npos ? normalized.size() : space;
        if (end > position) ++count;
        position = end + 1;
    }
    return count;
}

// Upper-case or lower-case as a whole character: a single scalar with that
// property, or a cased character that the opposite mapping changes while its
// own mapping does not.
bool isUppercaseCharacter(const std::string& character) {
    const std::u32string scalars = platform::toUTF32(character);
    if (scalars.size() == 1 && platform::isUppercase(scalars[0])) return true;
    return platform::uppercased(character) == character && platform::lowercased(character) != character;
}

bool isLowercaseCharacter(const std::string& character) {
    const std::u32string scalars = platform::toUTF32(character);
    if (scalars.size() == 1 && platform::isLowercase(scalars[0])) return true;
    return platform::lowercased(character) == character && platform::uppercased(character) != character;
}

detail::CharacterSet characterSet(std::initializer_list<char32_t> scalars) {
    detail::CharacterSet set;
    for (const char32_t scalar : scalars) set.insert(platform::toUTF8(scalar));
    return set;
}

}  // namespace

std::string normalizeForSimilarity(std::string_view text) {
    std::u32string output;
    bool lastWasSeparator = true;
    for (const char32_t scalar : platform::toUTF32(platform::lowercased(text))) {
        if (platform::isAlphanumeric(scalar) || scalar == U'\'' || scalar == U'-') {
            output += scalar;
            lastWasSeparator = false;
        } else if (scalar == U'\t' || scalar == U'\n' || scalar == U' ') {
            if (!lastWasSeparator && !output.empty()) {
                output += U' ';
                lastWasSeparator = true;
            }
        }
    }
    return platform::trimmed(platform::toUTF8(output), platform::TrimSet::whitespacesAndNewlines);
}

float stringSimilarity(std::string_view a, std::string_view b) {
    const std::string lowerA = platform::lowercased(a);
    const std::string lowerB = platform::lowercased(b);
    const std::size_t longer = std::max(platform::graphemeCount(lowerA), platform::graphemeCount(lowerB));
    if (longer == 0) return 1.0f;
    const int distance = StringUtils::levenshteinDistance(std::string_view(lowerA), std::string_view(lowerB));
    return 1.0f - static_cast<float>(distance) / static_cast<float>(longer);
}

std::vector<NormalizedForm> normalizedForms(std::string_view canonicalTerm, const std::vector<std::string>& aliases) {
    std::vector<NormalizedForm> forms;
    const auto add = [&](std::string_view text, std::optional<std::string> alias) {
        std::string normalized = normalizeForSimilarity(text);
        if (normalized.empty()) return;
        if (std::any_of(forms.begin(), forms.end(), [&](const auto& form) { return form.normalized == normalized; })) {
            return;
        }
        const std::int64_t words = wordCount(normalized);
        forms.push_back(NormalizedForm{std::move(normalized), words, std::move(alias)});
    };
    add(canonicalTerm, std::nullopt);
    for (const auto& alias : aliases) add(alias, alias);
    return forms;
}

std::vector<NormalizedForm> buildNormalizedForms(const CustomVocabularyContext& vocabulary,
                                                 const CustomVocabularyTerm& term) {
    std::vector<std::string> aliases;
    for (const auto& entry : vocabulary.terms) {
        if (entry.textLowercased == term.textLowercased && entry.aliases) {
            aliases.insert(aliases.end(), entry.aliases->begin(), entry.aliases->end());
        }
    }
    if (term.aliases) aliases.insert(aliases.end(), term.aliases->begin(), term.aliases->end());
    return normalizedForms(term.text, aliases);
}

std::unordered_set<std::string> buildVocabularyNormalizedSet(const CustomVocabularyContext& vocabulary) {
    std::unordered_set<std::string> set;
    const auto insert = [&](std::string_view text) {
        std::string normalized = normalizeForSimilarity(text);
        if (!normalized.empty()) set.insert(std::move(normalized));
    };
    for (const auto& term : vocabulary.terms) {
        insert(term.text);
        if (term.aliases) {
            for (const auto& alias : *term.aliases) insert(alias);
        }
    }
    return set;
}

bool isWordBoundary(std::string_view piece) { return piece.starts_with(wordBoundaryMarker) || piece.starts_with(' '); }

std::string stripWordBoundaryPrefix(std::string_view piece) {
    if (!isWordBoundary(piece)) return std::string(piece);
    return std::string(piece.substr(platform::graphemePrefixLength(piece, 1)));
}

std::string preserveCapitalization(std::string_view original, std::string_view replacement) {
    if (original.empty() || replacement.empty()) return std::string(replacement);
    if (!isUppercaseCharacter(platform::graphemePrefix(original, 1))) return std::string(replacement);
    const std::size_t firstLength = platform::graphemePrefixLength(replacement, 1);
    const std::string first(replacement.substr(0, firstLength));
    if (!isLowercaseCharacter(first)) return std::string(replacement);
    return platform::uppercased(first) + std::string(replacement.substr(firstLength));
}

namespace detail {

const CharacterSet& leadingQuotationWrappers() {
    static const CharacterSet set = characterSet({0x22, 0x201C, 0xAB, 0x2039, 0x300C, 0x300E});
    return set;
}

const CharacterSet& trailingQuotationWrappers() {
    static const CharacterSet set = characterSet({0x22, 0x201D, 0xBB, 0x203A, 0x300D, 0x300F});
    return set;
}

const CharacterSet& trailingSentencePunctuation() {
    static const CharacterSet set = characterSet({0x2E, 0x2C, 0x3B, 0x2026, 0x3002, 0x3001, 0xFF1B});
    return set;
}

const CharacterSet& technicalPunctuation() {
    static const CharacterSet set =
        characterSet({0x23, 0x2E, 0x40, 0x25, 0x26, 0x2A, 0x2F, 0x5C, 0x5F, 0x2D, 0x60, 0x27, 0x2019, 0x5E});
    return set;
}

}  // namespace detail
}  // namespace sonarith
