#include "speech/asr/Language.hpp"

namespace sonarith {

namespace {

struct LanguageEntry {
    std::string_view code;
    std::string_view name;
    Script script;
};

constexpr std::array<LanguageEntry, kLanguageCaseCount> kLanguages{{
    {"en", "english", Script::latin},     {"es", "spanish", Script::latin},
    {"fr", "french", Script::latin},      {"de", "german", Script::latin},
    {"it", "italian", Script::latin},     {"pt", "portuguese", Script::latin},
    {"ro", "romanian", Script::latin},    {"nl", "dutch", Script::latin},
    {"da", "danish", Script::latin},      {"sv", "swedish", Script::latin},
    {"fi", "finnish", Script::latin},     {"hu", "hungarian", Script::latin},
    {"et", "estonian", Script::latin},    {"lv", "latvian", Script::latin},
    {"lt", "lithuanian", Script::latin},  {"mt", "maltese", Script::latin},
    {"pl", "polish", Script::latin},      {"cs", "czech", Script::latin},
    {"sk", "slovak", Script::latin},      {"sl", "slovenian", Script::latin},
    {"hr", "croatian", Script::latin},    {"bs", "bosnian", Script::latin},
    {"ru", "russian", Script::cyrillic},  {"uk", "ukrainian", Script::cyrillic},
    {"be", "belarusian", Script::cyrillic}, {"bg", "bulgarian", Script::cyrillic},
    {"sr", "serbian", Script::cyrillic},  {"el", "greek", Script::greek},
}};

const LanguageEntry& entry(Language language) { return kLanguages[static_cast<std::size_t>(language)]; }

}  // namespace

std::string_view rawValue(Language language) { return entry(language).code; }

std::optional<Language> languageFromRaw(std::string_view raw) {
    for (const Language language : allLanguages) {
        if (rawValue(language) == raw) return language;
    }
    return std::nullopt;
}

std::string_view caseName(Language language) { return entry(language).name; }

Script script(Language language) { return entry(language).script; }

}  // namespace sonarith
