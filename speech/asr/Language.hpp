#pragma once
// The language hint of Parakeet decoding: 28 languages, each written in one
// script; the decoder keeps its output in that script.

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace sonarith {

enum class Script { latin, cyrillic, greek };

enum class Language {
    english,
    spanish,
    french,
    german,
    italian,
    portuguese,
    romanian,
    dutch,
    danish,
    swedish,
    finnish,
    hungarian,
    estonian,
    latvian,
    lithuanian,
    maltese,
    polish,
    czech,
    slovak,
    slovenian,
    croatian,
    bosnian,
    russian,
    ukrainian,
    belarusian,
    bulgarian,
    serbian,
    greek,
};

inline constexpr std::size_t kLanguageCaseCount = 28;

// Every case in declaration order.
inline constexpr std::array<Language, kLanguageCaseCount> allLanguages = [] {
    std::array<Language, kLanguageCaseCount> cases{};
    for (std::size_t i = 0; i < kLanguageCaseCount; ++i) cases[i] = static_cast<Language>(i);
    return cases;
}();

// The two-letter ISO 639-1 code, such as "en".
[[nodiscard]] std::string_view rawValue(Language language);
// Exact, case-sensitive match of the code; none for any other text ("EN" included).
[[nodiscard]] std::optional<Language> languageFromRaw(std::string_view raw);
[[nodiscard]] std::string_view caseName(Language language);
// Serbian counts as Cyrillic only.
[[nodiscard]] Script script(Language language);

}  // namespace sonarith
