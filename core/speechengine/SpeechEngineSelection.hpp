#pragma once
// The engine and language a recognition job runs on. Made from an engine and
// a requested language, the language is normalised for that engine
// (Parakeet never carries one); decoded from JSON it is kept exactly as
// stored. JSON: {"engine": raw value, "language": text (only when present)}.
// Meeting session files and recording metadata store selections this way.

#include "core/speechengine/SpeechEnginePreference.hpp"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>

namespace tolvane {

struct SpeechEngineSelection {
    SpeechEnginePreference engine = SpeechEnginePreference::parakeet;
    // Absent: the engine's automatic or built-in default.
    std::optional<std::string> language;

    // Parakeet without language.
    SpeechEngineSelection() = default;
    // Normalises `language` for `engine`: none for Parakeet, the Nemotron
    // tag, the Whisper catalogue's canonical code, or the Cohere code.
    SpeechEngineSelection(SpeechEnginePreference engine, const std::optional<std::string>& language);

    bool operator==(const SpeechEngineSelection&) const = default;

    // The selection for dictation and live speech: the live engine with its
    // stored default language.
    [[nodiscard]] static SpeechEngineSelection liveSpeech(const platform::PreferencesDomain& defaults);
    [[nodiscard]] static SpeechEngineSelection current(const platform::PreferencesDomain& defaults);
    // The selection for file and final transcription.
    [[nodiscard]] static SpeechEngineSelection transcription(const platform::PreferencesDomain& defaults);
    [[nodiscard]] static SpeechEngineSelection finalTranscription(const platform::PreferencesDomain& defaults);

    [[nodiscard]] nlohmann::json toJSON() const;
    // None unless the value is an object with a valid "engine" raw value and,
    // when present and not null, a string "language" (kept unnormalised).
    [[nodiscard]] static std::optional<SpeechEngineSelection> fromJSON(const nlohmann::json& value);
};

}  // namespace tolvane
