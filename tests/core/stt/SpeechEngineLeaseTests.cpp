#include "core/stt/SpeechEngineLease.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tolvane {
namespace {

namespace registry = SpeechEngineCapabilityRegistry;

const SpeechEngineCapabilities& row(const SpeechEngineVariantKey& key) { return registry::capabilities(key); }

TEST(MeetingSpeechPlan, ResolveGivesAPreviewOnlyForAMatchingEngineWithWordTimestamps) {
    const SpeechEngineSelection parakeet(SpeechEnginePreference::parakeet, std::nullopt);
    const SpeechEngineSelection nemotron(SpeechEnginePreference::nemotron, "de");
    const SpeechEngineSelection cohere(SpeechEnginePreference::cohere, "en");
    const SpeechEngineSelection whisperFinal(SpeechEnginePreference::whisper, "fr");
    const auto cohereRow = row(SpeechEngineVariantKey::cohere());

    struct Case {
        const char* label;
        SpeechEngineSelection live;
        std::optional<SpeechEngineCapabilities> capabilities;
        bool enabled;
        bool expectPreview;
    };
    std::vector<Case> cases;
    for (const auto variant : allCases<ParakeetModelVariant>) {
        cases.push_back({"parakeet with any parakeet row", parakeet, row(SpeechEngineVariantKey::parakeet(variant)),
                         true, true});
    }
    cases.push_back({"live transcription off", parakeet, row(SpeechEngineVariantKey::parakeet(ParakeetModelVariant::v3)),
                     false, false});
    cases.push_back({"engine mismatch", nemotron, cohereRow, true, false});
    cases.push_back({"cohere has no word timestamps", cohere, cohereRow, true, false});
    cases.push_back({"no capabilities", parakeet, std::nullopt, true, false});

    for (const auto& c : cases) {
        const auto plan = MeetingSpeechPlan::resolve({.live = c.live,
                                                      .final = whisperFinal,
                                                      .liveCapabilities = c.capabilities,
                                                      .liveTranscriptionEnabled = c.enabled});
        EXPECT_EQ(plan.final, whisperFinal) << c.label;
        EXPECT_EQ(plan.preview, c.expectPreview ? std::optional(c.live) : std::nullopt) << c.label;
    }
}

TEST(MeetingSpeechPlan, JSONRoundTrip) {
    const MeetingSpeechPlan withoutPreview{std::nullopt, SpeechEngineSelection(SpeechEnginePreference::whisper, "de")};
    const auto json = withoutPreview.toJSON();
    EXPECT_FALSE(json.contains("preview"));
    EXPECT_EQ(json, (nlohmann::json{{"final", {{"engine", "whisper"}, {"language", "de"}}}}));
    EXPECT_EQ(MeetingSpeechPlan::fromJSON(json), withoutPreview);

    const MeetingSpeechPlan withPreview{SpeechEngineSelection(SpeechEnginePreference::parakeet, std::nullopt),
                                        SpeechEngineSelection(SpeechEnginePreference::cohere, "fr")};
    EXPECT_EQ(MeetingSpeechPlan::fromJSON(nlohmann::json::parse(withPreview.toJSON().dump())), withPreview);

    EXPECT_EQ(MeetingSpeechPlan::fromJSON(nlohmann::json{{"preview", {{"engine", "parakeet"}}}}), std::nullopt);
    EXPECT_EQ(MeetingSpeechPlan::fromJSON(
                  nlohmann::json{{"preview", {{"engine", "x"}}}, {"final", {{"engine", "parakeet"}}}}),
              std::nullopt);
}

TEST(SpeechEngineLease, EqualityAndTheEngineInvariant) {
    const SpeechEngineSelection whisper(SpeechEnginePreference::whisper, std::nullopt);
    const auto whisperRow = row(SpeechEngineVariantKey::whisper(WhisperModelVariant::largeV3Turbo632MB));
    const UUID id;
    EXPECT_EQ(SpeechEngineLease(id, whisper, whisperRow), SpeechEngineLease(id, whisper, whisperRow));
    EXPECT_NE(SpeechEngineLease(id, whisper, whisperRow), SpeechEngineLease(UUID(), whisper, whisperRow));
    EXPECT_EQ(SpeechEngineLease(id, SpeechEngineSelection(SpeechEnginePreference::cohere, "en"), std::nullopt).id(), id);
    EXPECT_EQ(SpeechEngineCapabilitySelection(whisper, whisperRow).capabilities(), whisperRow);

    EXPECT_DEATH((void)SpeechEngineLease(id, whisper, row(SpeechEngineVariantKey::cohere())), "cohere");
    EXPECT_DEATH((void)SpeechEngineCapabilitySelection(whisper, row(SpeechEngineVariantKey::cohere())), "cohere");
}

}  // namespace
}  // namespace tolvane
