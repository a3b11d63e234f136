#include "core/foundation/AIFormatterPromptTemplates.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tolvane {
namespace {

namespace T = AIFormatterPromptTemplates;

TEST(AIFormatterRenderingTests, RenderPutsTheTrimmedTranscriptInTheTemplate) {
    struct Case {
        std::string templateText;
        std::string transcript;
        std::string expected;
    };
    const std::string builtIn = T::defaultPromptTemplate();
    const std::string withoutPlaceholder = builtIn.substr(0, builtIn.find("{{TRANSCRIPT}}"));
    const Case cases[] = {
        {"A {{TRANSCRIPT}} B {{TRANSCRIPT}}", "  hi \n", "A hi B hi"},
        {"Tidy this.", "  hello ", "Tidy this.\n\nRaw transcript:\nhello"},
        {"Tidy this.", " \n ", "Tidy this."},
        {"  Keep {{OTHER}}  ", "x", "Keep {{OTHER}}\n\nRaw transcript:\nx"},
        {"", "hello", withoutPlaceholder + "hello"},
        {"{{TRANSCRIPT}}", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(T::renderPrompt(c.templateText, c.transcript), c.expected) << c.templateText;
    }
    // The earlier built-in prompt moves to the current one.
    EXPECT_EQ(T::renderPrompt("\n" + T::legacyDefaultPromptTemplate() + "\n", "x"), withoutPlaceholder + "x");
}

TEST(AIFormatterRenderingTests, FormattedOutputTurnsEscapedBreaksIntoParagraphs) {
    const std::pair<std::string, std::string> cases[] = {
        {" \n\t ", ""},
        {"A\r\n\r\n\r\nB", "A\n\nB"},
        {"one\\ntwo", "one\n\ntwo"},
        {"one\\n\\ntwo", "one\n\ntwo"},
        {"one\\r\\ntwo", "one\n\ntwo"},
        {"a\n\n\n\n\n\nb", "a\n\nb"},
        {"  a\nb  ", "a\nb"},
        {"end\\n", "end\n\n"},
    };
    for (const auto& [answer, expected] : cases) EXPECT_EQ(T::normalizedFormattedOutput(answer), expected) << answer;
}

}  // namespace
}  // namespace tolvane
