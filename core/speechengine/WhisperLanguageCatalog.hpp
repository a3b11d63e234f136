#pragma once
// The 100 languages the Whisper engine can be told to transcribe, and the
// rules that turn whatever a user, a stored preference or a recognizer says
// ("EN_us", " English ", "zh-Hant", "auto") into one canonical language code.
// These rules are the program's common normaliser for language codes.
//
// Pure data and pure functions: nothing changes after start-up and nothing
// fails.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

struct WhisperLanguage {
    // Lower-case ASCII, two or three letters ("en", "yue", "haw").
    std::string code;
    // ASCII ("Haitian Creole").
    std::string englishName;
    // The language's own name in its own script ("Deutsch", "日本語"); empty only for `auto`.
    std::string nativeName;

    [[nodiscard]] const std::string& id() const { return code; }
    bool operator==(const WhisperLanguage&) const = default;
};

namespace WhisperLanguageCatalog {

// The code that means automatic language detection.
inline constexpr std::string_view autoCode = "auto";

// {"auto", "Auto-detect", ""}; not part of `all()`.
[[nodiscard]] const WhisperLanguage& autoLanguage();

// The 100 languages in catalogue order (ascending English name).
[[nodiscard]] const std::vector<WhisperLanguage>& all();

// The canonical code of a language text. The text is trimmed of white space
// and line breaks, "_" becomes "-" and it is lower-cased; then an empty text,
// "auto" and "auto-detect" give none (automatic detection); a catalogue code
// gives itself; else the first non-empty piece before a "-" when that is a
// catalogue code ("en-us" gives "en"); else the code of the language whose
// English name it is ("norwegian nynorsk" gives "nn"); else the cleaned text
// itself: an unknown spelling is not rejected here.
[[nodiscard]] std::optional<std::string> canonicalCode(const std::optional<std::string>& value);

// The catalogue entry for any spelling that canonicalises to a catalogue
// code; none for an absent, automatic or unknown value.
[[nodiscard]] std::optional<WhisperLanguage> language(const std::optional<std::string>& code);

// A picker label for the text as given: "Auto-detect" for the empty text and
// any letter case of "auto"; a known language's English name; otherwise the
// text upper-cased, untrimmed ("xx" gives "XX").
[[nodiscard]] std::string displayLabel(std::string_view text);

// The languages matching a picker query, best first. The query and every
// code, English name, native name and search alias are trimmed, folded for
// case and diacritics and lower-cased; a blank query gives `all()`. Each
// language takes the first rank that applies: code equals the query, code
// starts with it, English name starts with it, native name starts with it,
// an alias starts with it, English name contains it, native name contains
// it, an alias contains it; languages with no rank are left out. Equal ranks
// keep English-name byte order.
[[nodiscard]] std::vector<WhisperLanguage> search(std::string_view query);

}  // namespace WhisperLanguageCatalog

}  // namespace tolvane
