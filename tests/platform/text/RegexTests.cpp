#include "platform/text/Regex.hpp"
#include "platform/text/TextError.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform {
namespace {

Regex wholeWord(std::string_view text, RegexOptions options = {}) {
    return Regex("\\b" + Regex::escapePattern(text) + "\\b", options);
}

TEST(RegexWordBoundary, DefaultBoundariesNotUax29) {
    // ICU's default \b sits only between a word and a non-word character.
    struct Case {
        std::string term;
        std::string text;
        bool matches;
    };
    const std::vector<Case> cases = {
        {"A+", "A+ grade", false},   // no boundary between "+" and " "
        {"A+", "gotA+", false},
        {"A", "A+ grade", true},
        {"C++", "I like C++.", false},
        {"cat", "concatenate", false},
        {"cat", "the cat sat", true},
        {"café", "un café noir", true},
        {"cafe", "cafe\u0301 noir", false},  // a combining mark is a word character
        {"don't", "I don't know", true},
        {"42", "route 42,", true},
        {"snake", "snake_case", false},  // connector punctuation is a word character
    };
    for (const auto& c : cases) EXPECT_EQ(wholeWord(c.term).hasMatch(c.text), c.matches) << c.term << " in " << c.text;
}

TEST(RegexEscaping, PatternAndTemplateTextIsLiteral) {
    const std::vector<std::string> texts = {"a.b", "(x)", "$5", "[x]", "a|b", "^$", "x*y+z?", "{2}", "back\\slash"};
    for (const auto& t : texts) {
        const Regex r(Regex::escapePattern(t));
        const std::string haystack = "<" + t + ">";
        const auto m = r.firstMatch(haystack);
        ASSERT_TRUE(m.has_value()) << t;
        EXPECT_EQ(m->text(), t);
        EXPECT_FALSE(r.hasMatch("ab")) << t;
    }
    EXPECT_EQ(Regex::escapePattern("a b-c"), "a b-c");  // spaces stay for callers that widen them

    const Regex word("(\\w+)");
    EXPECT_EQ(word.replaceAll("cost", Regex::escapeTemplate("$1 \\n")), "$1 \\n");
    EXPECT_EQ(word.replaceAll("cost", "[$1]"), "[cost]");
}

TEST(RegexReplace, Templates) {
    const Regex pair("(\\w+)=(\\w+)?");
    struct Case {
        std::string input;
        std::string tmpl;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"a=1 b=2", "$2:$1", "1:a 2:b"},
        {"a=1", "$0!", "a=1!"},
        {"a=", "<$2>", "<>"},          // group that took no part
        {"a=1", "$12", "a2"},          // only groups that exist are read
        {"a=1", "$9", ""},             // a group beyond the count inserts nothing
        {"a=1", "cost $", "cost $"},   // a lone dollar is literal
        {"a=1", "\\$1", "$1"},
        {"a=1", "x\\", "x\\"},
        {"no match", "$1", "no match"},
    };
    for (const auto& c : cases) EXPECT_EQ(pair.replaceAll(c.input, c.tmpl), c.expected) << c.tmpl;

    EXPECT_EQ(Regex("x*").replaceAll("abc", "-"), "-a-b-c-");
    EXPECT_EQ(Regex("é").replaceAll("e\u0301 é", "E"), "e\u0301 E");  // no canonical equivalence
}

TEST(RegexMatching, RangesInBothEncodingsAndGroups) {
    const std::string text = "\U0001F600 né 12, x 345";
    const Regex numbers("(\\d)(\\d+)");
    const auto all = numbers.matches(text);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].text(), "12");
    EXPECT_EQ(all[0].range(), (Utf8Range{9, 11}));     // emoji 4 bytes, space, n, é 2 bytes, space
    EXPECT_EQ(all[0].utf16Range(), (Utf16Range{6, 2})); // emoji is 2 UTF-16 units
    EXPECT_EQ(all[1][1].text, "3");
    EXPECT_EQ(all[1][2].text, "45");
    EXPECT_EQ(all[1][2].range, (Utf8Range{16, 18}));
    EXPECT_EQ(numbers.numberOfCaptureGroups(), 2u);
    EXPECT_EQ(numbers.numberOfMatches(text), 2u);

    const auto optional = Regex("(a)|(b)").firstMatch("b");
    ASSERT_TRUE(optional);
    EXPECT_FALSE((*optional)[1].matched);
    EXPECT_TRUE((*optional)[2].matched);
    EXPECT_FALSE(Regex("z").firstMatch("abc").has_value());
}

TEST(RegexOptionsTest, CaseFoldingAnchorsAndDot) {
    const RegexOptions ci{.caseInsensitive = true};
    EXPECT_TRUE(Regex("école", ci).hasMatch("ÉCOLE"));
    EXPECT_TRUE(Regex("σίσυφος", ci).hasMatch("ΣΊΣΥΦΟΣ"));
    EXPECT_TRUE(Regex("straße", ci).hasMatch("STRASSE"));
    EXPECT_TRUE(Regex("(?i)ÅNGSTRÖM").hasMatch("ångström"));
    EXPECT_FALSE(Regex("école").hasMatch("ÉCOLE"));

    EXPECT_EQ(Regex("^\\w+$").numberOfMatches("one\ntwo"), 0u);
    EXPECT_EQ(Regex("^\\w+$", {.anchorsMatchLines = true}).numberOfMatches("one\ntwo"), 2u);
    EXPECT_FALSE(Regex("a.b").hasMatch("a\nb"));
    EXPECT_TRUE(Regex("a.b", {.dotMatchesLineSeparators = true}).hasMatch("a\nb"));
    EXPECT_TRUE(Regex("\\s").hasMatch("\u3000"));
    EXPECT_TRUE(Regex("^\\p{P}+$").hasMatch("¿«»!"));
}

TEST(RegexErrors, InvalidPatternThrowsTextError) {
    for (const std::string pattern : {"(unclosed", "[z-a]", "*lead", "\\"}) {
        try {
            (void)Regex(pattern);
            ADD_FAILURE() << pattern;
        } catch (const TextError& e) {
            EXPECT_EQ(e.caseName(), "invalidRegularExpression");
            EXPECT_NE(e.description().find(pattern), std::string::npos);
        }
    }
}

TEST(RegexErrors, ExhaustedBacktrackingIsReportedNotTruncated) {
    const std::string longRun(1 << 20, 'a');
    try {
        (void)Regex("(a|b)*").matches(longRun);
        ADD_FAILURE() << "expected the match to fail";
    } catch (const TextError& e) {
        EXPECT_EQ(e.caseName(), "regularExpressionFailed");
    }
}

}  // namespace
}  // namespace platform
