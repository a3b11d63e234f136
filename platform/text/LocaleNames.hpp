#pragma once
// Locale identifiers and language names.

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The user's locale as an ICU identifier ("de_DE", "en_US_POSIX"), read from the
// first of LC_ALL, LC_MESSAGES and LANG that is set and not empty; the codeset
// and modifier are dropped ("de_DE.UTF-8@euro" gives "de_DE"). "C", "POSIX" or
// nothing at all give "en_US_POSIX". The process locale (setlocale) is never
// consulted or changed.
[[nodiscard]] std::string currentLocaleIdentifier();

// The ISO 639-1 code for a language code when one exists ("eng" and "ger" give
// "en" and "de"); other codes come back canonical and lower-case ("yue").
// Region or script parts are dropped ("en-US" gives "en"). Empty when the text
// is not a language code.
[[nodiscard]] std::string canonicalLanguageCode(std::string_view code);

// The name of a language in the language of `displayLocale` ("en" gives
// "English", "deu" gives "German"). None when the code has no name there.
[[nodiscard]] std::optional<std::string> languageDisplayName(std::string_view code,
                                                             std::string_view displayLocale = "en");

}  // namespace platform
