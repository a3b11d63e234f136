#include "platform/text/Text.hpp"

#include "platform/text/IcuBridge.hpp"
#include "platform/text/ScalarTrimming.hpp"

#include "base/Error.hpp"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>

namespace platform {

using icu_bridge::appendUTF8;
using icu_bridge::decodeUTF8;

namespace {

const icu::Normalizer2& normalizer(NormalizationForm form) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* n = nullptr;
    switch (form) {
        case NormalizationForm::nfc: n = icu::Normalizer2::getNFCInstance(status); break;
        case NormalizationForm::nfd: n = icu::Normalizer2::getNFDInstance(status); break;
        case NormalizationForm::nfkc: n = icu::Normalizer2::getNFKCInstance(status); break;
        case NormalizationForm::nfkd: n = icu::Normalizer2::getNFKDInstance(status); break;
    }
    if (U_FAILURE(status) || n == nullptr) tolvane::fatal("ICU normalization data is missing");
    return *n;
}

icu::UnicodeString normalizedICU(const icu::UnicodeString& text, NormalizationForm form) {
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString out = normalizer(form).normalize(text, status);
    if (U_FAILURE(status)) return text;
    return out;
}

bool isAsciiOnly(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

icu::UnicodeString widthFoldUnicode(const icu::UnicodeString& text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status);
    icu::UnicodeString out;
    for (int32_t i = 0; i < text.length();) {
        const UChar32 c = text.char32At(i);
        i += U16_LENGTH(c);
        const auto type = u_getIntPropertyValue(c, UCHAR_DECOMPOSITION_TYPE);
        icu::UnicodeString mapped;
        if ((type == U_DT_WIDE || type == U_DT_NARROW) && U_SUCCESS(status) && nfkc->getRawDecomposition(c, mapped)) {
            out.append(mapped);
        } else {
            out.append(c);
        }
    }
    return out;
}

icu::UnicodeString foldUnicode(const icu::UnicodeString& text, FoldingOptions options) {
    icu::UnicodeString s = options.widthInsensitive ? widthFoldUnicode(text) : text;
    s = normalizedICU(s, NormalizationForm::nfd);
    if (options.diacriticInsensitive) {
        icu::UnicodeString kept;
        for (int32_t i = 0; i < s.length();) {
            const UChar32 c = s.char32At(i);
            i += U16_LENGTH(c);
            if (u_charType(c) != U_NON_SPACING_MARK) kept.append(c);
        }
        s = kept;
    }
    if (options.caseInsensitive) s.foldCase(U_FOLD_CASE_DEFAULT);
    return normalizedICU(s, NormalizationForm::nfc);
}

}  // namespace

// ---------------------------------------------------------------- encodings


std::u32string toUTF32(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto d = decodeUTF8(text, i);
        out.push_back(d.scalar);
        i += d.length;
    }
    return out;
}

std::string toUTF8(std::u32string_view scalars) {
    std::string out;
    out.reserve(scalars.size());
    for (char32_t c : scalars) appendUTF8(out, c);
    return out;
}

std::string toUTF8(char32_t scalar) {
    std::string out;
    appendUTF8(out, scalar);
    return out;
}

std::u16string toUTF16(std::string_view text) {
    const icu::UnicodeString u = icu_bridge::toUnicode(text);
    return std::u16string(u.getBuffer(), static_cast<std::size_t>(u.length()));
}

std::string fromUTF16(std::u16string_view text) {
    return icu_bridge::toUTF8(icu::UnicodeString(text.data(), static_cast<int32_t>(text.size())));
}

std::size_t utf16Length(std::string_view text) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < text.size();) {
        const auto d = decodeUTF8(text, i);
        n += d.scalar > 0xFFFF ? 2 : 1;
        i += d.length;
    }
    return n;
}

std::size_t scalarCount(std::string_view text) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < text.size(); ++n) i += decodeUTF8(text, i).length;
    return n;
}

// ---------------------------------------------------------------- trimming

bool isInTrimSet(char32_t c, TrimSet set) {
    const auto category = u_charType(static_cast<UChar32>(c));
    if (set == TrimSet::whitespaces) return c == U'\t' || category == U_SPACE_SEPARATOR;
    return (c >= 0x09 && c <= 0x0D) || c == 0x85 || category == U_SPACE_SEPARATOR ||
           category == U_LINE_SEPARATOR || category == U_PARAGRAPH_SEPARATOR;
}

std::string trimmed(std::string_view text, TrimSet set) {
    return trimmedWhere(text, [set](char32_t scalar) { return isInTrimSet(scalar, set); });
}

std::string trimmedWhere(std::string_view text, const std::function<bool(char32_t)>& isTrimmed) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const auto d = decodeUTF8(text, begin);
        if (!isTrimmed(d.scalar)) break;
        begin += d.length;
    }
    // Walk forward from `begin`, remembering where the last kept scalar ends.
    std::size_t end = begin;
    for (std::size_t i = begin; i < text.size();) {
        const auto d = decodeUTF8(text, i);
        i += d.length;
        if (!isTrimmed(d.scalar)) end = i;
    }
    return std::string(text.substr(begin, end - begin));
}

bool isBlank(std::string_view text, TrimSet set) {
    for (std::size_t i = 0; i < text.size();) {
        const auto d = decodeUTF8(text, i);
        if (!isInTrimSet(d.scalar, set)) return false;
        i += d.length;
    }
    return true;
}

// ---------------------------------------------------------------- splitting

std::vector<std::string> splitLines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size();) {
        const auto d = decodeUTF8(text, i);
        const bool lineBreak = (d.scalar >= 0x0A && d.scalar <= 0x0D) || d.scalar == 0x85 || d.scalar == 0x2028 ||
                               d.scalar == 0x2029;
        if (!lineBreak) {
            i += d.length;
            continue;
        }
        lines.emplace_back(text.substr(start, i - start));
        i += d.length;
        if (d.scalar == U'\r' && i < text.size() && text[i] == '\n') ++i;
        start = i;
    }
    lines.emplace_back(text.substr(start));
    return lines;
}

std::vector<std::string> splitAtWhitespace(std::string_view text, TrimSet set) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size();) {
        const auto d = decodeUTF8(text, i);
        if (isInTrimSet(d.scalar, set)) {
            if (i > start) pieces.emplace_back(text.substr(start, i - start));
            start = i + d.length;
        }
        i += d.length;
    }
    if (start < text.size()) pieces.emplace_back(text.substr(start));
    return pieces;
}

// ---------------------------------------------------------------- characters

std::vector<std::size_t> graphemeBoundaries(std::string_view text) {
    std::vector<std::size_t> out{0};
    icu_bridge::forEachSegment(icu_bridge::BreakKind::character, text, nullptr,
                               [&](std::size_t, std::size_t end, int32_t) { out.push_back(end); });
    return out;
}

std::size_t graphemeCount(std::string_view text) { return graphemeBoundaries(text).size() - 1; }

std::vector<std::string> graphemes(std::string_view text) {
    std::vector<std::string> out;
    icu_bridge::forEachSegment(icu_bridge::BreakKind::character, text, nullptr,
                               [&](std::size_t begin, std::size_t end, int32_t) {
                                   out.emplace_back(text.substr(begin, end - begin));
                               });
    return out;
}

bool isGraphemeBoundary(std::string_view text, std::size_t byteOffset) {
    const auto b = graphemeBoundaries(text);
    return std::binary_search(b.begin(), b.end(), byteOffset);
}

std::size_t graphemePrefixLength(std::string_view text, std::size_t count) {
    const auto b = graphemeBoundaries(text);
    return b[std::min(count, b.size() - 1)];
}

std::string graphemePrefix(std::string_view text, std::size_t count) {
    return std::string(text.substr(0, graphemePrefixLength(text, count)));
}

std::size_t graphemeBoundaryAtOrBefore(std::string_view text, std::size_t byteOffset) {
    const auto b = graphemeBoundaries(text);
    auto it = std::upper_bound(b.begin(), b.end(), byteOffset);
    return *std::prev(it);
}

std::string utf8PrefixWithinBytes(std::string_view text, std::size_t maxBytes) {
    if (maxBytes >= text.size()) return std::string(text);
    return std::string(text.substr(0, graphemeBoundaryAtOrBefore(text, maxBytes)));
}

// ---------------------------------------------------------------- case

std::string lowercased(std::string_view text) {
    if (isAsciiOnly(text)) return asciiLowercased(text);
    icu::UnicodeString u = icu_bridge::toUnicode(text);
    u.toLower(icu::Locale::getRoot());
    return icu_bridge::toUTF8(u);
}

std::string uppercased(std::string_view text) {
    icu::UnicodeString u = icu_bridge::toUnicode(text);
    u.toUpper(icu::Locale::getRoot());
    return icu_bridge::toUTF8(u);
}

std::string asciiLowercased(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string caseFolded(std::string_view text) {
    icu::UnicodeString u = icu_bridge::toUnicode(text);
    u.foldCase(U_FOLD_CASE_DEFAULT);
    return icu_bridge::toUTF8(u);
}

// ---------------------------------------------------------------- folding

std::string folded(std::string_view text, FoldingOptions options) {
    return icu_bridge::toUTF8(foldUnicode(icu_bridge::toUnicode(text), options));
}

std::string foldingKey(std::string_view text) {
    return folded(text, FoldingOptions{.caseInsensitive = true, .diacriticInsensitive = true});
}

std::string widthFolded(std::string_view text) {
    return icu_bridge::toUTF8(widthFoldUnicode(icu_bridge::toUnicode(text)));
}

std::optional<Utf8Range> findFolded(std::string_view text, std::string_view needle, FoldingOptions options,
                                    std::size_t fromByte) {
    const std::string key = folded(needle, options);
    if (key.empty() || fromByte >= text.size()) return std::nullopt;

    // Fold character by character so that every position in the folded text
    // maps back to a character boundary of the original.
    std::string haystack;
    std::vector<std::size_t> foldedStarts;    // folded offset where each character starts
    std::vector<std::size_t> originalStarts;  // original offset of the same character
    icu_bridge::forEachSegment(icu_bridge::BreakKind::character, text, nullptr,
                               [&](std::size_t begin, std::size_t end, int32_t) {
                                   if (begin < fromByte) return;
                                   foldedStarts.push_back(haystack.size());
                                   originalStarts.push_back(begin);
                                   const std::string_view ch = text.substr(begin, end - begin);
                                   if (isAsciiOnly(ch)) {
                                       haystack += options.caseInsensitive ? asciiLowercased(ch) : std::string(ch);
                                   } else {
                                       haystack += folded(ch, options);
                                   }
                               });
    foldedStarts.push_back(haystack.size());
    originalStarts.push_back(text.size());

    for (std::size_t pos = haystack.find(key); pos != std::string::npos; pos = haystack.find(key, pos + 1)) {
        const auto first = std::lower_bound(foldedStarts.begin(), foldedStarts.end(), pos);
        if (first == foldedStarts.end() || *first != pos) continue;
        const auto last = std::lower_bound(first, foldedStarts.end(), pos + key.size());
        if (last == foldedStarts.end() || *last != pos + key.size()) continue;
        return Utf8Range{originalStarts[static_cast<std::size_t>(first - foldedStarts.begin())],
                         originalStarts[static_cast<std::size_t>(last - foldedStarts.begin())]};
    }
    return std::nullopt;
}

bool containsFolded(std::string_view text, std::string_view needle, FoldingOptions options) {
    return findFolded(text, needle, options).has_value();
}

// ---------------------------------------------------------------- normalization

std::string normalized(std::string_view text, NormalizationForm form) {
    return icu_bridge::toUTF8(normalizedICU(icu_bridge::toUnicode(text), form));
}

bool canonicallyEquivalent(std::string_view a, std::string_view b) {
    if (a == b) return true;
    return normalizedICU(icu_bridge::toUnicode(a), NormalizationForm::nfd) ==
           normalizedICU(icu_bridge::toUnicode(b), NormalizationForm::nfd);
}

// ---------------------------------------------------------------- properties

GeneralCategory generalCategory(char32_t scalar) {
    switch (u_charType(static_cast<UChar32>(scalar))) {
        case U_UPPERCASE_LETTER: return GeneralCategory::uppercaseLetter;
        case U_LOWERCASE_LETTER: return GeneralCategory::lowercaseLetter;
        case U_TITLECASE_LETTER: return GeneralCategory::titlecaseLetter;
        case U_MODIFIER_LETTER: return GeneralCategory::modifierLetter;
        case U_OTHER_LETTER: return GeneralCategory::otherLetter;
        case U_NON_SPACING_MARK: return GeneralCategory::nonspacingMark;
        case U_COMBINING_SPACING_MARK: return GeneralCategory::spacingMark;
        case U_ENCLOSING_MARK: return GeneralCategory::enclosingMark;
        case U_DECIMAL_DIGIT_NUMBER: return GeneralCategory::decimalNumber;
        case U_LETTER_NUMBER: return GeneralCategory::letterNumber;
        case U_OTHER_NUMBER: return GeneralCategory::otherNumber;
        case U_CONNECTOR_PUNCTUATION: return GeneralCategory::connectorPunctuation;
        case U_DASH_PUNCTUATION: return GeneralCategory::dashPunctuation;
        case U_START_PUNCTUATION: return GeneralCategory::openPunctuation;
        case U_END_PUNCTUATION: return GeneralCategory::closePunctuation;
        case U_INITIAL_PUNCTUATION: return GeneralCategory::initialPunctuation;
        case U_FINAL_PUNCTUATION: return GeneralCategory::finalPunctuation;
        case U_OTHER_PUNCTUATION: return GeneralCategory::otherPunctuation;
        case U_MATH_SYMBOL: return GeneralCategory::mathSymbol;
        case U_CURRENCY_SYMBOL: return GeneralCategory::currencySymbol;
        case U_MODIFIER_SYMBOL: return GeneralCategory::modifierSymbol;
        case U_OTHER_SYMBOL: return GeneralCategory::otherSymbol;
        case U_SPACE_SEPARATOR: return GeneralCategory::spaceSeparator;
        case U_LINE_SEPARATOR: return GeneralCategory::lineSeparator;
        case U_PARAGRAPH_SEPARATOR: return GeneralCategory::paragraphSeparator;
        case U_CONTROL_CHAR: return GeneralCategory::control;
        case U_FORMAT_CHAR: return GeneralCategory::format;
        case U_SURROGATE: return GeneralCategory::surrogate;
        case U_PRIVATE_USE_CHAR: return GeneralCategory::privateUse;
        default: return GeneralCategory::unassigned;
    }
}

namespace {
bool hasBinaryProperty(char32_t scalar, UProperty property) { return u_hasBinaryProperty(static_cast<UChar32>(scalar), property) != 0; }
uint32_t categoryMask(char32_t scalar) { return U_GET_GC_MASK(static_cast<UChar32>(scalar)); }
}  // namespace

bool isWhiteSpace(char32_t scalar) { return hasBinaryProperty(scalar, UCHAR_WHITE_SPACE); }
bool isAlphabetic(char32_t scalar) { return hasBinaryProperty(scalar, UCHAR_ALPHABETIC); }
bool isDiacritic(char32_t scalar) { return hasBinaryProperty(scalar, UCHAR_DIACRITIC); }
bool isEmoji(char32_t scalar) { return hasBinaryProperty(scalar, UCHAR_EMOJI); }
bool isEmojiPresentation(char32_t scalar) { return hasBinaryProperty(scalar, UCHAR_EMOJI_PRESENTATION); }
bool isUppercase(char32_t scalar) { return hasBinaryProperty(scalar, UCHAR_UPPERCASE); }
bool isLowercase(char32_t scalar) { return hasBinaryProperty(scalar, UCHAR_LOWERCASE); }

std::optional<NumericType> numericType(char32_t scalar) {
    switch (u_getIntPropertyValue(static_cast<UChar32>(scalar), UCHAR_NUMERIC_TYPE)) {
        case U_NT_DECIMAL: return NumericType::decimal;
        case U_NT_DIGIT: return NumericType::digit;
        case U_NT_NUMERIC: return NumericType::numeric;
        default: return std::nullopt;
    }
}

bool isLetter(char32_t scalar) { return (categoryMask(scalar) & U_GC_L_MASK) != 0; }
bool isMark(char32_t scalar) { return (categoryMask(scalar) & U_GC_M_MASK) != 0; }
bool isNumber(char32_t scalar) { return (categoryMask(scalar) & U_GC_N_MASK) != 0; }
bool isPunctuation(char32_t scalar) { return (categoryMask(scalar) & U_GC_P_MASK) != 0; }
bool isSymbol(char32_t scalar) { return (categoryMask(scalar) & U_GC_S_MASK) != 0; }
bool isSeparator(char32_t scalar) { return (categoryMask(scalar) & U_GC_Z_MASK) != 0; }
bool isAlphanumeric(char32_t scalar) {
    return (categoryMask(scalar) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
}

}  // namespace platform
