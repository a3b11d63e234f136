#pragma once
// Unicode text services over UTF-8 strings: trimming, user-perceived
// characters (extended grapheme clusters), case mapping, folding,
// normalization, encoding conversion and per-code-point properties.
//
// Every function takes and returns UTF-8. Ill-formed UTF-8 is read as one
// U+FFFD per offending byte, so no input makes these functions fail; byte
// offsets always refer to the caller's original string.

#include "base/UTF8.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// ---------------------------------------------------------------- ranges

// A half-open range of UTF-8 byte offsets [begin, end).
struct Utf8Range {
    std::size_t begin = 0;
    std::size_t end = 0;

    [[nodiscard]] std::size_t size() const { return end - begin; }
    [[nodiscard]] std::string_view of(std::string_view text) const { return text.substr(begin, end - begin); }
    bool operator==(const Utf8Range&) const = default;
};

// A range of UTF-16 code units, as a location and a length.
struct Utf16Range {
    std::size_t location = 0;
    std::size_t length = 0;
    bool operator==(const Utf16Range&) const = default;
};

// ---------------------------------------------------------------- encodings

using tolvane::isValidUTF8;
// The Unicode scalars of a text.
[[nodiscard]] std::u32string toUTF32(std::string_view text);
// Scalars to UTF-8; surrogates and values above U+10FFFF become U+FFFD.
[[nodiscard]] std::string toUTF8(std::u32string_view scalars);
[[nodiscard]] std::string toUTF8(char32_t scalar);
[[nodiscard]] std::u16string toUTF16(std::string_view text);
// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
[[nodiscard]] std::string fromUTF16(std::u16string_view text);
// The number of UTF-16 code units the text takes.
[[nodiscard]] std::size_t utf16Length(std::string_view text);
// The number of Unicode scalars.
[[nodiscard]] std::size_t scalarCount(std::string_view text);

// ---------------------------------------------------------------- trimming

enum class TrimSet {
    // Z* (Zs, Zl, Zp), U+0009 to U+000D and U+0085.
    whitespacesAndNewlines,
    // Zs and the tab.
    whitespaces,
};

[[nodiscard]] bool isInTrimSet(char32_t scalar, TrimSet set);
// The text without the scalars of `set` at both ends.
[[nodiscard]] std::string trimmed(std::string_view text, TrimSet set = TrimSet::whitespacesAndNewlines);
// True when nothing is left after trimming.
[[nodiscard]] bool isBlank(std::string_view text, TrimSet set = TrimSet::whitespacesAndNewlines);

// ---------------------------------------------------------------- splitting

// The pieces between line breaks (line feed, carriage return, a carriage
// return and line feed pair as one break, vertical tab, form feed, U+0085,
// U+2028, U+2029), in order; empty pieces are kept.
[[nodiscard]] std::vector<std::string> splitLines(std::string_view text);
// The runs of characters that are not in `set`, in order; never an empty piece.
[[nodiscard]] std::vector<std::string> splitAtWhitespace(std::string_view text,
                                                         TrimSet set = TrimSet::whitespacesAndNewlines);

// ---------------------------------------------------------------- characters

[[nodiscard]] std::size_t graphemeCount(std::string_view text);
// Each user-perceived character as its own string, in order.
[[nodiscard]] std::vector<std::string> graphemes(std::string_view text);
// Byte offsets of every character boundary, from 0 to text.size() inclusive
// (just {0} for the empty text).
[[nodiscard]] std::vector<std::size_t> graphemeBoundaries(std::string_view text);
[[nodiscard]] bool isGraphemeBoundary(std::string_view text, std::size_t byteOffset);
// The first `count` characters (the whole text when it has fewer).
[[nodiscard]] std::string graphemePrefix(std::string_view text, std::size_t count);
// The byte offset at which `graphemePrefix(text, count)` ends.
[[nodiscard]] std::size_t graphemePrefixLength(std::string_view text, std::size_t count);
// The last character boundary at or before `byteOffset` (clamped to the size).
[[nodiscard]] std::size_t graphemeBoundaryAtOrBefore(std::string_view text, std::size_t byteOffset);
// The longest prefix of whole characters that fits in `maxBytes` of UTF-8.
[[nodiscard]] std::string utf8PrefixWithinBytes(std::string_view text, std::size_t maxBytes);

// ---------------------------------------------------------------- case

// Full default case mappings (root locale): "ß" upper-cases to "SS".
[[nodiscard]] std::string lowercased(std::string_view text);
[[nodiscard]] std::string uppercased(std::string_view text);
// Only A-Z become a-z; every other byte is kept.
[[nodiscard]] std::string asciiLowercased(std::string_view text);
// Full Unicode case folding (default mappings).
[[nodiscard]] std::string caseFolded(std::string_view text);

// ---------------------------------------------------------------- folding

struct FoldingOptions {
    bool caseInsensitive = false;
    bool diacriticInsensitive = false;
    bool widthInsensitive = false;
    bool operator==(const FoldingOptions&) const = default;
};

// The text decomposed (NFD), with nonspacing marks removed when diacritics are
// ignored, wide and narrow forms mapped when width is ignored, case folded when
// case is ignored, and composed again (NFC). The same in every locale.
[[nodiscard]] std::string folded(std::string_view text, FoldingOptions options);
// The key that makes texts equal ignoring case and diacritics:
// NFD, drop Mn, full case fold, NFC. "Résumé" and "RESUME" share a key.
[[nodiscard]] std::string foldingKey(std::string_view text);
// Only the <wide> and <narrow> compatibility decompositions are applied:
// "ＲＥＳＵＭＥ" becomes "RESUME"; nothing else changes.
[[nodiscard]] std::string widthFolded(std::string_view text);
// The first occurrence of `needle` in `text` when both are folded with
// `options`, as a range of `text` that starts and ends on character
// boundaries, searching from `fromByte`. An empty needle is never found.
[[nodiscard]] std::optional<Utf8Range> findFolded(std::string_view text, std::string_view needle,
                                                  FoldingOptions options, std::size_t fromByte = 0);
[[nodiscard]] bool containsFolded(std::string_view text, std::string_view needle, FoldingOptions options);

// ---------------------------------------------------------------- normalization

enum class NormalizationForm { nfc, nfd, nfkc, nfkd };

[[nodiscard]] std::string normalized(std::string_view text, NormalizationForm form);
// Equal up to Unicode canonical equivalence ("é" composed equals "e" + U+0301).
[[nodiscard]] bool canonicallyEquivalent(std::string_view a, std::string_view b);

// ---------------------------------------------------------------- properties

enum class GeneralCategory {
    uppercaseLetter, lowercaseLetter, titlecaseLetter, modifierLetter, otherLetter,
    nonspacingMark, spacingMark, enclosingMark,
    decimalNumber, letterNumber, otherNumber,
    connectorPunctuation, dashPunctuation, openPunctuation, closePunctuation,
    initialPunctuation, finalPunctuation, otherPunctuation,
    mathSymbol, currencySymbol, modifierSymbol, otherSymbol,
    spaceSeparator, lineSeparator, paragraphSeparator,
    control, format, surrogate, privateUse, unassigned,
};

enum class NumericType { decimal, digit, numeric };

[[nodiscard]] GeneralCategory generalCategory(char32_t scalar);
// The Unicode White_Space property.
[[nodiscard]] bool isWhiteSpace(char32_t scalar);
[[nodiscard]] bool isAlphabetic(char32_t scalar);
[[nodiscard]] bool isDiacritic(char32_t scalar);
[[nodiscard]] bool isEmoji(char32_t scalar);
[[nodiscard]] bool isEmojiPresentation(char32_t scalar);
[[nodiscard]] bool isUppercase(char32_t scalar);
[[nodiscard]] bool isLowercase(char32_t scalar);
// None for scalars without a numeric value.
[[nodiscard]] std::optional<NumericType> numericType(char32_t scalar);
// Category groups: L*, M*, N*, P*, S*, Z*.
[[nodiscard]] bool isLetter(char32_t scalar);
[[nodiscard]] bool isMark(char32_t scalar);
[[nodiscard]] bool isNumber(char32_t scalar);
[[nodiscard]] bool isPunctuation(char32_t scalar);
[[nodiscard]] bool isSymbol(char32_t scalar);
[[nodiscard]] bool isSeparator(char32_t scalar);
// Letters, marks and numbers (L*, M*, N*).
[[nodiscard]] bool isAlphanumeric(char32_t scalar);

}  // namespace platform
