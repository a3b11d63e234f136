#include "core/text/SpokenPunctuation.hpp"

#include "core/text/TextPatterns.hpp"
#include "platform/text/Text.hpp"
#include "platform/text/TextError.hpp"

#include <algorithm>
#include <optional>
#include <utility>

namespace tolvane::SpokenPunctuation {
namespace {

using platform::Regex;

constexpr Command commandTable[] = {
    {"punto de interrogación", "?"},
    {"signo de interrogación", "?"},
    {"signo de interrogacion", "?"},
    {"ponto de interrogação", "?"},
    {"ponto de interrogacao", "?"},
    {"point d'interrogation", "?"},
    {"point d\u2019interrogation", "?"},
    {"point d interrogation", "?"},
    {"punto de exclamación", "!"},
    {"signo de exclamación", "!"},
    {"signo de exclamacion", "!"},
    {"ponto de exclamação", "!"},
    {"ponto de exclamacao", "!"},
    {"point d'exclamation", "!"},
    {"point d\u2019exclamation", "!"},
    {"point d exclamation", "!"},
    {"exclamation point", "!"},
    {"exclamation mark", "!"},
    {"znak zapytania", "?"},
    {"ausrufezeichen", "!"},
    {"question mark", "?"},
    {"fragezeichen", "?"},
    {"wykrzyknik", "!"},
    {"疑問符", "\uFF1F"},
    {"感嘆符", "\uFF01"},
    {"感叹号", "\uFF01"},
    {"感嘆號", "\uFF01"},
    {"问号", "\uFF1F"},
    {"問號", "\uFF1F"},
};

constexpr std::string_view prefixTable[] = {"dosłownie", "doslownie", "wörtlich", "wortlich",
                                            "littéral",  "litteral",  "literal"};

// Not a letter or a digit before, or after, the phrase.
constexpr std::string_view notAfterWordCharacter = "(?<![\\p{L}\\p{N}])";
constexpr std::string_view notBeforeWordCharacter = "(?![\\p{L}\\p{N}])";

// Marks the place of an escaped phrase while the rules run; private-use
// characters cannot come from speech recognition.
constexpr std::string_view tokenStart = "\uE000";
constexpr std::string_view tokenEnd = "\uE001";

template <typename T>
void sortLongestFirst(std::vector<T>& list, std::string_view (*text)(const T&)) {
    std::stable_sort(list.begin(), list.end(), [text](const T& a, const T& b) {
        return platform::graphemeCount(text(a)) > platform::graphemeCount(text(b));
    });
}

bool hasASCIICharacter(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string boundedPhrasePattern(std::string_view phrase) {
    const std::string body = detail::spacedPhrasePattern(phrase);
    if (!hasASCIICharacter(phrase)) return body + std::string(notBeforeWordCharacter);
    return std::string(notAfterWordCharacter) + body + std::string(notBeforeWordCharacter);
}

struct ReplaceRule {
    Regex regex;
    std::string replacementTemplate;
};

const std::vector<Regex>& literalRegexes() {
    static const std::vector<Regex> list = [] {
        std::vector<Regex> built;
        for (const auto& command : commands()) {
            for (const auto prefix : literalPrefixes()) {
                const std::string pattern = "(?i)" + std::string(notAfterWordCharacter) +
                                            detail::spacedPhrasePattern(prefix) + "\\s+(" +
                                            detail::spacedPhrasePattern(command.phrase) + ")" +
                                            std::string(notBeforeWordCharacter);
                if (auto regex = detail::optionalRegex(pattern)) built.push_back(std::move(*regex));
            }
        }
        return built;
    }();
    return list;
}

const std::vector<ReplaceRule>& replaceRules() {
    static const std::vector<ReplaceRule> list = [] {
        std::vector<ReplaceRule> built;
        for (const auto& command : commands()) {
            const std::string pattern = "(?i)(?:[ \\t]*,)?[ \\t]*" + boundedPhrasePattern(command.phrase) +
                                        "(?:[ \\t]*[.,!?。？！]+)?";
            if (auto regex = detail::optionalRegex(pattern)) {
                built.push_back({std::move(*regex), Regex::escapeTemplate(command.mark)});
            }
        }
        return built;
    }();
    return list;
}

bool containsLiteralPrefix(std::string_view text) {
    const platform::FoldingOptions folding{.caseInsensitive = true, .diacriticInsensitive = true};
    return std::any_of(literalPrefixes().begin(), literalPrefixes().end(),
                       [&](std::string_view prefix) { return platform::containsFolded(text, prefix, folding); });
}

// Replaces every "literal <phrase>" by a token and records the phrase as spoken.
std::string protectEscapedPhrases(std::string text, std::vector<std::pair<std::string, std::string>>& tokens) {
    for (const auto& regex : literalRegexes()) {
        std::vector<platform::RegexMatch> matches;
        try {
            matches = regex.matches(text);
        } catch (const platform::TextError&) {
            continue;
        }
        for (auto match = matches.rbegin(); match != matches.rend(); ++match) {
            if (!(*match)[1].matched) continue;
            const std::string token =
                std::string(tokenStart) + std::to_string(tokens.size()) + std::string(tokenEnd);
            tokens.emplace_back(token, (*match)[1].text);
            text.replace(match->range().begin, match->range().size(), token);
        }
    }
    return text;
}

void replaceEvery(std::string& text, std::string_view needle, std::string_view replacement) {
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + replacement.size())) {
        text.replace(at, needle.size(), replacement);
    }
}

}  // namespace

const std::vector<Command>& commands() {
    static const std::vector<Command> list = [] {
        std::vector<Command> sorted(std::begin(commandTable), std::end(commandTable));
        sortLongestFirst<Command>(sorted, [](const Command& c) { return c.phrase; });
        return sorted;
    }();
    return list;
}

const std::vector<std::string_view>& literalPrefixes() {
    static const std::vector<std::string_view> list = [] {
        std::vector<std::string_view> sorted(std::begin(prefixTable), std::end(prefixTable));
        sortLongestFirst<std::string_view>(sorted, [](const std::string_view& p) { return p; });
        return sorted;
    }();
    return list;
}

std::string apply(std::string_view input) {
    if (input.empty()) return std::string(input);
    std::vector<std::pair<std::string, std::string>> tokens;
    std::string text(input);
    if (containsLiteralPrefix(text)) text = protectEscapedPhrases(std::move(text), tokens);
    for (const auto& rule : replaceRules()) {
        text = detail::replacingMatches(rule.regex, text, rule.replacementTemplate);
    }
    for (const auto& [token, phrase] : tokens) replaceEvery(text, token, phrase);
    return text;
}

}  // namespace tolvane::SpokenPunctuation
