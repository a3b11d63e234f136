#include "core/text/TextPatterns.hpp"

#include "platform/text/TextError.hpp"

namespace tolvane::detail {

std::optional<platform::Regex> optionalRegex(std::string_view pattern, platform::RegexOptions options) {
    try {
        return platform::Regex(pattern, options);
    } catch (const platform::TextError&) {
        return std::nullopt;
    }
}

std::string replacingMatches(const std::optional<platform::Regex>& regex, std::string_view text,
                             std::string_view replacementTemplate) {
    if (!regex) return std::string(text);
    try {
        return regex->replaceAll(text, replacementTemplate);
    } catch (const platform::TextError&) {
        return std::string(text);
    }
}

bool matchesAnywhere(const std::optional<platform::Regex>& regex, std::string_view text) {
    if (!regex) return false;
    try {
        return regex->hasMatch(text);
    } catch (const platform::TextError&) {
        return false;
    }
}

std::string spacedPhrasePattern(std::string_view text) {
    std::string pattern;
    for (const char c : platform::Regex::escapePattern(text)) {
        if (c == ' ') {
            pattern += "\\s+";
        } else {
            pattern += c;
        }
    }
    return pattern;
}

}  // namespace tolvane::detail
