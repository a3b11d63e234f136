// The engine of a run: the engine and language asked for against the saved
// ones, the Cohere memory fallback, the builds and the models still to fetch.

#include <gtest/gtest.h>

#include "core/stt/engines/ParakeetEngineFamily.hpp"
#include "core/stt/engines/SpeechEngineChoice.hpp"
#include "core/stt/engines/SpeechEngineRegistry.hpp"

#include "tests/support/TempState.hpp"
#include "tools/parakeet_test_models/ParakeetTestModels.hpp"

namespace tolvane {
namespace {

constexpr std::uint64_t choiceEightGiB = std::uint64_t{8} << 30;
constexpr std::uint64_t choiceSixteenGiB = std::uint64_t{16} << 30;
const std::string cohereShortfall = "Cohere Transcribe needs 16 GB of memory or more \u2014 this Mac has less.";

class SpeechEngineChoiceTests : public ::testing::Test {
protected:
    platform::PreferencesDomain defaults() const {
        return platform::PreferencesDomain("com.tolvane.Tolvane", state_.root() / "preferences");
    }
    SpeechEngineChoice choose(const SpeechEngineRequest& request, std::uint64_t memory = choiceSixteenGiB) const {
        return chooseSpeechEngine(request, defaults(), memory, *SpeechEngineRegistry::standard());
    }

    tolvane::testing::TempState state_;
};

TEST_F(SpeechEngineChoiceTests, TheEngineAndLanguageAskedForWinOverTheSavedOnes) {
    defaults().set(SpeechEnginePreferences::nemotronDefaultLanguageKey, "de");
    defaults().set(SpeechEnginePreferences::whisperDefaultLanguageKey, "French");
    defaults().set(SpeechEnginePreferences::cohereDefaultLanguageKey, "es");
    using E = SpeechEnginePreference;
    struct Case {
        std::optional<std::string> saved;
        SpeechEngineRequest request;
        SpeechEngineSelection selection;
    };
    const std::vector<Case> cases = {
        // Nothing saved, nothing asked: Parakeet, which takes no language.
        {std::nullopt, {}, SpeechEngineSelection()},
        {"bogus", {}, SpeechEngineSelection()},
        {std::nullopt, {.engine = E::parakeet, .language = "fr"}, SpeechEngineSelection()},
        // The saved engine brings its saved language; one asked for wins.
        {"nemotron", {}, SpeechEngineSelection(E::nemotron, "de")},
        {"whisper", {}, SpeechEngineSelection(E::whisper, "French")},
        {"whisper", {.language = "it"}, SpeechEngineSelection(E::whisper, "it")},
        {"cohere", {}, SpeechEngineSelection(E::cohere, "es")},
        // An engine asked for takes its saved language only for Cohere.
        {"parakeet", {.engine = E::nemotron}, SpeechEngineSelection(E::nemotron, std::nullopt)},
        {"parakeet", {.engine = E::whisper, .language = "ko"}, SpeechEngineSelection(E::whisper, "ko")},
        {"parakeet", {.engine = E::cohere}, SpeechEngineSelection(E::cohere, "es")},
    };
    for (const auto& [saved, request, selection] : cases) {
        if (saved) {
            defaults().set(SpeechEnginePreferences::defaultsKey, *saved);
        } else {
            defaults().remove(SpeechEnginePreferences::defaultsKey);
        }
        const SpeechEngineChoice choice = choose(request);
        EXPECT_EQ(choice.selection, selection) << saved.value_or("none");
        EXPECT_EQ(choice.fallbackNotice, std::nullopt);
        EXPECT_EQ(choice.memoryShortfall, std::nullopt);
    }
}

TEST_F(SpeechEngineChoiceTests, ASavedCohereFallsBackToParakeetBelowItsMemoryMinimum) {
    EXPECT_TRUE(savedCohereFallsBackToParakeet("cohere", choiceEightGiB));
    EXPECT_FALSE(savedCohereFallsBackToParakeet("cohere", choiceSixteenGiB));
    EXPECT_FALSE(savedCohereFallsBackToParakeet(std::nullopt, choiceEightGiB));
    EXPECT_FALSE(savedCohereFallsBackToParakeet("parakeet", 0));

    defaults().set(SpeechEnginePreferences::defaultsKey, "cohere");
    const SpeechEngineChoice fallback = choose({}, choiceEightGiB);
    EXPECT_EQ(fallback.selection, SpeechEngineSelection());
    EXPECT_EQ(fallback.fallbackNotice, cohereShortfall + " Using Parakeet for this transcription.");
    EXPECT_EQ(fallback.memoryShortfall, std::nullopt);

    // Asked for by name it does not fall back: the shortfall is the caller's to refuse.
    const SpeechEngineChoice asked = choose({.engine = SpeechEnginePreference::cohere}, choiceEightGiB);
    EXPECT_EQ(asked.selection.engine, SpeechEnginePreference::cohere);
    EXPECT_EQ(asked.fallbackNotice, std::nullopt);
    EXPECT_EQ(asked.memoryShortfall, cohereShortfall);
    EXPECT_EQ(speechEngineMemoryShortfall(SpeechEnginePreference::cohere, choiceSixteenGiB), std::nullopt);
    for (const auto engine : {SpeechEnginePreference::parakeet, SpeechEnginePreference::nemotron,
                              SpeechEnginePreference::whisper}) {
        EXPECT_EQ(speechEngineMemoryShortfall(engine, 0), std::nullopt);
    }
}

TEST_F(SpeechEngineChoiceTests, OnlyTheChosenEnginesBuildIsSetAndMissingModelsAreNamed) {
    defaults().set(SpeechEnginePreferences::parakeetModelVariantKey, "v2");
    defaults().set(SpeechEnginePreferences::nemotronModelVariantKey, "english-1120ms");

    const SpeechEngineChoice saved = choose({});
    EXPECT_EQ(saved.parakeetModelVariant, ParakeetModelVariant::v2);
    EXPECT_EQ(saved.nemotronModelVariant, SpeechEnginePreferences::defaultNemotronModelVariant);
    EXPECT_EQ(saved.variantKey(), SpeechEngineVariantKey::parakeet(ParakeetModelVariant::v2));
    const auto v2Folder = ParakeetEngineFamily::modelDirectory(sonarith::AsrModelVersion::v2);
    EXPECT_EQ(saved.modelFolderToDownload, v2Folder);
    sonarith::testmodels::writeParakeetModelSet(v2Folder, {.version = sonarith::AsrModelVersion::v2});
    EXPECT_EQ(choose({}).modelFolderToDownload, std::nullopt);
    // A build kept outside the speech-model folder names no folder.
    EXPECT_EQ(choose({.parakeetModelVariant = ParakeetModelVariant::unified}).modelFolderToDownload, std::nullopt);

    const SpeechEngineChoice english = choose({.engine = SpeechEnginePreference::nemotron, .language = "fr"});
    EXPECT_EQ(english.nemotronModelVariant, NemotronModelVariant::english1120);
    EXPECT_EQ(english.parakeetModelVariant, SpeechEnginePreferences::defaultParakeetModelVariant);
    EXPECT_TRUE(english.languageIgnored);
    EXPECT_EQ(english.modelFolderToDownload, std::nullopt);  // no record for Nemotron yet
    EXPECT_FALSE(choose({.engine = SpeechEnginePreference::nemotron}).languageIgnored);
    EXPECT_FALSE(choose({.engine = SpeechEnginePreference::nemotron,
                         .language = "fr",
                         .nemotronModelVariant = NemotronModelVariant::multilingual1120})
                     .languageIgnored);
}

}  // namespace
}  // namespace tolvane
