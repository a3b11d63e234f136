#include "platform/text/Text.hpp"
#include "platform/text/ScalarTrimming.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform {
namespace {

const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";  // man ZWJ woman ZWJ girl
const std::string flagFR = "\U0001F1EB\U0001F1F7";
const std::string eAcuteDecomposed = "e\u0301";

TEST(TextTrimming, ByPredicateWorksOnScalarsAtBothEnds) {
    const auto punctuationOrSymbol = [](char32_t scalar) { return isPunctuation(scalar) || isSymbol(scalar); };
    EXPECT_EQ(trimmedWhere("\u201C\u00BFQu\u00E9?!\u201D", punctuationOrSymbol), "Qu\u00E9");
    EXPECT_EQ(trimmedWhere("+-a-b-+", punctuationOrSymbol), "a-b");
    EXPECT_EQ(trimmedWhere("...", punctuationOrSymbol), "");
    // A trimmed combining mark goes alone, leaving its base.
    EXPECT_EQ(trimmedWhere("x" + eAcuteDecomposed, [](char32_t scalar) { return isMark(scalar); }), "xe");
}

TEST(TextTrimming, TwoSetsDifferOnLineBreaks) {
    struct Case {
        std::string input;
        std::string allTrimmed;    // white space and newlines
        std::string spacesTrimmed; // white space only
    };
    const std::vector<Case> cases = {
        {"  hello  ", "hello", "hello"},
        {"\t\n hi \r\n", "hi", "\n hi \r\n"},
        {"\u00A0\u3000wide\u2003", "wide", "wide"},                 // Zs of several widths
        {"\u2028x\u2029", "x", "\u2028x\u2029"},                   // line and paragraph separators
        {"\u0085\v\fx\u0085", "x", "\u0085\v\fx\u0085"},           // NEL, VT, FF
        {"\u200Bx\u200B", "\u200Bx\u200B", "\u200Bx\u200B"},       // zero-width space is Cf, kept
        {" a b ", "a b", "a b"},
        {" \n\t ", "", "\n"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trimmed(c.input), c.allTrimmed) << c.input;
        EXPECT_EQ(trimmed(c.input, TrimSet::whitespaces), c.spacesTrimmed) << c.input;
    }
    EXPECT_TRUE(isBlank(" \u3000\n"));
    EXPECT_FALSE(isBlank(" \n", TrimSet::whitespaces));
}

TEST(TextSplitting, LineBreaksAndWhitespaceRuns) {
    using Lines = std::vector<std::string>;
    EXPECT_EQ(splitLines("a\r\nb\rc\nd"), (Lines{"a", "b", "c", "d"}));  // CR LF is one break
    EXPECT_EQ(splitLines("a\vb\fc\u0085d\u2028e\u2029f"), (Lines{"a", "b", "c", "d", "e", "f"}));
    EXPECT_EQ(splitLines("\n\nx\n"), (Lines{"", "", "x", ""}));
    EXPECT_EQ(splitLines(""), (Lines{""}));
    EXPECT_EQ(splitAtWhitespace("  a\tb \u00A0 c\n"), (Lines{"a", "b", "c"}));
    EXPECT_EQ(splitAtWhitespace("a\nb", TrimSet::whitespaces), (Lines{"a\nb"}));
    EXPECT_TRUE(splitAtWhitespace(" \u3000 ").empty());
}

TEST(TextCharacters, CountsAndCutsKeepClustersWhole) {
    struct Case {
        std::string text;
        std::size_t count;
        std::size_t prefixCount;
        std::string prefix;
    };
    const std::vector<Case> cases = {
        {"abc", 3, 2, "ab"},
        {"R" + eAcuteDecomposed + "sume", 6, 2, "R" + eAcuteDecomposed},
        {family + "x", 2, 1, family},
        {flagFR + flagFR, 2, 1, flagFR},
        {"a\r\nb", 3, 2, "a\r\n"},
        {"\U0001F44D\U0001F3FD!", 2, 1, "\U0001F44D\U0001F3FD"},  // skin-tone modifier
        {"ab", 2, 5, "ab"},
        {"", 0, 1, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(graphemeCount(c.text), c.count) << c.text;
        EXPECT_EQ(graphemePrefix(c.text, c.prefixCount), c.prefix) << c.text;
        EXPECT_EQ(graphemes(c.text).size(), c.count) << c.text;
    }
    EXPECT_EQ(graphemes("a" + eAcuteDecomposed + "b"), (std::vector<std::string>{"a", eAcuteDecomposed, "b"}));
}

TEST(TextCharacters, ByteBudgetNeverSplitsScalarOrCluster) {
    const std::string text = "ab" + family + "c";  // family is 18 bytes
    struct Case {
        std::size_t budget;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {0, ""}, {2, "ab"}, {3, "ab"}, {10, "ab"}, {19, "ab"}, {20, "ab" + family}, {21, text}, {100, text},
    };
    for (const auto& c : cases) EXPECT_EQ(utf8PrefixWithinBytes(text, c.budget), c.expected) << c.budget;

    const std::string accented = "x" + eAcuteDecomposed;  // 1 + 1 + 2 bytes
    EXPECT_EQ(utf8PrefixWithinBytes(accented, 3), "x");
    EXPECT_FALSE(isGraphemeBoundary(accented, 2));
    EXPECT_TRUE(isGraphemeBoundary(accented, 1));
    EXPECT_EQ(graphemeBoundaryAtOrBefore(accented, 3), 1u);
    EXPECT_EQ(graphemeBoundaries(accented), (std::vector<std::size_t>{0, 1, 4}));
}

TEST(TextCase, FullMappingsAndAsciiOnlyLowering) {
    EXPECT_EQ(uppercased("straße"), "STRASSE");
    EXPECT_EQ(lowercased("ÉCOLE Ωmega"), "école ωmega");
    EXPECT_EQ(lowercased("İ"), "i\u0307");  // root locale, not Turkish
    EXPECT_EQ(asciiLowercased("ÉCOLE ABC"), "École abc");
    EXPECT_EQ(caseFolded("Straße"), "strasse");
}

TEST(TextFolding, KeysIgnoreCaseAndDiacriticsOnly) {
    EXPECT_EQ(foldingKey("Résumé"), foldingKey("RESUME"));
    EXPECT_EQ(foldingKey("R" + eAcuteDecomposed + "sum\u00E9"), "resume");
    EXPECT_EQ(foldingKey("Zoë"), foldingKey("ZOE"));
    EXPECT_EQ(foldingKey("Ｒ"), "ｒ");  // width is kept by the key
    EXPECT_NE(foldingKey("resume"), foldingKey("resumes"));

    EXPECT_EQ(widthFolded("ＲＥＳＵＭＥ"), "RESUME");
    EXPECT_EQ(widthFolded("\uFF76\uFF9E"), "\u30AB\u3099");    // half-width katakana and voicing mark
    EXPECT_EQ(widthFolded("ﬁ²\u3000x"), "ﬁ² x");                // only wide and narrow forms change
    const FoldingOptions all{.caseInsensitive = true, .diacriticInsensitive = true, .widthInsensitive = true};
    EXPECT_EQ(folded("ＲÉＳＵＭＥ", all), "resume");
    EXPECT_EQ(folded("\uFF76\uFF9E", FoldingOptions{.widthInsensitive = true}), "\u30AC");  // recomposed
    EXPECT_EQ(folded("Café", FoldingOptions{.caseInsensitive = true}), "café");
}

TEST(TextFolding, FindMapsBackToCharacterBoundaries) {
    const FoldingOptions caseOnly{.caseInsensitive = true};
    const FoldingOptions caseAndMarks{.caseInsensitive = true, .diacriticInsensitive = true};
    struct Case {
        std::string text;
        std::string needle;
        FoldingOptions options;
        std::optional<Utf8Range> expected;
    };
    const std::vector<Case> cases = {
        {"[Download] 42%", "[download]", caseOnly, Utf8Range{0, 10}},
        {"naïve Café", "cafe", caseAndMarks, Utf8Range{7, 12}},
        {"naïve Café", "cafe", caseOnly, std::nullopt},
        {"cafe" "\u0301", "cafe", caseOnly, std::nullopt},  // would end inside "é"
        {"ÉCOLE", "e" "\u0301", caseOnly, Utf8Range{0, 2}},  // canonically equivalent needle
        {"STRASSE", "straße", caseOnly, Utf8Range{0, 7}},
        {"abc", "", caseOnly, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(findFolded(c.text, c.needle, c.options), c.expected) << c.text;
    EXPECT_EQ(findFolded("ab ab", "AB", caseOnly, 1), (Utf8Range{3, 5}));
    EXPECT_TRUE(containsFolded("Departure Date", "departure date", caseOnly));
}

TEST(TextNormalization, FormsAndEquivalence) {
    const std::string composed = "\u00E9";
    EXPECT_EQ(normalized(eAcuteDecomposed, NormalizationForm::nfc), composed);
    EXPECT_EQ(normalized(composed, NormalizationForm::nfd), eAcuteDecomposed);
    EXPECT_EQ(normalized("ﬁ", NormalizationForm::nfkc), "fi");
    EXPECT_EQ(normalized("ﬁ", NormalizationForm::nfc), "ﬁ");
    EXPECT_EQ(normalized("\u1E9B\u0323", NormalizationForm::nfkd), "s\u0323\u0307");
    EXPECT_TRUE(canonicallyEquivalent(composed, eAcuteDecomposed));
    EXPECT_FALSE(canonicallyEquivalent("ﬁ", "fi"));
    EXPECT_FALSE(canonicallyEquivalent("e", composed));
}

TEST(TextProperties, PerScalar) {
    EXPECT_EQ(generalCategory(U'A'), GeneralCategory::uppercaseLetter);
    EXPECT_EQ(generalCategory(U'\u0301'), GeneralCategory::nonspacingMark);
    EXPECT_EQ(generalCategory(U'\u00A0'), GeneralCategory::spaceSeparator);
    EXPECT_EQ(generalCategory(U'«'), GeneralCategory::initialPunctuation);
    EXPECT_EQ(generalCategory(U'\U000E0001'), GeneralCategory::format);
    EXPECT_TRUE(isWhiteSpace(U'\u0085'));
    EXPECT_FALSE(isWhiteSpace(U'\u200B'));
    EXPECT_TRUE(isAlphabetic(U'\u05D0'));
    EXPECT_FALSE(isAlphabetic(U'1'));
    EXPECT_TRUE(isDiacritic(U'\u0301'));
    EXPECT_TRUE(isDiacritic(U'^'));
    EXPECT_TRUE(isEmoji(U'#'));
    EXPECT_FALSE(isEmojiPresentation(U'#'));
    EXPECT_TRUE(isEmojiPresentation(U'\U0001F600'));
    EXPECT_EQ(numericType(U'7'), NumericType::decimal);
    EXPECT_EQ(numericType(U'²'), NumericType::digit);
    EXPECT_EQ(numericType(U'½'), NumericType::numeric);
    EXPECT_EQ(numericType(U'x'), std::nullopt);
    EXPECT_TRUE(isPunctuation(U'¿'));
    EXPECT_FALSE(isPunctuation(U'+'));
    EXPECT_TRUE(isSymbol(U'+'));
    EXPECT_TRUE(isAlphanumeric(U'\u0301'));
    EXPECT_FALSE(isAlphanumeric(U'_'));
}

TEST(TextEncoding, ConversionsAndIllFormedInput) {
    const std::string text = "a\U0001F600é";
    EXPECT_EQ(toUTF32(text), U"a\U0001F600é");
    EXPECT_EQ(toUTF16(text), u"a\U0001F600é");
    EXPECT_EQ(utf16Length(text), 4u);
    EXPECT_EQ(scalarCount(text), 3u);
    EXPECT_EQ(fromUTF16(u"x\xD800y"), "x\uFFFDy");  // unpaired surrogate
    EXPECT_EQ(toUTF8(char32_t{0xD800}), "\uFFFD");

    const std::string bad = " a\xC3 \xE2\x82 ";  // truncated sequences
    EXPECT_TRUE(isValidUTF8(text));
    EXPECT_FALSE(isValidUTF8(bad));
    EXPECT_FALSE(isValidUTF8("\xC0\xAF"));           // overlong
    EXPECT_FALSE(isValidUTF8("\xED\xA0\x80"));       // encoded surrogate
    EXPECT_EQ(trimmed(bad), "a\xC3 \xE2\x82");      // bytes kept, offsets intact
    EXPECT_EQ(toUTF32("\xFF"), U"\uFFFD");
    EXPECT_LE(utf8PrefixWithinBytes(bad, 4).size(), 4u);
}

}  // namespace
}  // namespace platform
