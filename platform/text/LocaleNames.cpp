#include "platform/text/LocaleNames.hpp"

#include "platform/text/IcuBridge.hpp"
#include "platform/text/Text.hpp"

#include <unicode/locid.h>
#include <unicode/uloc.h>

#include <cstdlib>

namespace platform {

std::string currentLocaleIdentifier() {
    std::string value;
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(name);
        if (v != nullptr && *v != '\0') {
            value = v;
            break;
        }
    }
    if (const auto cut = value.find_first_of(".@"); cut != std::string::npos) value.resize(cut);
    if (value.empty() || value == "C" || value == "POSIX") return "en_US_POSIX";
    const icu::Locale locale = icu::Locale::createCanonical(value.c_str());
    if (locale.isBogus() || *locale.getLanguage() == '\0') return "en_US_POSIX";
    return locale.getName();
}

std::string canonicalLanguageCode(std::string_view code) {
    std::string text = asciiLowercased(trimmed(code));
    for (char& c : text) {
        if (c == '-') c = '_';
    }
    if (text.empty()) return {};
    for (char c : text) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return {};
    }
    const icu::Locale locale = icu::Locale::createCanonical(text.c_str());
    if (locale.isBogus()) return {};
    std::string language = locale.getLanguage();
    if (language.size() == 3) {
        // Terminology codes without an alias entry: find the two-letter code
        // whose three-letter form this is.
        for (const char* const* it = uloc_getISOLanguages(); *it != nullptr; ++it) {
            if (language == uloc_getISO3Language(*it)) return *it;
        }
    }
    return language;
}

std::optional<std::string> languageDisplayName(std::string_view code, std::string_view displayLocale) {
    const std::string language = canonicalLanguageCode(code);
    if (language.empty()) return std::nullopt;
    icu::UnicodeString name;
    icu::Locale(language.c_str()).getDisplayLanguage(icu::Locale(std::string(displayLocale).c_str()), name);
    const std::string result = icu_bridge::toUTF8(name);
    // ICU answers with the code itself when it has no name for it.
    if (result.empty() || asciiLowercased(result) == language) return std::nullopt;
    return result;
}

}  // namespace platform
