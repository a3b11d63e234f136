#pragma once
// The custom-word step of the clean-up: every enabled word becomes one rule
// that rewrites each whole-word, case-insensitive match of the word to its
// replacement (trimmed), or to the word itself as stored when it has no
// replacement or a blank one, so an anchor enforces its spelling.
//
// Rules run in the order of the words given, each on the previous rule's
// output; there is no sorting, so when terms overlap the earlier word acts
// first. The word goes into the pattern escaped and the replacement into the
// template escaped: neither ever acts as pattern or template syntax. A word
// that is blank (after trimming white space and line breaks) makes no rule,
// since its pattern would match between any two words; nor does a word whose
// pattern does not compile.
//
// Build one replacer and keep it when the same words apply many times: the
// rules are compiled once. Immutable; safe to share between threads.

#include "core/text/CustomWord.hpp"
#include "platform/text/Regex.hpp"

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

class CustomWordReplacer {
public:
    struct Rule {
        platform::Regex regex;
        // The escaped replacement, inserted literally.
        std::string replacementTemplate;

        // The text with every match of this rule replaced.
        [[nodiscard]] std::string apply(std::string_view text) const;
    };

    explicit CustomWordReplacer(std::span<const CustomWord> words);

    [[nodiscard]] const std::vector<Rule>& rules() const { return rules_; }

    // The text with every rule applied in order; unchanged when there are no
    // rules or the text is empty.
    [[nodiscard]] std::string apply(std::string_view text) const;

    // Whether the clean-up uses this word at all: enabled and not blank.
    [[nodiscard]] static bool appliesWord(const CustomWord& word);

private:
    std::vector<Rule> rules_;
};

}  // namespace tolvane
