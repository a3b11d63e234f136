#include "core/text/TranscriptScanner.hpp"

#include "platform/text/Text.hpp"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

std::string sentenceOf(std::size_t length, char letter) {
    std::string text;
    while (text.size() + 1 < length) text += (text.size() % 6 == 5) ? ' ' : letter;
    return text + ".";
}

TEST(TitleDeriver, PicksAndCleansASubstantiveSentence) {
    const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> cases = {
        {std::nullopt, std::nullopt},
        {"  \n ", std::nullopt},
        {"So, um, we need to talk about the budget for next quarter.", "We need to talk about the budget for next quarter"},
        {"Yeah. Okay. Um.", std::nullopt},
        {"Thanks. Bye now.", "Thanks"},
        {"...", ""},
        {"good morning all .", "Good morning all "},
        {"is this the right room for the meeting?!", "Is this the right room for the meeting"},
        {"\u00dfome words about street names here.", "SSome words about street names here"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(TitleDeriver::derive(text), expected) << text.value_or("<none>");

    const auto longSentence = sentenceOf(200, 'a');
    const auto shortSentence = "B" + sentenceOf(50, 'b').substr(1);
    EXPECT_EQ(TitleDeriver::derive(longSentence + " " + shortSentence), shortSentence.substr(0, 49));
    const auto truncated = TitleDeriver::derive(longSentence);
    ASSERT_TRUE(truncated);
    EXPECT_TRUE(truncated->ends_with("\xE2\x80\xA6"));
    EXPECT_LE(platform::graphemeCount(*truncated), 81u);
}

TEST(SnippetDeriver, PrefersMidLengthSentencesThenFallsBack) {
    EXPECT_EQ(SnippetDeriver::derive(std::nullopt, std::nullopt), std::nullopt);
    EXPECT_EQ(SnippetDeriver::derive("Yeah. Okay. Um.", std::nullopt), "Yeah. Okay. Um.");

    const std::string title = "We need to talk about the budget for next quarter";
    const std::string a = "First preferred sentence that is long enough.";
    const std::string b = "Second preferred sentence that is as long..";
    EXPECT_EQ(SnippetDeriver::derive("  " + title + "!  " + a + " " + b, "  WE NEED to talk about the budget for next quarter "),
              a);

    std::string shortOnes;
    while (platform::graphemeCount(shortOnes) < 200) shortOnes += "Tiny bit here. ";
    const auto fallback = SnippetDeriver::derive(shortOnes, std::nullopt);
    ASSERT_TRUE(fallback);
    EXPECT_TRUE(fallback->ends_with("\xE2\x80\xA6"));
    EXPECT_LE(platform::graphemeCount(*fallback), 121u);

    const std::string run(150, 'x');
    EXPECT_EQ(SnippetDeriver::derive(run, std::nullopt), std::string(140, 'x') + "\xE2\x80\xA6");
}

TEST(TranscriptScanner, ScansOnlyTheHeadOfLongTexts) {
    std::string text;
    while (platform::utf16Length(text) < 30000) text += "Filler words go here. ";
    text.resize(30000);
    text += " Unique closing sentence.";
    const auto head = TranscriptScanner::headSentences(text, 0.1, 1500);
    for (const auto& sentence : head) EXPECT_EQ(sentence.find("Unique"), std::string::npos);
    EXPECT_EQ(TranscriptScanner::stripLeadingFillers("Well,   so   hello   there"), "there");
    EXPECT_EQ(TranscriptScanner::truncate("abc def", 5), "abc\xE2\x80\xA6");
    EXPECT_EQ(TranscriptScanner::truncate("abcdefgh", 5), "abcde\xE2\x80\xA6");
}

}  // namespace
}  // namespace tolvane
