#include "core/text/TextProcessingPipeline.hpp"

#include "core/text/CustomWordReplacer.hpp"
#include "core/text/SpokenPunctuation.hpp"
#include "core/text/TextPatterns.hpp"
#include "platform/text/Text.hpp"
#include "platform/text/TextError.hpp"

#include <algorithm>
#include <array>

namespace tolvane {
namespace {

using platform::Regex;
using platform::RegexOptions;
using OptionalRegex = std::optional<Regex>;

constexpr std::array<std::string_view, 3> alwaysRemovedFillers = {"uh", "umm", "uhh"};
constexpr std::string_view switchableFiller = "um";
constexpr std::array<std::string_view, 3> inlineTerminalPunctuation = {".", "!", "?"};

OptionalRegex wholeWordRegex(std::string_view word) {
    return detail::optionalRegex("\\b" + Regex::escapePattern(word) + "\\b", {.caseInsensitive = true});
}

// The process-wide expressions, compiled on first use (from any thread).
struct FixedExpressions {
    std::vector<OptionalRegex> fillers;
    OptionalRegex umFiller = wholeWordRegex(switchableFiller);
    OptionalRegex doubledComma = detail::optionalRegex(",\\s*,+");
    OptionalRegex leftoverCommaAfterSentence = detail::optionalRegex("([.!?])[ \\t]+,[ \\t]*");
    OptionalRegex leadingFillerPunctuation = detail::optionalRegex("^\\s*[,.]\\s+", {.anchorsMatchLines = true});
    OptionalRegex spaceRuns = detail::optionalRegex(" {2,}");
    OptionalRegex spacesAroundLineBreaks = detail::optionalRegex(" *(\\n+) *");
    OptionalRegex spacesBeforeMarks = detail::optionalRegex(" +([.!?,;:])");

    FixedExpressions() {
        for (const auto filler : alwaysRemovedFillers) fillers.push_back(wholeWordRegex(filler));
    }
};

const FixedExpressions& fixed() {
    static const FixedExpressions expressions;
    return expressions;
}

bool hasUsableTrigger(const TextSnippet& snippet) { return snippet.isEnabled && !platform::isBlank(snippet.trigger); }

// The snippets the step uses, the longest trigger first (stable).
std::vector<const TextSnippet*> usableLongestFirst(std::span<const TextSnippet> snippets) {
    std::vector<const TextSnippet*> usable;
    for (const auto& snippet : snippets) {
        if (hasUsableTrigger(snippet)) usable.push_back(&snippet);
    }
    std::stable_sort(usable.begin(), usable.end(), [](const TextSnippet* a, const TextSnippet* b) {
        return platform::graphemeCount(a->trigger) > platform::graphemeCount(b->trigger);
    });
    return usable;
}

std::string removeFillers(std::string_view input, bool removeUmFiller) {
    const auto& expressions = fixed();
    std::string text(input);
    for (const auto& filler : expressions.fillers) text = detail::replacingMatches(filler, text, "");
    if (removeUmFiller) text = detail::replacingMatches(expressions.umFiller, text, "");
    text = detail::replacingMatches(expressions.doubledComma, text, ",");
    text = detail::replacingMatches(expressions.leftoverCommaAfterSentence, text, "$1 ");
    return detail::replacingMatches(expressions.leadingFillerPunctuation, text, "");
}

std::pair<std::string, std::set<UUID>> expandSnippets(std::string text, std::span<const TextSnippet> snippets) {
    std::set<UUID> expanded;
    for (const auto* snippet : usableLongestFirst(snippets)) {
        const auto regex = wholeWordRegex(snippet->trigger);
        if (!detail::matchesAnywhere(regex, text)) continue;
        expanded.insert(snippet->id);
        text = detail::replacingMatches(regex, text, Regex::escapeTemplate(snippet->expansion));
    }
    return {std::move(text), std::move(expanded)};
}

std::vector<std::string> protectedLeadingTerms(std::span<const CustomWord> customWords,
                                               std::span<const TextSnippet> textSnippets,
                                               const std::set<UUID>& expandedSnippetIDs) {
    std::vector<std::string> terms;
    for (const auto& word : customWords) {
        if (CustomWordReplacer::appliesWord(word)) terms.push_back(word.replacement.value_or(word.word));
    }
    for (const auto& snippet : textSnippets) {
        if (snippet.isEnabled && expandedSnippetIDs.count(snippet.id) > 0) terms.push_back(snippet.expansion);
    }
    return terms;
}

char32_t firstScalar(std::string_view character) {
    const auto scalars = platform::toUTF32(character);
    return scalars.empty() ? U'\0' : scalars.front();
}

bool isUppercaseCharacter(std::string_view character) { return platform::isUppercase(firstScalar(character)); }
bool isLowercaseCharacter(std::string_view character) { return platform::isLowercase(firstScalar(character)); }

bool hasProtectedLeadingTerm(std::string_view text, const std::vector<std::string>& terms) {
    for (const auto& term : terms) {
        const std::string trimmed = platform::trimmed(term);
        if (trimmed.empty() || !text.starts_with(trimmed) || !platform::isGraphemeBoundary(text, trimmed.size())) {
            continue;
        }
        const auto rest = text.substr(trimmed.size());
        if (rest.empty()) return true;
        const char32_t next = firstScalar(platform::graphemePrefix(rest, 1));
        if (platform::isWhiteSpace(next) || !(platform::isLetter(next) || platform::isNumber(next))) return true;
    }
    return false;
}

bool firstTokenHasIntentionalUppercase(std::string_view text) {
    std::vector<std::string> token;
    for (auto& character : platform::graphemes(text)) {
        if (platform::isWhiteSpace(firstScalar(character))) break;
        token.push_back(std::move(character));
    }
    if (token.empty()) return false;
    if (token.front() == "I" && (token.size() == 1 || !isLowercaseCharacter(token[1]))) return true;
    return std::any_of(token.begin() + 1, token.end(), [](const std::string& c) { return isUppercaseCharacter(c); });
}

std::string removeTerminalSentencePunctuation(std::string text) {
    while (!text.empty()) {
        const auto boundaries = platform::graphemeBoundaries(text);
        const std::size_t lastStart = boundaries[boundaries.size() - 2];
        const std::string_view last = std::string_view(text).substr(lastStart);
        if (std::find(inlineTerminalPunctuation.begin(), inlineTerminalPunctuation.end(), last) ==
            inlineTerminalPunctuation.end()) {
            break;
        }
        text = platform::trimmed(std::string_view(text).substr(0, lastStart));
    }
    return text;
}

std::string applyInsertionStyle(std::string text, DictationInsertionStyle style,
                                const std::vector<std::string>& protectedTerms) {
    if (style == DictationInsertionStyle::inline_) text = removeTerminalSentencePunctuation(std::move(text));
    if (text.empty()) return text;
    const std::size_t firstLength = platform::graphemePrefixLength(text, 1);
    const std::string first = text.substr(0, firstLength);
    if (style == DictationInsertionStyle::sentence) {
        if (isLowercaseCharacter(first)) text.replace(0, firstLength, platform::uppercased(first));
        return text;
    }
    if (isUppercaseCharacter(first) && !hasProtectedLeadingTerm(text, protectedTerms) &&
        !firstTokenHasIntentionalUppercase(text)) {
        text.replace(0, firstLength, platform::lowercased(first));
    }
    return text;
}

std::string cleanWhitespace(std::string_view input, DictationInsertionStyle style,
                            const std::vector<std::string>& protectedTerms) {
    const auto& expressions = fixed();
    std::string text = detail::replacingMatches(expressions.spaceRuns, input, " ");
    text = detail::replacingMatches(expressions.spacesAroundLineBreaks, text, "$1");
    text = detail::replacingMatches(expressions.spacesBeforeMarks, text, "$1");
    return applyInsertionStyle(platform::trimmed(text), style, protectedTerms);
}

}  // namespace

std::pair<std::string, std::optional<TextSnippet>> TextProcessingPipeline::extractTrailingAction(
    std::string_view text, std::span<const TextSnippet> actionSnippets) {
    for (const auto* snippet : usableLongestFirst(actionSnippets)) {
        if (!snippet->action) continue;
        const auto regex = detail::optionalRegex(
            "(?<!\\S)" + detail::spacedPhrasePattern(snippet->trigger) + "\\p{P}*\\s*$", {.caseInsensitive = true});
        if (!regex) continue;
        std::optional<platform::RegexMatch> match;
        try {
            match = regex->firstMatch(text);
        } catch (const platform::TextError&) {
            continue;
        }
        if (!match) continue;
        std::string shortened(text);
        shortened.erase(match->range().begin, match->range().size());
        return {platform::trimmed(shortened), *snippet};
    }
    return {std::string(text), std::nullopt};
}

TextProcessingResult TextProcessingPipeline::process(const TextProcessingRequest& request) const {
    if (request.text.empty()) return {};
    std::vector<TextSnippet> textSnippets;
    std::vector<TextSnippet> actionSnippets;
    for (const auto& snippet : request.snippets) {
        (snippet.action ? actionSnippets : textSnippets).push_back(snippet);
    }

    std::string text = removeFillers(request.text, request.removeUmFiller);
    text = CustomWordReplacer(request.customWords).apply(text);

    TextProcessingResult result;
    auto [shortened, actionSnippet] = extractTrailingAction(text, actionSnippets);
    text = std::move(shortened);
    if (actionSnippet) result.postPasteAction = actionSnippet->action;

    auto [expandedText, expanded] = expandSnippets(std::move(text), textSnippets);
    text = std::move(expandedText);
    if (request.spokenPunctuationEnabled) text = SpokenPunctuation::apply(text);

    const auto terms = protectedLeadingTerms(request.customWords, textSnippets, expanded);
    result.text = cleanWhitespace(text, request.insertionStyle, terms);
    result.expandedSnippetIDs = std::move(expanded);
    if (actionSnippet) result.expandedSnippetIDs.insert(actionSnippet->id);
    return result;
}

}  // namespace tolvane
