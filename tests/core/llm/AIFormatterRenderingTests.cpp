#include "core/llm/AIFormatterPromptTemplates.hpp"

#include "core/foundation/AppPaths.hpp"
#include "platform/preferences/PreferencesDomain.hpp"
#include "tests/support/TempState.hpp"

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

TEST(AIFormatterRenderingTests, BuiltInTemplatesKeepTheirLengths) {
    EXPECT_EQ(T::defaultPromptTemplate().size(), 953u);
    EXPECT_EQ(T::defaultDictationPromptTemplate().size(), 516u);
    EXPECT_EQ(T::legacyDefaultPromptTemplate().size(), 536u);
}

// The domain must be opened after TempState has pointed XDG_CONFIG_HOME at
// its folder, so the fixture builds it in this order.
class StoredFormatterPrompts : public ::testing::Test {
protected:
    testing::TempState state;
    platform::PreferencesDomain domain = AppPaths::sharedAppDefaults();
};

TEST_F(StoredFormatterPrompts, AnEmptyDomainReadsTheBuiltInsAndWritesNothing) {
    EXPECT_EQ(T::storedPrompt(domain), T::defaultPromptTemplate());
    EXPECT_EQ(T::storedDictationPrompt(domain), T::defaultDictationPromptTemplate());
    EXPECT_TRUE(domain.keys().empty());
}

TEST_F(StoredFormatterPrompts, TheDictationPromptMigratesOnce) {
    domain.set("aiFormatterPrompt", T::legacyDefaultPromptTemplate());
    EXPECT_EQ(T::storedPrompt(domain), T::defaultPromptTemplate());
    // A built-in shared prompt migrates nothing into the dictation key.
    EXPECT_EQ(T::storedDictationPrompt(domain), T::defaultDictationPromptTemplate());
    EXPECT_FALSE(domain.object("aiFormatterDictationPrompt"));

    domain.set("aiFormatterPrompt", "\n\n  Fix my words: {{TRANSCRIPT}}\n\n");
    EXPECT_EQ(T::storedPrompt(domain), "Fix my words: {{TRANSCRIPT}}");
    // A customised shared prompt is copied into the dictation key once...
    EXPECT_EQ(T::storedDictationPrompt(domain), "Fix my words: {{TRANSCRIPT}}");
    EXPECT_EQ(domain.stringValue("aiFormatterDictationPrompt"), "Fix my words: {{TRANSCRIPT}}");
    // ...and from then on the two are independent.
    domain.set("aiFormatterPrompt", "Another: {{TRANSCRIPT}}");
    EXPECT_EQ(T::storedDictationPrompt(domain), "Fix my words: {{TRANSCRIPT}}");
}

}  // namespace
}  // namespace tolvane
