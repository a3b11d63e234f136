#include "core/stt/CustomVocabularyBoostingPresentation.hpp"

#include <type_traits>
#include <variant>

namespace tolvane::CustomVocabularyBoostingPresentation {
namespace {

constexpr std::string_view boostingOnTitle = "Recognition boosting on";
constexpr std::string_view correctionsOnlyTitle = "Clean corrections only";
constexpr std::string_view boostingOnDetail =
    "Enabled anchors boost Parakeet TDT recognition; replacement rules still run after transcription.";
constexpr std::string_view pausedDetail = "Recognition boosting is paused; enabled rules still run after transcription.";
constexpr std::string_view unsupportedDetailTail =
    " does not support recognition-time vocabulary boosting; enabled rules still run after transcription.";
constexpr std::string_view unknownEngineName = "This engine";

CustomVocabularyBoostingSupportPresentation presentation(std::string_view title, std::string detail) {
    return {std::string(title), std::move(detail)};
}

}  // namespace

std::string displayName(const SpeechEngineVariantKey& key) {
    const std::string engine(tolvane::displayName(key.engine()));
    return std::visit(
        [&](const auto& variant) -> std::string {
            using Variant = std::decay_t<decltype(variant)>;
            if constexpr (std::is_same_v<Variant, SpeechEngineVariantKey::Cohere>) {
                return engine;
            } else {
                return engine + " " + std::string(tolvane::displayName(variant));
            }
        },
        key.value);
}

CustomVocabularyBoostingSupportPresentation status(const std::optional<SpeechEngineCapabilities>& capabilities,
                                                   bool recognitionBoostingEnabled) {
    if (!capabilities) {
        return presentation(correctionsOnlyTitle, std::string(unknownEngineName) + std::string(unsupportedDetailTail));
    }
    return status(*capabilities, recognitionBoostingEnabled);
}

CustomVocabularyBoostingSupportPresentation status(const SpeechEngineCapabilities& capabilities,
                                                   bool recognitionBoostingEnabled) {
    if (!capabilities.supportsCustomVocabulary) {
        return presentation(correctionsOnlyTitle, displayName(capabilities.key) + std::string(unsupportedDetailTail));
    }
    if (recognitionBoostingEnabled) return presentation(boostingOnTitle, std::string(boostingOnDetail));
    return presentation(correctionsOnlyTitle, std::string(pausedDetail));
}

CustomVocabularyBoostingSupportPresentation status(const SpeechEngineVariantKey& key) {
    return status(SpeechEngineCapabilityRegistry::capabilities(key), true);
}

}  // namespace tolvane::CustomVocabularyBoostingPresentation
