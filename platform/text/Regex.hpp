#pragma once
// Regular expressions in ICU syntax over UTF-8 text.
//
// Semantics callers rely on:
// - `\b` is ICU's default word boundary: a position between a word character
//   ([\p{Alphabetic}\p{Mark}\p{Decimal_Number}\p{Connector_Punctuation}] and the
//   joiners) and a non-word character or an end of the text. It is not the
//   UAX #29 word-break boundary, so `\bA\+\b` does not match in "A+ grade":
//   there is no boundary between "+" and the space after it.
// - `\s` is Unicode white space, `\p{…}` Unicode properties, and the
//   case-insensitive option matches with Unicode case folding.
// - Matches are found left to right without overlapping; an empty match
//   advances by one character.
// - Replacement templates: `$n` inserts group n (digits are taken while the
//   number stays a valid group; a group that did not take part inserts
//   nothing), `\x` inserts x literally, a `$` not followed by a digit is
//   literal. `escapeTemplate` makes any text insert literally.
//
// A match that ICU cannot finish (its backtracking stack is exhausted) throws
// TextError (regularExpressionFailed) instead of reporting fewer matches.
//
// A Regex is immutable after construction and may be used from any thread.

#include "platform/text/Text.hpp"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct RegexOptions {
    bool caseInsensitive = false;
    // `^` and `$` match at line starts and ends too.
    bool anchorsMatchLines = false;
    // `.` matches line terminators too.
    bool dotMatchesLineSeparators = false;
    bool operator==(const RegexOptions&) const = default;
};

// One capture group of a match. A group that took no part in the match has
// `matched` false, empty ranges and empty text.
struct RegexGroup {
    bool matched = false;
    Utf8Range range;
    Utf16Range utf16Range;
    std::string text;
    bool operator==(const RegexGroup&) const = default;
};

// Group 0 is the whole match, groups 1… the capture groups.
struct RegexMatch {
    std::vector<RegexGroup> groups;

    [[nodiscard]] const RegexGroup& operator[](std::size_t index) const { return groups.at(index); }
    [[nodiscard]] const Utf8Range& range() const { return groups.at(0).range; }
    [[nodiscard]] const Utf16Range& utf16Range() const { return groups.at(0).utf16Range; }
    [[nodiscard]] const std::string& text() const { return groups.at(0).text; }
    bool operator==(const RegexMatch&) const = default;
};

class Regex {
public:
    // Throws TextError (invalidRegularExpression) when the pattern does not compile.
    explicit Regex(std::string_view pattern, RegexOptions options = {});

    [[nodiscard]] const std::string& pattern() const;
    [[nodiscard]] RegexOptions options() const;
    [[nodiscard]] std::size_t numberOfCaptureGroups() const;

    // Every match, left to right.
    [[nodiscard]] std::vector<RegexMatch> matches(std::string_view text) const;
    [[nodiscard]] std::optional<RegexMatch> firstMatch(std::string_view text) const;
    [[nodiscard]] bool hasMatch(std::string_view text) const;
    [[nodiscard]] std::size_t numberOfMatches(std::string_view text) const;

    // Replaces every match with the expanded template.
    [[nodiscard]] std::string replaceAll(std::string_view text, std::string_view replacementTemplate) const;
    // The template expanded for one match of this expression.
    [[nodiscard]] std::string expandTemplate(const RegexMatch& match, std::string_view replacementTemplate) const;

    // A backslash before every pattern metacharacter: \ * ? + [ ] ( ) { } ^ $ | .
    // Spaces and other characters are left as they are.
    [[nodiscard]] static std::string escapePattern(std::string_view text);
    // A backslash before every backslash and dollar sign.
    [[nodiscard]] static std::string escapeTemplate(std::string_view text);

private:
    struct Impl;
    std::shared_ptr<const Impl> impl_;
};

}  // namespace platform
