#include "core/speechengine/WhisperLanguageCatalog.hpp"

#include "base/Error.hpp"
#include "platform/text/Text.hpp"

#include <algorithm>
#include <array>
#include <unordered_map>

namespace tolvane::WhisperLanguageCatalog {

namespace {

struct Row {
    std::string_view code;
    std::string_view englishName;
    std::string_view nativeName;
};

// Catalogue order: ascending English name.
constexpr std::array<Row, 100> rows = {{
    {"af", "Afrikaans", "Afrikaans"},
    {"sq", "Albanian", "Shqip"},
    {"am", "Amharic", "አማርኛ"},
    {"ar", "Arabic", "العربية"},
    {"hy", "Armenian", "Հայերեն"},
    {"as", "Assamese", "অসমীয়া"},
    {"az", "Azerbaijani", "Azərbaycanca"},
    {"ba", "Bashkir", "Башҡортса"},
    {"eu", "Basque", "Euskara"},
    {"be", "Belarusian", "Беларуская"},
    {"bn", "Bengali", "বাংলা"},
    {"bs", "Bosnian", "Bosanski"},
    {"br", "Breton", "Brezhoneg"},
    {"bg", "Bulgarian", "Български"},
    {"my", "Burmese", "မြန်မာဘာသာ"},
    {"yue", "Cantonese", "粵語"},
    {"ca", "Catalan", "Català"},
    {"zh", "Chinese", "中文"},
    {"hr", "Croatian", "Hrvatski"},
    {"cs", "Czech", "Čeština"},
    {"da", "Danish", "Dansk"},
    {"nl", "Dutch", "Nederlands"},
    {"en", "English", "English"},
    {"et", "Estonian", "Eesti"},
    {"fo", "Faroese", "Føroyskt"},
    {"fi", "Finnish", "Suomi"},
    {"fr", "French", "Français"},
    {"gl", "Galician", "Galego"},
    {"ka", "Georgian", "ქართული"},
    {"de", "German", "Deutsch"},
    {"el", "Greek", "Ελληνικά"},
    {"gu", "Gujarati", "ગુજરાતી"},
    {"ht", "Haitian Creole", "Kreyòl Ayisyen"},
    {"ha", "Hausa", "Hausa"},
    {"haw", "Hawaiian", "ʻŌlelo Hawaiʻi"},
    {"he", "Hebrew", "עברית"},
    {"hi", "Hindi", "हिन्दी"},
    {"hu", "Hungarian", "Magyar"},
    {"is", "Icelandic", "Íslenska"},
    {"id", "Indonesian", "Bahasa Indonesia"},
    {"it", "Italian", "Italiano"},
    {"ja", "Japanese", "日本語"},
    {"jw", "Javanese", "Basa Jawa"},
    {"kn", "Kannada", "ಕನ್ನಡ"},
    {"kk", "Kazakh", "Қазақ тілі"},
    {"km", "Khmer", "ខ្មែរ"},
    {"ko", "Korean", "한국어"},
    {"lo", "Lao", "ລາວ"},
    {"la", "Latin", "Latina"},
    {"lv", "Latvian", "Latviešu"},
    {"ln", "Lingala", "Lingála"},
    {"lt", "Lithuanian", "Lietuvių"},
    {"lb", "Luxembourgish", "Lëtzebuergesch"},
    {"mk", "Macedonian", "Македонски"},
    {"mg", "Malagasy", "Malagasy"},
    {"ms", "Malay", "Bahasa Melayu"},
    {"ml", "Malayalam", "മലയാളം"},
    {"mt", "Maltese", "Malti"},
    {"mi", "Maori", "Te Reo Māori"},
    {"mr", "Marathi", "मराठी"},
    {"mn", "Mongolian", "Монгол"},
    {"ne", "Nepali", "नेपाली"},
    {"no", "Norwegian", "Norsk"},
    {"nn", "Norwegian Nynorsk", "Nynorsk"},
    {"oc", "Occitan", "Occitan"},
    {"ps", "Pashto", "پښتو"},
    {"fa", "Persian", "فارسی"},
    {"pl", "Polish", "Polski"},
    {"pt", "Portuguese", "Português"},
    {"pa", "Punjabi", "ਪੰਜਾਬੀ"},
    {"ro", "Romanian", "Română"},
    {"ru", "Russian", "Русский"},
    {"sa", "Sanskrit", "संस्कृतम्"},
    {"sr", "Serbian", "Српски"},
    {"sn", "Shona", "chiShona"},
    {"sd", "Sindhi", "سنڌي"},
    {"si", "Sinhala", "සිංහල"},
    {"sk", "Slovak", "Slovenčina"},
    {"sl", "Slovenian", "Slovenščina"},
    {"so", "Somali", "Soomaali"},
    {"es", "Spanish", "Español"},
    {"su", "Sundanese", "Basa Sunda"},
    {"sw", "Swahili", "Kiswahili"},
    {"sv", "Swedish", "Svenska"},
    {"tl", "Tagalog", "Tagalog"},
    {"tg", "Tajik", "Тоҷикӣ"},
    {"ta", "Tamil", "தமிழ்"},
    {"tt", "Tatar", "Татарча"},
    {"te", "Telugu", "తెలుగు"},
    {"th", "Thai", "ไทย"},
    {"bo", "Tibetan", "བོད་སྐད་"},
    {"tr", "Turkish", "Türkçe"},
    {"tk", "Turkmen", "Türkmençe"},
    {"uk", "Ukrainian", "Українська"},
    {"ur", "Urdu", "اردو"},
    {"uz", "Uzbek", "Oʻzbekcha"},
    {"vi", "Vietnamese", "Tiếng Việt"},
    {"cy", "Welsh", "Cymraeg"},
    {"yi", "Yiddish", "ייִדיש"},
    {"yo", "Yoruba", "Yorùbá"},
}};

struct Alias {
    std::string_view code;
    std::string_view names[2];
};

// Extra names that only the search consults.
constexpr std::array<Alias, 11> aliases = {{
    {"ca", {"valencian"}},
    {"es", {"castilian"}},
    {"ht", {"haitian"}},
    {"lb", {"letzeburgesch"}},
    {"my", {"myanmar"}},
    {"nl", {"flemish"}},
    {"pa", {"panjabi"}},
    {"ps", {"pushto"}},
    {"ro", {"moldavian", "moldovan"}},
    {"si", {"sinhalese"}},
    {"zh", {"mandarin"}},
}};

struct Maps {
    std::unordered_map<std::string_view, const WhisperLanguage*> byCode;
    std::unordered_map<std::string, const WhisperLanguage*> byEnglishName;
};

// Built once; `all()` outlives them (both are function statics of this file,
// and the maps point into the vector, which never changes).
const Maps& maps() {
    static const Maps built = [] {
        Maps result;
        for (const auto& language : all()) {
            const bool newCode = result.byCode.emplace(language.code, &language).second;
            const bool newName =
                result.byEnglishName.emplace(platform::asciiLowercased(language.englishName), &language).second;
            if (!newCode || !newName) fatal("duplicate Whisper language " + language.code);
        }
        return result;
    }();
    return built;
}

const WhisperLanguage* byCode(std::string_view code) {
    const auto& table = maps().byCode;
    const auto it = table.find(code);
    return it == table.end() ? nullptr : it->second;
}

// Trimmed, "_" as "-", lower-cased.
std::string cleaned(std::string_view value) {
    std::string text = platform::trimmed(value);
    std::replace(text.begin(), text.end(), '_', '-');
    return platform::lowercased(text);
}

// The first piece of `text` between "-" separators that is not empty.
std::string_view firstPiece(std::string_view text) {
    const auto begin = text.find_first_not_of('-');
    if (begin == std::string_view::npos) return {};
    const auto end = text.find('-', begin);
    return text.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin);
}

std::string searchKey(std::string_view text) {
    return platform::lowercased(
        platform::folded(platform::trimmed(text), {.caseInsensitive = true, .diacriticInsensitive = true}));
}

}  // namespace

const WhisperLanguage& autoLanguage() {
    static const WhisperLanguage language{std::string(autoCode), "Auto-detect", ""};
    return language;
}

const std::vector<WhisperLanguage>& all() {
    static const std::vector<WhisperLanguage> languages = [] {
        std::vector<WhisperLanguage> result;
        result.reserve(rows.size());
        for (const auto& row : rows) {
            result.push_back({std::string(row.code), std::string(row.englishName), std::string(row.nativeName)});
        }
        return result;
    }();
    return languages;
}

std::optional<std::string> canonicalCode(const std::optional<std::string>& value) {
    if (!value) return std::nullopt;
    std::string text = cleaned(*value);
    if (text.empty() || text == autoCode || text == "auto-detect") return std::nullopt;
    if (byCode(text)) return text;
    const std::string_view piece = firstPiece(text);
    if (!piece.empty() && byCode(piece)) return std::string(piece);
    const auto& names = maps().byEnglishName;
    if (const auto it = names.find(text); it != names.end()) return it->second->code;
    return text;
}

std::optional<WhisperLanguage> language(const std::optional<std::string>& code) {
    const auto canonical = canonicalCode(code);
    if (!canonical) return std::nullopt;
    if (const auto* found = byCode(*canonical)) return *found;
    return std::nullopt;
}

std::string displayLabel(std::string_view text) {
    if (text.empty() || platform::lowercased(text) == autoCode) return autoLanguage().englishName;
    if (const auto found = language(std::string(text))) return found->englishName;
    return platform::uppercased(text);
}

std::vector<WhisperLanguage> search(std::string_view query) {
    const std::string q = searchKey(query);
    if (q.empty()) return all();

    const auto startsWith = [&](const std::string& value) { return value.starts_with(q); };
    const auto contains = [&](const std::string& value) { return value.find(q) != std::string::npos; };

    std::vector<std::pair<int, const WhisperLanguage*>> ranked;
    for (const auto& language : all()) {
        const std::string code = searchKey(language.code);
        const std::string english = searchKey(language.englishName);
        const std::string native = searchKey(language.nativeName);
        std::vector<std::string> aliasKeys;
        for (const auto& alias : aliases) {
            if (alias.code != language.code) continue;
            for (const auto name : alias.names) {
                if (!name.empty()) aliasKeys.push_back(searchKey(name));
            }
        }
        const auto anyAlias = [&](const auto& test) { return std::any_of(aliasKeys.begin(), aliasKeys.end(), test); };

        std::optional<int> rank;
        if (code == q) {
            rank = 0;
        } else if (startsWith(code)) {
            rank = 1;
        } else if (startsWith(english)) {
            rank = 2;
        } else if (!native.empty() && startsWith(native)) {
            rank = 3;
        } else if (anyAlias(startsWith)) {
            rank = 4;
        } else if (contains(english)) {
            rank = 5;
        } else if (contains(native)) {
            rank = 6;
        } else if (anyAlias(contains)) {
            rank = 7;
        }
        if (rank) ranked.emplace_back(*rank, &language);
    }

    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
        if (a.first != b.first) return a.first < b.first;
        return a.second->englishName < b.second->englishName;
    });
    std::vector<WhisperLanguage> result;
    result.reserve(ranked.size());
    for (const auto& entry : ranked) result.push_back(*entry.second);
    return result;
}

}  // namespace tolvane::WhisperLanguageCatalog
