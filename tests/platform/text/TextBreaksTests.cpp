#include "platform/text/TextBreaks.hpp"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(TextBreaksTest, SentencesCoverTheText) {
    const std::string text = "Hello there. How are you?  Fine!\nNext line";
    EXPECT_EQ(sentences(text),
              (std::vector<std::string>{"Hello there. ", "How are you?  ", "Fine!\n", "Next line"}));
    const auto ranges = sentenceRanges(text);
    ASSERT_FALSE(ranges.empty());
    EXPECT_EQ(ranges.front().begin, 0u);
    EXPECT_EQ(ranges.back().end, text.size());
    EXPECT_EQ(sentences(text, "en_US"), sentences(text));
    EXPECT_TRUE(sentences("").empty());
    EXPECT_EQ(sentences("\u00BFQu\u00E9 tal? Bien."), (std::vector<std::string>{"\u00BFQu\u00E9 tal? ", "Bien."}));
}

TEST(TextBreaksTest, WordsSkipSpacesAndPunctuation) {
    EXPECT_EQ(words("Don't stop, 3.5 times!"), (std::vector<std::string>{"Don't", "stop", "3.5", "times"}));
    EXPECT_EQ(words("naïve café"), (std::vector<std::string>{"naïve", "café"}));
    EXPECT_EQ(wordRanges(" ab "), (std::vector<Utf8Range>{{1, 3}}));
    EXPECT_TRUE(words(" , ").empty());
}

}  // namespace
}  // namespace platform
