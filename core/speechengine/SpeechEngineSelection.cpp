#include "core/speechengine/SpeechEngineSelection.hpp"

#include "core/speechengine/WhisperLanguageCatalog.hpp"

#include <nlohmann/json.hpp>

namespace tolvane {

namespace {

std::optional<std::string> normalizedLanguage(SpeechEnginePreference engine,
                                              const std::optional<std::string>& language) {
    switch (engine) {
        case SpeechEnginePreference::parakeet: return std::nullopt;
        case SpeechEnginePreference::nemotron: return SpeechEnginePreferences::normalizeNemotronLanguage(language);
        case SpeechEnginePreference::whisper: return WhisperLanguageCatalog::canonicalCode(language);
        case SpeechEnginePreference::cohere: return SpeechEnginePreferences::normalizeCohereLanguage(language);
    }
    return std::nullopt;
}

SpeechEngineSelection selection(SpeechEnginePreference engine, const platform::PreferencesDomain& defaults) {
    std::optional<std::string> language;
    switch (engine) {
        case SpeechEnginePreference::parakeet: break;
        case SpeechEnginePreference::nemotron: language = SpeechEnginePreferences::nemotronDefaultLanguage(defaults); break;
        case SpeechEnginePreference::whisper: language = SpeechEnginePreferences::whisperDefaultLanguage(defaults); break;
        case SpeechEnginePreference::cohere: language = SpeechEnginePreferences::cohereDefaultLanguage(defaults); break;
    }
    return {engine, language};
}

}  // namespace

SpeechEngineSelection::SpeechEngineSelection(SpeechEnginePreference engine, const std::optional<std::string>& language)
    : engine(engine), language(normalizedLanguage(engine, language)) {}

SpeechEngineSelection SpeechEngineSelection::liveSpeech(const platform::PreferencesDomain& defaults) {
    return selection(SpeechEnginePreferences::liveSpeech(defaults), defaults);
}

SpeechEngineSelection SpeechEngineSelection::current(const platform::PreferencesDomain& defaults) {
    return liveSpeech(defaults);
}

SpeechEngineSelection SpeechEngineSelection::transcription(const platform::PreferencesDomain& defaults) {
    return selection(SpeechEnginePreferences::transcription(defaults), defaults);
}

SpeechEngineSelection SpeechEngineSelection::finalTranscription(const platform::PreferencesDomain& defaults) {
    return transcription(defaults);
}

nlohmann::json SpeechEngineSelection::toJSON() const {
    nlohmann::json object = {{"engine", std::string(rawValue(engine))}};
    if (language) object["language"] = *language;
    return object;
}

std::optional<SpeechEngineSelection> SpeechEngineSelection::fromJSON(const nlohmann::json& value) {
    if (!value.is_object()) return std::nullopt;
    const auto engineValue = value.find("engine");
    if (engineValue == value.end() || !engineValue->is_string()) return std::nullopt;
    const auto engine = fromRaw<SpeechEnginePreference>(engineValue->get<std::string>());
    if (!engine) return std::nullopt;
    SpeechEngineSelection decoded;
    decoded.engine = *engine;
    const auto languageValue = value.find("language");
    if (languageValue != value.end() && !languageValue->is_null()) {
        if (!languageValue->is_string()) return std::nullopt;
        decoded.language = languageValue->get<std::string>();
    }
    return decoded;
}

}  // namespace tolvane
