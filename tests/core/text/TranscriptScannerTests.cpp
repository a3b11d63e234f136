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

TEST(SnippetDeriver, CutsAndExcludesExactly) {
    // 200 characters of short sentences: the first 120 cut back to the last space, plus "…".
    std::string shortOnes;
    while (shortOnes.size() < 200) shortOnes += "Tiny bit here. ";
    shortOnes.resize(200);
    const auto head = shortOnes.substr(0, 120);
    EXPECT_EQ(SnippetDeriver::derive(shortOnes, std::nullopt), head.substr(0, head.rfind(' ')) + "\xE2\x80\xA6");

    // A truncated title does not exclude its full sentence.
    const std::string longSentence =
        "This opening sentence keeps going on and on about the quarterly budget review and its many details.";
    const auto title = TitleDeriver::derive(longSentence);
    ASSERT_TRUE(title && title->ends_with("\xE2\x80\xA6"));
    EXPECT_EQ(SnippetDeriver::derive(longSentence, title), longSentence);

    // Of two preferred sentences of equal length the earlier wins.
    const std::string first = "Alpha sentence here has forty two chars.";
    const std::string second = "Omega sentence here has forty two chars.";
    EXPECT_EQ(SnippetDeriver::derive(first + " " + second, std::nullopt), first);
}

TEST(TranscriptScanner, ScansOnlyTheHeadOfLongTexts) {
    std::string text;
    while (platform::utf16Length(text) < 30000) text += "Filler words go here. ";
    text.resize(30000);
    text += " Unique closing sentence.";
    const auto head = TranscriptScanner::headSentences(text, 0.1, 1500);
    for (const auto& sentence : head) EXPECT_EQ(sentence.find("Unique"), std::string::npos);

    // 30,000 UTF-16 units: the title scan covers 3,000 characters, the second snippet pass 9,000.
    std::string marked(2950, 'x');
    marked += " Early marker sentence. ";
    marked.resize(8950, 'y');
    marked += " Late marker sentence. ";
    marked.resize(30000, 'z');
    const auto contains = [](const std::vector<std::string>& sentences, std::string_view needle) {
        for (const auto& sentence : sentences) {
            if (sentence.find(needle) != std::string::npos) return true;
        }
        return false;
    };
    const auto titleHead = TranscriptScanner::headSentences(marked, 0.1, 1500);
    EXPECT_TRUE(contains(titleHead, "Early marker"));
    EXPECT_FALSE(contains(titleHead, "Late marker"));
    EXPECT_TRUE(contains(TranscriptScanner::headSentences(marked, 0.3, 4000), "Late marker"));
    EXPECT_EQ(TranscriptScanner::stripLeadingFillers("Well,   so   hello   there"), "there");
    EXPECT_EQ(TranscriptScanner::truncate("abc def", 5), "abc\xE2\x80\xA6");
    EXPECT_EQ(TranscriptScanner::truncate("abcdefgh", 5), "abcde\xE2\x80\xA6");
}

}  // namespace
}  // namespace tolvane
