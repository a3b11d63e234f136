#include "core/speechengine/CohereSupportedLanguages.hpp"
#include "core/speechengine/SpeechEnginePreference.hpp"
#include "core/speechengine/SpeechEngineSelection.hpp"

#include "tests/support/TempState.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tolvane {
namespace {

namespace prefs = SpeechEnginePreferences;
using testing::TempState;

class SpeechEnginePreferenceTest : public ::testing::Test {
protected:
    TempState state;
    platform::PreferencesDomain defaults{std::string(platform::PreferencesDomain::sharedDomainName),
                                         state.root() / "preferences"};
};

TEST(SpeechEnginePreference, RawValuesAreExact) {
    EXPECT_EQ(fromRaw<SpeechEnginePreference>("cohere"), SpeechEnginePreference::cohere);
    for (const auto raw : {"Whisper", " whisper", "PARAKEET", ""}) {
        EXPECT_EQ(fromRaw<SpeechEnginePreference>(raw), std::nullopt) << raw;
    }
    EXPECT_EQ(displayName(SpeechEnginePreference::nemotron), "Nemotron");
    EXPECT_EQ(alternative(SpeechEnginePreference::cohere), SpeechEnginePreference::parakeet);
    EXPECT_EQ(alternative(SpeechEnginePreference::nemotron), SpeechEnginePreference::whisper);
}

TEST_F(SpeechEnginePreferenceTest, StoredEnginesFallBackToParakeetAndTheLiveEngine) {
    EXPECT_EQ(prefs::liveSpeech(defaults), SpeechEnginePreference::parakeet);

    defaults.set(prefs::defaultsKey, "Whisper");
    EXPECT_EQ(prefs::liveSpeech(defaults), SpeechEnginePreference::parakeet);
    defaults.set(prefs::defaultsKey, 3);
    EXPECT_EQ(prefs::current(defaults), SpeechEnginePreference::parakeet);
    defaults.set(prefs::defaultsKey, "cohere");
    EXPECT_EQ(prefs::liveSpeech(defaults), SpeechEnginePreference::cohere);

    defaults.set(prefs::transcriptionDefaultsKey, "no-engine");
    EXPECT_EQ(prefs::transcription(defaults), SpeechEnginePreference::cohere);
    EXPECT_FALSE(prefs::hasFinalTranscriptionOverride(defaults));

    prefs::saveForTranscriptions(SpeechEnginePreference::whisper, defaults);
    EXPECT_EQ(prefs::finalTranscription(defaults), SpeechEnginePreference::whisper);
    EXPECT_TRUE(prefs::hasFinalTranscriptionOverride(defaults));

    prefs::saveFinalTranscriptionOverride(std::nullopt, defaults);
    EXPECT_FALSE(defaults.object(prefs::transcriptionDefaultsKey));
    prefs::save(SpeechEnginePreference::nemotron, defaults);
    EXPECT_EQ(defaults.stringValue(prefs::defaultsKey), "nemotron");
}

TEST_F(SpeechEnginePreferenceTest, OverrideMigration) {
    struct Case {
        const char* label;
        std::optional<std::string> live;
        std::optional<std::string> override;
        std::optional<std::string> expectedOverride;
    };
    const Case cases[] = {
        {"same as live engine", "whisper", "whisper", std::nullopt},
        {"same as the default live engine", std::nullopt, "parakeet", std::nullopt},
        {"differs from live engine", "parakeet", "cohere", "cohere"},
        {"invalid override left alone", "parakeet", "Parakeet", "Parakeet"},
        {"no override", "whisper", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        platform::PreferencesDomain store(c.label, state.root() / "migration");
        if (c.live) store.set(prefs::defaultsKey, *c.live);
        if (c.override) store.set(prefs::transcriptionDefaultsKey, *c.override);

        prefs::migrateMaterializedFinalTranscriptionOverrideIfNeeded(store);

        EXPECT_EQ(store.stringValue(prefs::transcriptionDefaultsKey), c.expectedOverride) << c.label;
        EXPECT_EQ(store.boolValue(prefs::didMigrateMaterializedFinalTranscriptionOverrideKey), true) << c.label;
    }
}

TEST_F(SpeechEnginePreferenceTest, OverrideMigrationRunsOnce) {
    prefs::migrateMaterializedFinalTranscriptionOverrideIfNeeded(defaults);
    prefs::saveForTranscriptions(SpeechEnginePreference::parakeet, defaults);
    prefs::migrateMaterializedFinalTranscriptionOverrideIfNeeded(defaults);
    EXPECT_EQ(defaults.stringValue(prefs::transcriptionDefaultsKey), "parakeet");
}

TEST_F(SpeechEnginePreferenceTest, ModelVariantsReadWithDefaults) {
    EXPECT_EQ(prefs::parakeetModelVariant(defaults), ParakeetModelVariant::v3);
    defaults.set(prefs::parakeetModelVariantKey, "V2");
    EXPECT_EQ(prefs::parakeetModelVariant(defaults), ParakeetModelVariant::v3);
    prefs::saveParakeetModelVariant(ParakeetModelVariant::vimbrel, defaults);
    EXPECT_EQ(prefs::parakeetModelVariant(defaults), ParakeetModelVariant::vimbrel);

    defaults.set(prefs::nemotronModelVariantKey, "English-1120ms");
    EXPECT_EQ(prefs::nemotronModelVariant(defaults), NemotronModelVariant::multilingual1120);
    prefs::saveNemotronModelVariant(NemotronModelVariant::english1120, defaults);
    EXPECT_EQ(defaults.stringValue(prefs::nemotronModelVariantKey), "english-1120ms");
    EXPECT_EQ(prefs::nemotronModelVariant(defaults), NemotronModelVariant::english1120);

    defaults.set(prefs::whisperModelVariantKey, "tiny");
    EXPECT_EQ(prefs::whisperModelVariant(defaults), "large-v3-v20240930_turbo_632MB");
}

TEST_F(SpeechEnginePreferenceTest, WhisperModelIdIsSavedInItsCanonicalForm) {
    prefs::saveWhisperModelVariant("  WHISPER-LARGE-V3-V20240930-TURBO-632MB \n", defaults);
    EXPECT_EQ(defaults.stringValue(prefs::whisperModelVariantKey), "large-v3-v20240930_turbo_632MB");

    prefs::saveWhisperModelVariant("tiny", defaults);
    EXPECT_FALSE(defaults.object(prefs::whisperModelVariantKey));
}

TEST(SpeechEnginePreference, NemotronLanguageTags) {
    const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
        {"EN_us", "en-US"},
        {"zh-hant-tw", "zh-Hant-TW"},
        {"es-419", "es-419"},
        {"sr-Latn", "sr-Latn"},
        {"eng", "eng"},
        {" de ", "de"},
        {"en--gb", "en-GB"},
        {"english", std::nullopt},
        {"e1", std::nullopt},
        {"en-USA", std::nullopt},
        {"en-US-x", std::nullopt},
        {"zh-Hant-TW-x", std::nullopt},
        {"en-4a9", std::nullopt},
        {"   ", std::nullopt},
        {"AUTO", std::nullopt},
        {"-", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(prefs::normalizeNemotronLanguage(input), expected) << input.value_or("<none>");
    }
}

TEST(SpeechEnginePreference, CohereLanguageCodes) {
    const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
        {"PT_br", "pt"}, {" ko ", "ko"}, {"-fr-CA", "fr"}, {"ru", std::nullopt}, {"auto", std::nullopt},
        {"e1", std::nullopt}, {"", std::nullopt}, {std::nullopt, std::nullopt},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(prefs::normalizeCohereLanguage(input), expected) << input.value_or("<none>");
    }
}

// The engine's list is the recognizer's languages, in the model's order, and
// the codes it accepts are exactly those.
TEST(SpeechEnginePreference, CohereLanguagesComeFromTheRecognizer) {
    using Language = sonarith::CohereAsrConfig::Language;
    ASSERT_EQ(cohereSupportedLanguages.size(), 14u);
    for (std::size_t i = 0; i < cohereSupportedLanguages.size(); ++i) {
        const auto& listed = cohereSupportedLanguages[i];
        EXPECT_EQ(fromRaw<Language>(listed.code), allCases<Language>[i]) << listed.code;
        EXPECT_EQ(listed.name, englishName(allCases<Language>[i]));
        EXPECT_EQ(prefs::normalizeCohereLanguage(std::string(listed.code)), std::string(listed.code));
    }
    EXPECT_EQ(cohereSupportedLanguages.front().code, "en");
    EXPECT_EQ(cohereSupportedLanguages.front().name, "English");
    EXPECT_EQ(cohereSupportedLanguages[8].code, "el");
    EXPECT_EQ(cohereSupportedLanguages.back().name, "Korean");
    for (const char* other : {"ru", "sv", "hi", "tr", "uk", "he"}) {
        EXPECT_EQ(prefs::normalizeCohereLanguage(std::string(other)), std::nullopt) << other;
    }
}

TEST_F(SpeechEnginePreferenceTest, DefaultLanguagesAreNormalisedOnReadAndSave) {
    defaults.set(prefs::nemotronDefaultLanguageKey, "EN_us");
    EXPECT_EQ(prefs::nemotronDefaultLanguage(defaults), "en-US");
    defaults.set(prefs::cohereDefaultLanguageKey, "ru");
    EXPECT_EQ(prefs::cohereDefaultLanguage(defaults), std::nullopt);

    prefs::saveWhisperDefaultLanguage(" Spanish ", defaults);
    EXPECT_EQ(defaults.stringValue(prefs::whisperDefaultLanguageKey), "es");
    prefs::saveWhisperDefaultLanguage("auto", defaults);
    EXPECT_FALSE(defaults.object(prefs::whisperDefaultLanguageKey));

    EXPECT_EQ(prefs::normalizeLanguage("klingon"), "klingon");
    EXPECT_EQ(prefs::normalizeKnownLanguage("klingon"), std::nullopt);
    EXPECT_EQ(prefs::normalizeKnownLanguage("pt_BR"), "pt");
}

TEST_F(SpeechEnginePreferenceTest, WhisperCompileMarks) {
    const std::string id = "whisper-large-v3-v20240930-turbo-632MB";
    EXPECT_TRUE(prefs::isColdSwitch(SpeechEnginePreference::whisper, defaults));

    prefs::markWhisperOptimized(id, defaults);
    prefs::markWhisperOptimized("large-v3-v20240930_turbo_632MB", defaults);
    prefs::markWhisperOptimized("tiny", defaults);
    EXPECT_EQ(defaults.stringArrayValue(prefs::whisperOptimizedVariantsKey),
              std::vector<std::string>{"large-v3-v20240930_turbo_632MB"});
    EXPECT_TRUE(prefs::hasOptimizedWhisper(id, defaults));
    EXPECT_FALSE(prefs::hasOptimizedWhisper("tiny", defaults));
    EXPECT_FALSE(prefs::isColdSwitch(SpeechEnginePreference::whisper, defaults));

    prefs::clearWhisperOptimized(id, defaults);
    EXPECT_FALSE(defaults.object(prefs::whisperOptimizedVariantsKey));
    EXPECT_FALSE(prefs::isColdSwitch(SpeechEnginePreference::parakeet, defaults));
}

TEST_F(SpeechEnginePreferenceTest, ClearingKeepsOtherStoredIds) {
    defaults.set(prefs::whisperOptimizedVariantsKey,
                 platform::PreferenceArray{"other", "large-v3-v20240930_turbo_632MB", "large-v3-v20240930_turbo_632MB"});
    prefs::clearWhisperOptimized("large-v3-v20240930_turbo_632MB", defaults);
    EXPECT_EQ(defaults.stringArrayValue(prefs::whisperOptimizedVariantsKey), std::vector<std::string>{"other"});
}

TEST(SpeechEnginePreference, FriendlyVariantNames) {
    const std::pair<std::string, std::string> cases[] = {
        {"large-v3-v20240930_turbo_632MB", "Large v3 Turbo"},
        {"large-v2", "Large v2"},
        {"medium.en", "Medium"},
        {"large-turbo", "Large Turbo"},
        {"Tiny_x", "Tiny"},
        {"large-v1", "large-v1"},
        {"distil-base", "distil-base"},
        {"mediumish", "mediumish"},
    };
    for (const auto& [id, expected] : cases) EXPECT_EQ(prefs::friendlyVariantName(id), expected) << id;
}

TEST_F(SpeechEnginePreferenceTest, SelectionsNormaliseTheirLanguage) {
    EXPECT_EQ(SpeechEngineSelection(SpeechEnginePreference::parakeet, "de").language, std::nullopt);
    EXPECT_EQ(SpeechEngineSelection(SpeechEnginePreference::whisper, " English ").language, "en");
    EXPECT_EQ(SpeechEngineSelection(SpeechEnginePreference::whisper, "auto").language, std::nullopt);
    EXPECT_EQ(SpeechEngineSelection(SpeechEnginePreference::nemotron, "EN_us").language, "en-US");
    EXPECT_EQ(SpeechEngineSelection(SpeechEnginePreference::cohere, "PT_br").language, "pt");

    prefs::save(SpeechEnginePreference::nemotron, defaults);
    defaults.set(prefs::nemotronDefaultLanguageKey, "zh_hant");
    prefs::saveForTranscriptions(SpeechEnginePreference::whisper, defaults);
    defaults.set(prefs::whisperDefaultLanguageKey, "Haitian Creole");
    EXPECT_EQ(SpeechEngineSelection::liveSpeech(defaults),
              SpeechEngineSelection(SpeechEnginePreference::nemotron, "zh-Hant"));
    EXPECT_EQ(SpeechEngineSelection::transcription(defaults).language, "ht");
}

TEST(SpeechEngineSelection, JSONKeepsTheStoredLanguage) {
    const auto decoded = SpeechEngineSelection::fromJSON(nlohmann::json{{"engine", "nemotron"}, {"language", "EN_us"}});
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->language, "EN_us");
    EXPECT_EQ(decoded->toJSON(), (nlohmann::json{{"engine", "nemotron"}, {"language", "EN_us"}}));

    EXPECT_EQ(SpeechEngineSelection(SpeechEnginePreference::whisper, std::nullopt).toJSON(),
              (nlohmann::json{{"engine", "whisper"}}));
    EXPECT_EQ(SpeechEngineSelection::fromJSON(nlohmann::json{{"engine", "cohere"}, {"language", nullptr}}),
              SpeechEngineSelection(SpeechEnginePreference::cohere, std::nullopt));
    for (const auto& bad : {nlohmann::json{{"language", "en"}}, nlohmann::json{{"engine", "Whisper"}},
                            nlohmann::json{{"engine", "whisper"}, {"language", 3}}, nlohmann::json::array()}) {
        EXPECT_EQ(SpeechEngineSelection::fromJSON(bad), std::nullopt) << bad;
    }
}

}  // namespace
}  // namespace tolvane
