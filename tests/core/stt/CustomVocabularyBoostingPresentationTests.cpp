#include "core/stt/CustomVocabularyBoostingPresentation.hpp"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

namespace Presentation = CustomVocabularyBoostingPresentation;
using Key = SpeechEngineVariantKey;

constexpr std::string_view unsupportedTail =
    " does not support recognition-time vocabulary boosting; enabled rules still run after transcription.";

TEST(CustomVocabularyBoostingPresentation, StatusFollowsSupportAndSetting) {
    const auto v3 = SpeechEngineCapabilityRegistry::capabilities(Key::parakeet(ParakeetModelVariant::v3));
    EXPECT_EQ(Presentation::status(v3, true),
              (CustomVocabularyBoostingSupportPresentation{
                  "Recognition boosting on",
                  "Enabled anchors boost Parakeet TDT recognition; replacement rules still run after transcription."}));
    EXPECT_EQ(Presentation::status(v3, false),
              (CustomVocabularyBoostingSupportPresentation{
                  "Clean corrections only", "Recognition boosting is paused; enabled rules still run after transcription."}));
    for (const bool enabled : {true, false}) {
        EXPECT_EQ(Presentation::status(std::nullopt, enabled),
                  (CustomVocabularyBoostingSupportPresentation{"Clean corrections only",
                                                               "This engine" + std::string(unsupportedTail)}));
        const auto unified = SpeechEngineCapabilityRegistry::capabilities(Key::parakeet(ParakeetModelVariant::unified));
        EXPECT_EQ(Presentation::status(unified, enabled).detail, "Parakeet English (Unified)" + std::string(unsupportedTail));
    }
    EXPECT_EQ(Presentation::status(Key::cohere()).detail, "Cohere" + std::string(unsupportedTail));
    EXPECT_EQ(Presentation::status(Key::parakeet(ParakeetModelVariant::v2)).title, "Recognition boosting on");
}

TEST(CustomVocabularyBoostingPresentation, DisplayNamesOfEveryVariant) {
    const std::vector<std::string> expected = {
        "Parakeet Multilingual",      "Parakeet English only",      "Parakeet Vimbrel (preview)",
        "Parakeet English (Unified)", "Nemotron Multilingual Beta", "Nemotron English Beta",
        "Whisper Large v3 Turbo",     "Cohere",
    };
    std::vector<std::string> names;
    for (const auto& key : allSpeechEngineVariantKeys) names.push_back(Presentation::displayName(key));
    EXPECT_EQ(names, expected);
}

}  // namespace
}  // namespace tolvane
