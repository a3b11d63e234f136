#include "core/stt/SpeechEngineCapabilityRegistry.hpp"

#include "core/speechengine/WhisperLanguageCatalog.hpp"
#include "tests/support/TempState.hpp"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

namespace registry = SpeechEngineCapabilityRegistry;

constexpr std::uint64_t sixteenGiB = 17'179'869'184ULL;

TEST(SpeechEngineCapabilityRegistry, RowsFollowTheKeyOrderAndLookUpByKey) {
    const auto& all = registry::all();
    ASSERT_EQ(all.size(), allSpeechEngineVariantKeys.size());
    for (std::size_t i = 0; i < all.size(); ++i) {
        const auto& key = allSpeechEngineVariantKeys[i];
        EXPECT_EQ(all[i].key, key) << key.description();
        EXPECT_EQ(registry::capabilities(key).key, key) << key.description();
        EXPECT_EQ(registry::capabilitiesIfPresent(key), all[i]) << key.description();
        EXPECT_EQ(all[i].supportsMeetingLivePreview(), key != SpeechEngineVariantKey::cohere()) << key.description();
    }
}

TEST(SpeechEngineCapabilityRegistry, KeyNames) {
    EXPECT_EQ(SpeechEngineVariantKey::nemotron(NemotronModelVariant::english1120).description(),
              "nemotron:english-1120ms");
    EXPECT_EQ(SpeechEngineVariantKey::cohere().description(), "cohere");
    EXPECT_EQ(SpeechEngineVariantKey::cohere().variantID(), std::nullopt);
    EXPECT_EQ(SpeechEngineVariantKey::whisper(WhisperModelVariant::largeV3Turbo632MB).engine(),
              SpeechEnginePreference::whisper);
}

TEST(SpeechEngineCapabilityRegistry, RowsDerivedFromTheVariants) {
    const auto& v2 = registry::capabilities(SpeechEngineVariantKey::parakeet(ParakeetModelVariant::v2));
    EXPECT_TRUE(v2.supportsTailPreview);
    EXPECT_TRUE(v2.supportsCustomVocabulary);
    EXPECT_EQ(v2.supportedLanguages, SpeechEngineLanguagePolicy::fixed("en"));
    EXPECT_EQ(v2.modelLifecycle.selectableVariantIDs, (std::vector<std::string>{"v3", "v2", "vimbrel", "unified"}));

    const auto& unified = registry::capabilities(SpeechEngineVariantKey::parakeet(ParakeetModelVariant::unified));
    EXPECT_TRUE(unified.supportsNativeLiveDictation);
    EXPECT_FALSE(unified.supportsTailPreview);

    const auto& multilingual =
        registry::capabilities(SpeechEngineVariantKey::nemotron(NemotronModelVariant::multilingual1120));
    EXPECT_EQ(multilingual.supportedLanguages, SpeechEngineLanguagePolicy::selectable());
    EXPECT_EQ(multilingual.modelLifecycle.approximateDownloadSize, "~1.5 GB");

    const auto& whisper = registry::capabilities(SpeechEngineVariantKey::whisper(WhisperModelVariant::largeV3Turbo632MB));
    const auto& whisperCodes = whisper.supportedLanguages.supportedLanguageCodes.value();
    ASSERT_EQ(whisperCodes.size(), WhisperLanguageCatalog::all().size() + 1);
    EXPECT_EQ(whisperCodes.front(), "auto");
    EXPECT_EQ(whisperCodes[1], "af");
    EXPECT_EQ(whisper.supportedLanguages.defaultLanguage, "auto");

    const auto& cohere = registry::capabilities(SpeechEngineVariantKey::cohere());
    EXPECT_EQ(cohere.supportedLanguages.defaultLanguage, "en");
    EXPECT_EQ(cohere.supportedLanguages.supportedLanguageCodes->back(), "ko");
    EXPECT_EQ(cohere.modelLifecycle.minimumMemoryBytes, sixteenGiB);
    EXPECT_EQ(cohere.telemetryIdentity.modelKind, TelemetryModelKind::cohereSTT);
}

TEST(SpeechEngineCapabilityRegistry, CohereMemoryRequirement) {
    const auto shortStatus = registry::memoryRequirementStatus(SpeechEngineVariantKey::cohere(), sixteenGiB - 1);
    EXPECT_FALSE(shortStatus.isSatisfied());
    EXPECT_EQ(shortStatus.insufficientMemoryMessage(),
              "Cohere Transcribe needs 16 GB of memory or more \u2014 this Mac has less.");

    const auto exactStatus = registry::memoryRequirementStatus(SpeechEngineVariantKey::cohere(), sixteenGiB);
    EXPECT_TRUE(exactStatus.isSatisfied());
    EXPECT_EQ(exactStatus.insufficientMemoryMessage(), std::nullopt);

    SpeechEngineMemoryRequirementStatus oddMinimum{SpeechEngineVariantKey::cohere(), "Model", sixteenGiB + 1, 0};
    EXPECT_EQ(oddMinimum.minimumMemoryDescription(), "17 GB");

    for (const auto& key : allSpeechEngineVariantKeys) {
        if (key == SpeechEngineVariantKey::cohere()) continue;
        const auto status = registry::memoryRequirementStatus(key, 0);
        EXPECT_TRUE(status.isSatisfied()) << key.description();
        EXPECT_EQ(status.minimumMemoryDescription(), std::nullopt) << key.description();
    }
}

TEST(SpeechEngineCapabilityRegistry, EngineLookupsUseOnlyTheirOwnVariant) {
    const SpeechEngineModelVariantChoice tiny{.nemotronModelVariant = NemotronModelVariant::english1120,
                                              .whisperModelVariant = "tiny"};
    EXPECT_EQ(registry::variantKey(SpeechEnginePreference::whisper, tiny), std::nullopt);
    EXPECT_EQ(registry::capabilities(SpeechEnginePreference::whisper, tiny), std::nullopt);
    EXPECT_TRUE(registry::satisfiesMemoryRequirement(SpeechEnginePreference::whisper, tiny, 0));
    EXPECT_EQ(registry::memoryRequirementStatus(SpeechEnginePreference::whisper, tiny, 0), std::nullopt);

    EXPECT_EQ(registry::variantKey(SpeechEnginePreference::cohere, tiny), SpeechEngineVariantKey::cohere());
    EXPECT_FALSE(registry::satisfiesMemoryRequirement(SpeechEnginePreference::cohere, tiny, sixteenGiB - 1));
    EXPECT_EQ(registry::variantKey(SpeechEnginePreference::nemotron, tiny),
              SpeechEngineVariantKey::nemotron(NemotronModelVariant::english1120));
    EXPECT_EQ(registry::variantKey(SpeechEnginePreference::whisper, {.whisperModelVariant = " Whisper-large-v3-v20240930-turbo-632MB"}),
              SpeechEngineVariantKey::whisper(WhisperModelVariant::largeV3Turbo632MB));
}

TEST(SpeechEngineCapabilityRegistry, TelemetryVariants) {
    testing::TempState state;
    platform::PreferencesDomain defaults("telemetry-variant", state.root() / "preferences");
    const auto cohere = registry::capabilities(SpeechEngineVariantKey::cohere()).telemetryIdentity.engineVariant;

    EXPECT_EQ(cohere.value(defaults), "ane");
    defaults.set("cohereComputePolicy", "GPU");
    EXPECT_EQ(cohere.value(defaults), "ane");
    defaults.set("cohereComputePolicy", "gpu");
    EXPECT_EQ(cohere.value(defaults), "gpu");

    const auto v3 =
        registry::capabilities(SpeechEngineVariantKey::parakeet(ParakeetModelVariant::v3)).telemetryIdentity;
    EXPECT_EQ(v3.modelKind, TelemetryModelKind::parakeetSTT);
    EXPECT_EQ(v3.engineVariant.value(defaults), "v3");
    EXPECT_EQ(SpeechEngineTelemetryVariant::none().value(defaults), std::nullopt);
}

}  // namespace
}  // namespace tolvane
