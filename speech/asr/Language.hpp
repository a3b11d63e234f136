#pragma once
// The language hint of Parakeet decoding: 28 languages, each written in one
// script; the decoder keeps its output in that script.

#include "base/EnumTable.hpp"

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

// The raw value is the two-letter ISO 639-1 code, such as "en"; `fromRaw`
// matches it exactly and case-sensitively ("EN" is none).
constexpr auto enumTable(Language) {
    using enum Language;
    return tolvane::enumRawValues<Language>({
        {english, "en", "english"},       {spanish, "es", "spanish"},       {french, "fr", "french"},
        {german, "de", "german"},         {italian, "it", "italian"},       {portuguese, "pt", "portuguese"},
        {romanian, "ro", "romanian"},     {dutch, "nl", "dutch"},           {danish, "da", "danish"},
        {swedish, "sv", "swedish"},       {finnish, "fi", "finnish"},       {hungarian, "hu", "hungarian"},
        {estonian, "et", "estonian"},     {latvian, "lv", "latvian"},       {lithuanian, "lt", "lithuanian"},
        {maltese, "mt", "maltese"},       {polish, "pl", "polish"},         {czech, "cs", "czech"},
        {slovak, "sk", "slovak"},         {slovenian, "sl", "slovenian"},   {croatian, "hr", "croatian"},
        {bosnian, "bs", "bosnian"},       {russian, "ru", "russian"},       {ukrainian, "uk", "ukrainian"},
        {belarusian, "be", "belarusian"}, {bulgarian, "bg", "bulgarian"},   {serbian, "sr", "serbian"},
        {greek, "el", "greek"},
    });
}
using tolvane::allCases;
using tolvane::caseName;
using tolvane::fromRaw;
using tolvane::rawValue;

// Serbian counts as Cyrillic only.
[[nodiscard]] Script script(Language language);

}  // namespace sonarith
