#include "core/text/CustomWordReplacer.hpp"

#include "core/text/TextPatterns.hpp"
#include "platform/text/Text.hpp"

namespace tolvane {

bool CustomWordReplacer::appliesWord(const CustomWord& word) {
    return word.isEnabled && !platform::isBlank(word.word);
}

CustomWordReplacer::CustomWordReplacer(std::span<const CustomWord> words) {
    for (const auto& word : words) {
        if (!appliesWord(word)) continue;
        const std::string replacement = word.isVocabularyAnchor() ? word.word : platform::trimmed(*word.replacement);
        auto regex = detail::optionalRegex("\\b" + platform::Regex::escapePattern(word.word) + "\\b",
                                           {.caseInsensitive = true});
        if (!regex) continue;
        rules_.push_back({std::move(*regex), platform::Regex::escapeTemplate(replacement)});
    }
}

std::string CustomWordReplacer::Rule::apply(std::string_view text) const {
    return detail::replacingMatches(regex, text, replacementTemplate);
}

std::string CustomWordReplacer::apply(std::string_view text) const {
    std::string result(text);
    if (rules_.empty() || result.empty()) return result;
    for (const auto& rule : rules_) result = rule.apply(result);
    return result;
}

}  // namespace tolvane
