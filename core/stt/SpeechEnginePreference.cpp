#include "core/stt/SpeechEnginePreference.hpp"

namespace tolvane {

std::string_view rawValue(SpeechEnginePreference engine) {
    switch (engine) {
        case SpeechEnginePreference::parakeet: return "parakeet";
        case SpeechEnginePreference::nemotron: return "nemotron";
        case SpeechEnginePreference::whisper: return "whisper";
        case SpeechEnginePreference::cohere: return "cohere";
    }
    return "parakeet";
}

std::optional<SpeechEnginePreference> speechEnginePreferenceFromRaw(std::string_view raw) {
    for (const auto engine : allSpeechEnginePreferences) {
        if (rawValue(engine) == raw) return engine;
    }
    return std::nullopt;
}

}  // namespace tolvane
