#include "core/text/CustomWordReplacer.hpp"
#include "core/text/TextProcessingPipeline.hpp"
#include "core/text/TextRefinementService.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tolvane {
namespace {

using Style = DictationInsertionStyle;

CustomWord pipelineWord(std::string text, std::optional<std::string> replacement = std::nullopt, bool enabled = true) {
    CustomWord w;
    w.word = std::move(text);
    w.replacement = std::move(replacement);
    w.isEnabled = enabled;
    return w;
}

TextSnippet snippet(std::string trigger, std::string expansion, std::optional<KeyAction> action = std::nullopt,
                    bool enabled = true) {
    TextSnippet s;
    s.trigger = std::move(trigger);
    s.expansion = std::move(expansion);
    s.action = action;
    s.isEnabled = enabled;
    return s;
}

const auto returnKey = KeyAction::returnKey;

struct Case {
    std::string name = {};
    std::string text = {};
    std::string expected = {};
    Style style = Style::sentence;
    std::vector<CustomWord> words = {};
    std::vector<TextSnippet> snippets = {};
    bool removeUm = true;
    bool spokenPunctuation = false;
};

TextProcessingResult run(const Case& c) {
    return TextProcessingPipeline().process({.text = c.text,
                                             .customWords = c.words,
                                             .snippets = c.snippets,
                                             .insertionStyle = c.style,
                                             .spokenPunctuationEnabled = c.spokenPunctuation,
                                             .removeUmFiller = c.removeUm});
}

TEST(TextProcessingPipeline, CleansFillersWhitespaceAndAppliesTheStyle) {
    const std::vector<Case> cases = {
        {.name = "fillers and the commas they leave", .text = "Uh, so, um, I think", .expected = "So, I think"},
        {.name = "um kept when asked", .text = "um, okay", .expected = "Um, okay", .removeUm = false},
        {.name = "um removed", .text = "um, okay", .expected = "Okay"},
        {.name = "only whole fillers", .text = "UHH huh uhm umbrella", .expected = "Huh uhm umbrella"},
        {.name = "comma left after a sentence", .text = "Done. um, next", .expected = "Done. next"},
        {.name = "spaces before marks", .text = "Hello , world .", .expected = "Hello, world."},
        {.name = "spaces around line breaks", .text = "a  \n\n  b", .expected = "A\n\nb"},
        {.name = "tabs survive", .text = "a\tb", .expected = "A\tb"},
        {.name = "sentence style adds no mark", .text = "hello world", .expected = "Hello world"},
        {.name = "upper-casing may grow", .text = "\u00dfo what", .expected = "SSo what"},
        {.name = "inline drops final marks", .text = "Done?!", .expected = "done", .style = Style::inline_},
        {.name = "inline keeps other marks", .text = "Wait,", .expected = "wait,", .style = Style::inline_},
        {.name = "acronym", .text = "IBM rocks.", .expected = "IBM rocks", .style = Style::inline_},
        {.name = "pronoun I", .text = "I think so.", .expected = "I think so", .style = Style::inline_},
        {.name = "I'm", .text = "I'm here.", .expected = "I'm here", .style = Style::inline_},
        {.name = "It is no pronoun", .text = "It works.", .expected = "it works", .style = Style::inline_},
        {.name = "inner capital", .text = "McDonald called.", .expected = "McDonald called", .style = Style::inline_},
        {.name = "protected custom word",
         .text = "Kubernetes is up!",
         .expected = "Kubernetes is up",
         .style = Style::inline_,
         .words = {pipelineWord("Kubernetes")}},
        {.name = "a letter after the protected term",
         .text = "Kuberneteses exist.",
         .expected = "kuberneteses exist",
         .style = Style::inline_,
         .words = {pipelineWord("Kubernetes")}},
    };
    for (const auto& c : cases) EXPECT_EQ(run(c).text, c.expected) << c.name;
}

TEST(TextProcessingPipeline, CustomWordsMatchWholeWordsAndInsertLiterally) {
    const std::vector<Case> cases = {
        {.name = "anchor enforces its spelling",
         .text = "i use KUBERNETES daily",
         .expected = "I use Kubernetes daily",
         .words = {pipelineWord("Kubernetes")}},
        {.name = "replacement is literal",
         .text = "get the deal now",
         .expected = "Get the $1 off now",
         .words = {pipelineWord("deal", "$1 off")}},
        {.name = "backslashes too",
         .text = "path sep",
         .expected = "Path \\n",
         .words = {pipelineWord("sep", "\\n")}},
        {.name = "a word that ends in a mark needs a word character after it",
         .text = "A+ grade",
         .expected = "A+ grade",
         .words = {pipelineWord("A+", "top")}},
        {.name = "pattern syntax in a word is escaped",
         .text = "c.t cat",
         .expected = "Dog cat",
         .words = {pipelineWord("c.t", "dog")}},
        {.name = "replacement trimmed, blank replacement is an anchor",
         .text = "foo bar",
         .expected = "Baz BAR",
         .words = {pipelineWord("foo", "  baz  "), pipelineWord("BAR", "   ")}},
        {.name = "earlier words act first",
         .text = "new york",
         .expected = "NYC",
         .words = {pipelineWord("new york", "NYC"), pipelineWord("york", "Yorkshire")}},
        {.name = "disabled word neither replaces nor protects",
         .text = "Kubernetes rocks.",
         .expected = "kubernetes rocks",
         .style = Style::inline_,
         .words = {pipelineWord("Kubernetes", std::nullopt, false), pipelineWord("rocks", "rules", false)}},
    };
    for (const auto& c : cases) EXPECT_EQ(run(c).text, c.expected) << c.name;
}

TEST(TextProcessingPipeline, SnippetsExpandLongestFirstAndTrailingTriggersBecomeKeys) {
    const auto enter = snippet("enter", "", returnKey);
    const auto pressEnter = snippet("press enter", "", returnKey);
    auto result = run({.text = "ok press enter", .snippets = {enter, pressEnter}});
    EXPECT_EQ(result, (TextProcessingResult{"Ok", {pressEnter.id}, returnKey}));

    result = run({.text = "Send the report, press Enter.", .snippets = {pressEnter}});
    EXPECT_EQ(result, (TextProcessingResult{"Send the report,", {pressEnter.id}, returnKey}));
    // Words after the trigger, a trigger glued to a word, a disabled one: no key.
    const auto disabled = snippet("twice", "", returnKey, false);
    for (const std::string text : {"press enter twice", "xpress enter", "press  enter"}) {
        result = run({.text = text, .snippets = {pressEnter, disabled}});
        EXPECT_EQ(result.postPasteAction, text == "press  enter" ? std::optional(returnKey) : std::nullopt) << text;
    }

    const auto addr = snippet("addr", "1 Main St");
    const auto myAddr = snippet("my addr", "my home at $HOME\\");
    const auto unused = snippet("zip", "12345");
    result = run({.text = "send my addr and addr", .snippets = {addr, myAddr, unused}});
    EXPECT_EQ(result.text, "Send my home at $HOME\\ and 1 Main St");
    EXPECT_EQ(result.expandedSnippetIDs, (std::set<UUID>{addr.id, myAddr.id}));

    // An expanded snippet at the start is protected in inline style.
    result = run({.text = "sig.", .style = Style::inline_, .snippets = {snippet("sig", "Jane Doe")}});
    EXPECT_EQ(result.text, "Jane Doe");

    EXPECT_EQ(run({.text = "", .snippets = {enter}}), TextProcessingResult{});
}

TEST(TextProcessingPipeline, SpokenPunctuationRunsOnlyWhenEnabled) {
    Case c{.text = "is it ready , question mark ."};
    EXPECT_EQ(run(c).text, "Is it ready, question mark.");
    c.spokenPunctuation = true;
    EXPECT_EQ(run(c).text, "Is it ready?");
}

// A blank trigger or word would make a pattern that matches at every word
// boundary: its text would be put between words, or any text ending in white
// space would turn into a Return press.
TEST(TextProcessingPipeline, BlankTriggersAndWordsChangeNothing) {
    const std::vector<Case> cases = {
        {.name = "empty snippet", .text = "hello world", .expected = "Hello world", .snippets = {snippet("", "X")}},
        {.name = "blank snippet", .text = "hello world", .expected = "Hello world", .snippets = {snippet(" \n", "X")}},
        {.name = "empty word", .text = "hello world", .expected = "Hello world", .words = {pipelineWord("", "X")}},
        {.name = "blank word", .text = "hello  world", .expected = "Hello world", .words = {pipelineWord("  ", "X")}},
        {.name = "empty action trigger",
         .text = "hello world ",
         .expected = "Hello world",
         .snippets = {snippet("", "", returnKey)}},
    };
    for (const auto& c : cases) {
        const auto result = run(c);
        EXPECT_EQ(result.text, c.expected) << c.name;
        EXPECT_TRUE(result.expandedSnippetIDs.empty()) << c.name;
        EXPECT_FALSE(result.postPasteAction) << c.name;
    }
    EXPECT_TRUE(CustomWordReplacer(std::vector{pipelineWord(""), pipelineWord("\t")}).rules().empty());
}

TEST(TextRefinementService, RawPathOnlyCutsATrailingTrigger) {
    const auto pressEnter = snippet("press enter", "", returnKey);
    const std::vector<CustomWord> words = {pipelineWord("ok", "OKAY")};
    const std::vector<TextSnippet> snippets = {pressEnter, snippet("uh", "never")};
    const TextRefinementService service;

    auto result = service.refine(DictationProcessingMode::raw,
                                 {.text = "uh ok press enter", .customWords = words, .snippets = snippets});
    EXPECT_EQ(result, (TextRefinementResult{"uh ok", {pressEnter.id}, TextRefinementPath::raw, returnKey}));
    result = service.refine(DictationProcessingMode::raw, {.text = "uh ok", .customWords = words, .snippets = snippets});
    EXPECT_EQ(result, TextRefinementResult{});

    result = service.refine(DictationProcessingMode::clean,
                            {.text = "uh ok press enter", .customWords = words, .snippets = snippets});
    EXPECT_EQ(result, (TextRefinementResult{"OKAY", {pressEnter.id}, TextRefinementPath::deterministic, returnKey}));
    EXPECT_EQ(fromRaw<TextRefinementPath>("deterministic"), TextRefinementPath::deterministic);
    EXPECT_EQ(fromRaw<TextRefinementPath>("Raw"), std::nullopt);
}

}  // namespace
}  // namespace tolvane
