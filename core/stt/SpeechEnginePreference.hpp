#pragma once
// The speech engine a user or a job picks. Stored and sent as its raw value.

#include <array>
#include <optional>
#include <string_view>

namespace tolvane {

enum class SpeechEnginePreference { parakeet, nemotron, whisper, cohere };

inline constexpr std::array<SpeechEnginePreference, 4> allSpeechEnginePreferences = {
    SpeechEnginePreference::parakeet, SpeechEnginePreference::nemotron, SpeechEnginePreference::whisper,
    SpeechEnginePreference::cohere};

[[nodiscard]] std::string_view rawValue(SpeechEnginePreference engine);
[[nodiscard]] std::optional<SpeechEnginePreference> speechEnginePreferenceFromRaw(std::string_view raw);

}  // namespace tolvane
