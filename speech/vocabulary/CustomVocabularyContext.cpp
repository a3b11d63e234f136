#include "speech/vocabulary/CustomVocabularyContext.hpp"

#include "platform/fs/FileSystem.hpp"
#include "platform/text/Text.hpp"
#include "speech/core/AppLogger.hpp"
#include "speech/vocabulary/ContextBiasingConstants.hpp"
#include "speech/vocabulary/CtcTokenizer.hpp"
#include "speech/vocabulary/VocabularyInternal.hpp"

#include <algorithm>

namespace sonarith {
namespace {

// LF, VT, FF, CR, U+0085, U+2028 and U+2029.
bool isLineBreak(char32_t scalar) {
    return (scalar >= 0x0A && scalar <= 0x0D) || scalar == 0x85 || scalar == 0x2028 || scalar == 0x2029;
}

}  // namespace

namespace detail {
namespace {

bool isControlOrFormat(char32_t scalar) {
    const auto category = platform::generalCategory(scalar);
    return category == platform::GeneralCategory::control || category == platform::GeneralCategory::format;
}

template <typename Predicate>
bool anyScalar(std::string_view text, Predicate predicate) {
    const std::u32string scalars = platform::toUTF32(text);
    return std::any_of(scalars.begin(), scalars.end(), predicate);
}

}  // namespace

SanitizedTerm sanitizeVocabularyTerm(std::string_view text) {
    SanitizedTerm result{std::string(text), {}};
    if (anyScalar(text, isControlOrFormat)) {
        result.warnings.emplace_back(warningControlCharacters);
        std::string kept;
        for (const std::string& character : platform::graphemes(text)) {
            const char32_t first = platform::toUTF32(character).front();
            if (first == U' ' || (!isLineBreak(first) && !platform::isWhiteSpace(first))) kept += character;
        }
        result.sanitized = std::move(kept);
    }
    const std::string& clean = result.sanitized;
    if (platform::folded(clean, {.diacriticInsensitive = true}) !=
        platform::normalized(clean, platform::NormalizationForm::nfc)) {
        result.warnings.emplace_back(warningDiacritics);
    }
    if (anyScalar(clean, [](char32_t s) {
            return platform::generalCategory(s) == platform::GeneralCategory::decimalNumber;
        })) {
        result.warnings.emplace_back(warningNumbers);
    }
    if (anyScalar(clean, [](char32_t s) {
            const bool allowed = platform::isLetter(s) || platform::isMark(s) || s == U'\t' || s == U'\'' ||
                                 s == U'-' || platform::generalCategory(s) == platform::GeneralCategory::spaceSeparator;
            return !allowed;
        })) {
        result.warnings.emplace_back(warningUnusualCharacters);
    }
    return result;
}

}  // namespace detail

namespace {

constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";

std::string_view withoutByteOrderMark(std::string_view bytes) {
    if (bytes.starts_with(byteOrderMark)) bytes.remove_prefix(byteOrderMark.size());
    return bytes;
}

std::string joinedWarnings(const std::vector<std::string>& warnings) {
    std::string text;
    for (const auto& warning : warnings) {
        if (!text.empty()) text += ", ";
        text += warning;
    }
    return text;
}

// The aliases that stay non-empty after cleaning; none when none is left.
std::optional<std::vector<std::string>> cleanAliases(const std::optional<std::vector<std::string>>& aliases) {
    if (!aliases) return std::nullopt;
    std::vector<std::string> kept;
    for (const auto& alias : *aliases) {
        auto sanitized = detail::sanitizeVocabularyTerm(alias).sanitized;
        if (!sanitized.empty()) kept.push_back(std::move(sanitized));
    }
    if (kept.empty()) return std::nullopt;
    return kept;
}

std::vector<std::string> splitAtLineBreaks(std::string_view text) {
    std::vector<std::string> lines;
    std::u32string line;
    for (const char32_t scalar : platform::toUTF32(text)) {
        if (isLineBreak(scalar)) {
            lines.push_back(platform::toUTF8(line));
            line.clear();
        } else {
            line += scalar;
        }
    }
    lines.push_back(platform::toUTF8(line));
    return lines;
}

std::vector<std::string> splitAliases(std::string_view list) {
    std::vector<std::string> aliases;
    for (;;) {
        const std::size_t comma = list.find(',');
        std::string alias = platform::trimmed(list.substr(0, comma), platform::TrimSet::whitespaces);
        if (!alias.empty()) aliases.push_back(std::move(alias));
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return aliases;
}

}  // namespace

CustomVocabularyContext CustomVocabularyContext::load(const std::filesystem::path& from) {
    const std::string bytes = platform::readFile(from);
    const CustomVocabularyConfig config = CustomVocabularyConfig::decodeJSON(withoutByteOrderMark(bytes));
    const AppLogger logger("CustomVocabulary");
    std::vector<CustomVocabularyTerm> terms;
    for (const auto& term : config.terms) {
        auto [sanitized, warnings] = detail::sanitizeVocabularyTerm(term.text);
        if (!warnings.empty()) logger.warning("Term '" + term.text + "': " + joinedWarnings(warnings));
        if (sanitized.empty()) {
            logger.warning("Term '" + term.text + "' is empty after sanitization, skipping");
            continue;
        }
        terms.emplace_back(std::move(sanitized), term.weight, cleanAliases(term.aliases), term.tokenIds,
                           term.ctcTokenIds, term.minSimilarity);
    }
    return CustomVocabularyContext{
        .terms = std::move(terms),
        .alpha = config.alpha.value_or(ContextBiasingConstants::defaultAlpha),
        .minCtcScore = config.minCtcScore.value_or(ContextBiasingConstants::defaultMinVocabCtcScore),
        .minSimilarity = config.minSimilarity.value_or(ContextBiasingConstants::defaultMinSimilarity),
        .minCombinedConfidence =
            config.minCombinedConfidence.value_or(ContextBiasingConstants::defaultMinCombinedConfidence),
        .minTermLength = config.minTermLength.value_or(defaultMinTermLength),
    };
}

CustomVocabularyContext CustomVocabularyContext::loadFromSimpleFormat(const std::filesystem::path& from) {
    const std::string bytes = platform::readFile(from);
    const std::string_view text = withoutByteOrderMark(bytes);
    if (!platform::isValidUTF8(text)) throw VocabularyFileError::invalidText(from.string());
    std::vector<CustomVocabularyTerm> terms;
    for (const std::string& rawLine : splitAtLineBreaks(text)) {
        const std::string line = platform::trimmed(rawLine, platform::TrimSet::whitespacesAndNewlines);
        if (line.empty() || line.starts_with('#')) continue;
        const std::size_t colon = line.find(':');
        const std::string termText = colon == std::string::npos
                                         ? line
                                         : platform::trimmed(std::string_view(line).substr(0, colon),
                                                             platform::TrimSet::whitespaces);
        std::optional<std::vector<std::string>> aliases;
        if (colon != std::string::npos) aliases = splitAliases(std::string_view(line).substr(colon + 1));
        std::string sanitized = detail::sanitizeVocabularyTerm(termText).sanitized;
        if (sanitized.empty()) continue;
        terms.emplace_back(std::move(sanitized), simpleFormatWeight, cleanAliases(aliases));
    }
    return CustomVocabularyContext{
        .terms = std::move(terms),
        .alpha = ContextBiasingConstants::defaultAlpha,
        .minCtcScore = ContextBiasingConstants::defaultMinVocabCtcScore,
        .minSimilarity = ContextBiasingConstants::defaultMinSimilarity,
        .minCombinedConfidence = ContextBiasingConstants::defaultMinCombinedConfidence,
        .minTermLength = defaultMinTermLength,
    };
}

CustomVocabularyContext CustomVocabularyContext::loadVocabularyFile(const std::filesystem::path& at) {
    const std::string bytes = platform::readFile(at);
    const std::string_view text = withoutByteOrderMark(bytes);
    const std::size_t first = text.find_first_not_of(" \t\n\r");
    if (first != std::string_view::npos && text[first] == '{') return load(at);
    return loadFromSimpleFormat(at);
}

CustomVocabularyContext::WithCtcTokens CustomVocabularyContext::loadWithCtcTokens(const std::filesystem::path& from,
                                                                                CtcModelVariant ctcVariant) {
    const auto folder = CtcModels::download(std::nullopt, ctcVariant, false);
    CtcModels models = CtcModels::load(folder, ctcVariant);
    CustomVocabularyContext vocabulary = loadVocabularyFile(from);
    const auto tokenizer = CtcTokenizer::load(CtcModels::defaultCacheDirectory(ctcVariant));
    std::vector<CustomVocabularyTerm> terms;
    for (const auto& term : vocabulary.terms) {
        auto ids = tokenizer->encode(term.text);
        if (ids.empty()) continue;
        terms.emplace_back(term.text, term.weight, term.aliases, std::nullopt, std::move(ids), term.minSimilarity);
    }
    vocabulary.terms = std::move(terms);
    return {std::move(vocabulary), std::move(models)};
}

}  // namespace sonarith
