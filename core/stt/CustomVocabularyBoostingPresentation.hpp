#pragma once
// What the user's custom words do with a speech engine, as a short title and
// one sentence: whether enabled vocabulary anchors boost recognition itself,
// or whether the words only correct text after transcription. Pure.

#include "core/stt/SpeechEngineCapabilityRegistry.hpp"

#include <optional>
#include <string>

namespace tolvane {

struct CustomVocabularyBoostingSupportPresentation {
    std::string title;
    std::string detail;
    bool operator==(const CustomVocabularyBoostingSupportPresentation&) const = default;
};

namespace CustomVocabularyBoostingPresentation {

// No capabilities (a variant the catalogue does not know): the generic
// "This engine does not support …" line, whatever the setting.
[[nodiscard]] CustomVocabularyBoostingSupportPresentation status(
    const std::optional<SpeechEngineCapabilities>& capabilities, bool recognitionBoostingEnabled);
// Supported and on: "Recognition boosting on"; supported and off: paused;
// unsupported: "Clean corrections only" naming the engine.
[[nodiscard]] CustomVocabularyBoostingSupportPresentation status(const SpeechEngineCapabilities& capabilities,
                                                                 bool recognitionBoostingEnabled);
// The catalogue row of the key, with boosting on.
[[nodiscard]] CustomVocabularyBoostingSupportPresentation status(const SpeechEngineVariantKey& key);

// The engine and its variant in words: "Parakeet Multilingual", "Whisper
// Large v3 Turbo", "Cohere".
[[nodiscard]] std::string displayName(const SpeechEngineVariantKey& key);

}  // namespace CustomVocabularyBoostingPresentation

}  // namespace tolvane
