#include "core/speechengine/SpeechEnginePreference.hpp"

#include "core/speechengine/CohereSupportedLanguages.hpp"
#include "core/speechengine/WhisperLanguageCatalog.hpp"
#include "platform/text/Text.hpp"

#include <algorithm>
#include <vector>

namespace tolvane {

std::string_view displayName(SpeechEnginePreference engine) {
    switch (engine) {
        case SpeechEnginePreference::parakeet: return "Parakeet";
        case SpeechEnginePreference::nemotron: return "Nemotron";
        case SpeechEnginePreference::whisper: return "Whisper";
        case SpeechEnginePreference::cohere: return "Cohere";
    }
    return {};
}

SpeechEnginePreference alternative(SpeechEnginePreference engine) {
    switch (engine) {
        case SpeechEnginePreference::parakeet:
        case SpeechEnginePreference::nemotron: return SpeechEnginePreference::whisper;
        case SpeechEnginePreference::whisper:
        case SpeechEnginePreference::cohere: return SpeechEnginePreference::parakeet;
    }
    return SpeechEnginePreference::parakeet;
}

namespace SpeechEnginePreferences {

namespace {

std::optional<SpeechEnginePreference> storedEngine(const platform::PreferencesDomain& defaults, std::string_view key) {
    const auto raw = defaults.stringValue(key);
    return raw ? fromRaw<SpeechEnginePreference>(*raw) : std::nullopt;
}

void saveOptional(platform::PreferencesDomain& defaults, std::string_view key,
                  const std::optional<std::string>& value) {
    if (value) {
        defaults.set(key, *value);
    } else {
        defaults.remove(key);
    }
}

// A user-perceived character that is a letter (with any marks on it).
bool isLetterCharacter(const std::string& character) {
    const auto scalars = platform::toUTF32(character);
    return !scalars.empty() && platform::isLetter(scalars.front()) &&
           std::all_of(scalars.begin(), scalars.end(),
                       [](char32_t c) { return platform::isLetter(c) || platform::isMark(c); });
}

bool isDigitCharacter(const std::string& character) {
    const auto scalars = platform::toUTF32(character);
    return scalars.size() == 1 && platform::generalCategory(scalars.front()) == platform::GeneralCategory::decimalNumber;
}

// The piece has between `fewest` and `most` characters, each passing `test`.
bool hasCharacters(std::string_view piece, std::size_t fewest, std::size_t most,
                   bool (*test)(const std::string&)) {
    const auto characters = platform::graphemes(piece);
    return characters.size() >= fewest && characters.size() <= most &&
           std::all_of(characters.begin(), characters.end(), test);
}

std::vector<std::string> piecesSplitAtDash(std::string_view text) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (start <= text.size()) {
        const auto end = text.find('-', start);
        const auto piece = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!piece.empty()) pieces.emplace_back(piece);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return pieces;
}

std::string withUnderscoresAsDashes(std::string text) {
    std::replace(text.begin(), text.end(), '_', '-');
    return text;
}

// The stored list of prepared Whisper variants; a missing or malformed value is empty.
std::vector<std::string> optimizedVariants(const platform::PreferencesDomain& defaults) {
    return defaults.stringArrayValue(whisperOptimizedVariantsKey).value_or(std::vector<std::string>{});
}

void saveOptimizedVariants(platform::PreferencesDomain& defaults, const std::vector<std::string>& variants) {
    if (variants.empty()) {
        defaults.remove(whisperOptimizedVariantsKey);
        return;
    }
    platform::PreferenceArray array;
    array.reserve(variants.size());
    for (const auto& variant : variants) array.emplace_back(variant);
    defaults.set(whisperOptimizedVariantsKey, platform::PreferenceValue(std::move(array)));
}

// `value` starts with the family `token` and is not a different version of it:
// "large" matches "large", "large_x", "large.en" and "large-turbo", but not
// "large-v2"; a token that names a version ("large-v3") needs only a separator.
bool variantPrefixMatches(std::string_view value, std::string_view token) {
    if (!value.starts_with(token)) return false;
    const std::string_view rest = value.substr(token.size());
    if (rest.empty()) return true;
    const char next = rest.front();
    if (next != '-' && next != '_' && next != '.') return false;
    if (token.find("-v") != std::string_view::npos) return true;
    if (next == '-' && rest.size() >= 3 && rest[1] == 'v' && rest[2] >= '0' && rest[2] <= '9') return false;
    return true;
}

}  // namespace

// ---------------------------------------------------------------- engines

SpeechEnginePreference liveSpeech(const platform::PreferencesDomain& defaults) {
    return storedEngine(defaults, defaultsKey).value_or(SpeechEnginePreference::parakeet);
}

SpeechEnginePreference current(const platform::PreferencesDomain& defaults) { return liveSpeech(defaults); }

SpeechEnginePreference transcription(const platform::PreferencesDomain& defaults) {
    if (const auto override = storedEngine(defaults, transcriptionDefaultsKey)) return *override;
    return liveSpeech(defaults);
}

SpeechEnginePreference finalTranscription(const platform::PreferencesDomain& defaults) {
    return transcription(defaults);
}

bool hasFinalTranscriptionOverride(const platform::PreferencesDomain& defaults) {
    return storedEngine(defaults, transcriptionDefaultsKey).has_value();
}

void saveFinalTranscriptionOverride(std::optional<SpeechEnginePreference> engine,
                                    platform::PreferencesDomain defaults) {
    if (engine) {
        defaults.set(transcriptionDefaultsKey, rawValue(*engine));
    } else {
        defaults.remove(transcriptionDefaultsKey);
    }
}

void save(SpeechEnginePreference engine, platform::PreferencesDomain defaults) {
    defaults.set(defaultsKey, rawValue(engine));
}

void saveForTranscriptions(SpeechEnginePreference engine, platform::PreferencesDomain defaults) {
    defaults.set(transcriptionDefaultsKey, rawValue(engine));
}

void migrateMaterializedFinalTranscriptionOverrideIfNeeded(platform::PreferencesDomain defaults) {
    if (defaults.boolValue(didMigrateMaterializedFinalTranscriptionOverrideKey).value_or(false)) return;
    if (const auto override = storedEngine(defaults, transcriptionDefaultsKey)) {
        if (*override == liveSpeech(defaults)) defaults.remove(transcriptionDefaultsKey);
    }
    defaults.set(didMigrateMaterializedFinalTranscriptionOverrideKey, true);
}

// ---------------------------------------------------------------- variants

ParakeetModelVariant parakeetModelVariant(const platform::PreferencesDomain& defaults) {
    const auto raw = defaults.stringValue(parakeetModelVariantKey);
    return (raw ? fromRaw<ParakeetModelVariant>(*raw) : std::nullopt).value_or(defaultParakeetModelVariant);
}

void saveParakeetModelVariant(ParakeetModelVariant variant, platform::PreferencesDomain defaults) {
    defaults.set(parakeetModelVariantKey, rawValue(variant));
}

NemotronModelVariant nemotronModelVariant(const platform::PreferencesDomain& defaults) {
    const auto raw = defaults.stringValue(nemotronModelVariantKey);
    return raw && *raw == rawValue(NemotronModelVariant::english1120) ? NemotronModelVariant::english1120
                                                                      : NemotronModelVariant::multilingual1120;
}

void saveNemotronModelVariant(NemotronModelVariant variant, platform::PreferencesDomain defaults) {
    defaults.set(nemotronModelVariantKey, rawValue(variant));
}

std::string whisperModelVariant(const platform::PreferencesDomain& defaults) {
    return normalizeModelVariant(defaults.stringValue(whisperModelVariantKey))
        .value_or(std::string(defaultWhisperModelVariant));
}

void saveWhisperModelVariant(const std::optional<std::string>& id, platform::PreferencesDomain defaults) {
    saveOptional(defaults, whisperModelVariantKey, normalizeModelVariant(id));
}

std::optional<std::string> normalizeModelVariant(const std::optional<std::string>& id) {
    const auto variant = WhisperModelVariants::normalize(id);
    if (!variant) return std::nullopt;
    return std::string(rawValue(*variant));
}

// ---------------------------------------------------------------- languages

std::optional<std::string> nemotronDefaultLanguage(const platform::PreferencesDomain& defaults) {
    return normalizeNemotronLanguage(defaults.stringValue(nemotronDefaultLanguageKey));
}

std::optional<std::string> whisperDefaultLanguage(const platform::PreferencesDomain& defaults) {
    return WhisperLanguageCatalog::canonicalCode(defaults.stringValue(whisperDefaultLanguageKey));
}

std::optional<std::string> cohereDefaultLanguage(const platform::PreferencesDomain& defaults) {
    return normalizeCohereLanguage(defaults.stringValue(cohereDefaultLanguageKey));
}

void saveNemotronDefaultLanguage(const std::optional<std::string>& language, platform::PreferencesDomain defaults) {
    saveOptional(defaults, nemotronDefaultLanguageKey, normalizeNemotronLanguage(language));
}

void saveWhisperDefaultLanguage(const std::optional<std::string>& language, platform::PreferencesDomain defaults) {
    saveOptional(defaults, whisperDefaultLanguageKey, WhisperLanguageCatalog::canonicalCode(language));
}

void saveCohereDefaultLanguage(const std::optional<std::string>& language, platform::PreferencesDomain defaults) {
    saveOptional(defaults, cohereDefaultLanguageKey, normalizeCohereLanguage(language));
}

std::optional<std::string> normalizeNemotronLanguage(const std::optional<std::string>& language) {
    if (!language) return std::nullopt;
    const std::string trimmedValue = platform::trimmed(*language);
    if (trimmedValue.empty() || platform::lowercased(trimmedValue) == "auto") return std::nullopt;

    const auto pieces = piecesSplitAtDash(withUnderscoresAsDashes(trimmedValue));
    if (pieces.empty()) return std::nullopt;

    if (!hasCharacters(pieces[0], 2, 3, isLetterCharacter)) return std::nullopt;
    std::string tag = platform::lowercased(pieces[0]);
    if (pieces.size() == 1) return tag;

    std::size_t regionIndex = 1;
    if (hasCharacters(pieces[1], 4, 4, isLetterCharacter)) {
        const auto characters = platform::graphemes(pieces[1]);
        std::string script = platform::uppercased(characters.front());
        for (std::size_t i = 1; i < characters.size(); ++i) script += platform::lowercased(characters[i]);
        tag += "-" + script;
        if (pieces.size() == 2) return tag;
        regionIndex = 2;
    }

    const std::string& region = pieces[regionIndex];
    if (hasCharacters(region, 2, 2, isLetterCharacter)) {
        tag += "-" + platform::uppercased(region);
    } else if (hasCharacters(region, 3, 3, isDigitCharacter)) {
        tag += "-" + region;
    } else {
        return std::nullopt;
    }
    if (pieces.size() > regionIndex + 1) return std::nullopt;
    return tag;
}

std::optional<std::string> normalizeCohereLanguage(const std::optional<std::string>& language) {
    if (!language) return std::nullopt;
    const std::string cleaned = platform::lowercased(platform::trimmed(*language));
    if (cleaned.empty() || cleaned == "auto") return std::nullopt;

    const auto pieces = piecesSplitAtDash(withUnderscoresAsDashes(cleaned));
    if (pieces.empty()) return std::nullopt;
    const std::string& primary = pieces.front();
    for (const char32_t scalar : platform::toUTF32(primary)) {
        if (!platform::isLetter(scalar)) return std::nullopt;
    }
    for (const auto& supported : cohereSupportedLanguages) {
        if (supported.code == primary) return primary;
    }
    return std::nullopt;
}

std::optional<std::string> normalizeLanguage(const std::optional<std::string>& language) {
    return WhisperLanguageCatalog::canonicalCode(language);
}

std::optional<std::string> normalizeKnownLanguage(const std::optional<std::string>& language) {
    const auto found = WhisperLanguageCatalog::language(language);
    if (!found) return std::nullopt;
    return found->code;
}

// ---------------------------------------------------------------- Whisper compile marks

void markWhisperOptimized(const std::string& variant, platform::PreferencesDomain defaults) {
    const auto raw = normalizeModelVariant(variant);
    if (!raw) return;
    auto variants = optimizedVariants(defaults);
    if (std::find(variants.begin(), variants.end(), *raw) != variants.end()) return;
    variants.push_back(*raw);
    saveOptimizedVariants(defaults, variants);
}

void clearWhisperOptimized(const std::string& variant, platform::PreferencesDomain defaults) {
    const auto raw = normalizeModelVariant(variant);
    if (!raw) return;
    auto variants = optimizedVariants(defaults);
    const auto kept = std::remove(variants.begin(), variants.end(), *raw);
    if (kept == variants.end()) return;
    variants.erase(kept, variants.end());
    saveOptimizedVariants(defaults, variants);
}

bool hasOptimizedWhisper(const std::string& variant, const platform::PreferencesDomain& defaults) {
    const auto raw = normalizeModelVariant(variant);
    if (!raw) return false;
    const auto variants = optimizedVariants(defaults);
    return std::find(variants.begin(), variants.end(), *raw) != variants.end();
}

bool isColdSwitch(SpeechEnginePreference engine, const platform::PreferencesDomain& defaults) {
    if (engine != SpeechEnginePreference::whisper) return false;
    return !hasOptimizedWhisper(whisperModelVariant(defaults), defaults);
}

// ---------------------------------------------------------------- display

std::string friendlyVariantName(const std::string& id) {
    const auto raw = normalizeModelVariant(id);
    const std::string value = platform::lowercased(raw ? *raw : id);
    static constexpr std::pair<std::string_view, std::string_view> families[] = {
        {"large-v3", "Large v3"}, {"large-v2", "Large v2"}, {"large", "Large"}, {"medium", "Medium"},
        {"small", "Small"},       {"base", "Base"},         {"tiny", "Tiny"}};
    for (const auto& [token, name] : families) {
        if (!variantPrefixMatches(value, token)) continue;
        std::string friendly(name);
        if (value.find("turbo") != std::string::npos) friendly += " Turbo";
        return friendly;
    }
    return id;
}

}  // namespace SpeechEnginePreferences

}  // namespace tolvane
