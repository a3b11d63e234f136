// The registry of recognizer families: a scripted family registered through
// one record is made, prepared, switched to, transcribed with and released by
// the runtime and the client; the Parakeet record of this build and its model
// files; and the table's own rules.

#include <gtest/gtest.h>

#include "core/stt/engines/ParakeetEngineFamily.hpp"
#include "core/stt/engines/STTClient.hpp"
#include "core/stt/engines/STTRuntime.hpp"
#include "core/stt/engines/SpeechEngineRegistry.hpp"
#include "tests/core/stt/engines/STTRuntimeTestAccess.hpp"

#include "speech/hub/ModelHub.hpp"
#include "tests/support/FailureText.hpp"
#include "tests/support/TempState.hpp"
#include "tools/parakeet_test_models/ParakeetTestModels.hpp"

#include <atomic>
#include <mutex>

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using tolvane::testing::failureOf;

// What the scripted recognizers were asked, across every one the record made.
struct ScriptedLog {
    std::mutex mutex;
    std::vector<std::string> calls;
    std::vector<SpeechEngineVariantKey> madeFor;

    void add(std::string call) {
        std::lock_guard lock(mutex);
        calls.push_back(std::move(call));
    }
    std::vector<std::string> all() {
        std::lock_guard lock(mutex);
        return calls;
    }
};

// Answers "<audio file name> in <language>" once prepared; loads on first use.
class ScriptedRecognizer final : public SpeechRecognizer {
public:
    explicit ScriptedRecognizer(std::shared_ptr<ScriptedLog> log) : log_(std::move(log)) {}

    void prepare(const STTStatusCallback& onProgress, std::stop_token) override {
        log_->add("prepare");
        if (onProgress) onProgress("Scripted model loading...");
        loaded_ = true;
    }
    bool isReady() override { return loaded_; }
    bool holdsEngine() override { return loaded_; }
    STTResult transcribe(const std::filesystem::path& audioURL, STTJobKind, const std::optional<std::string>& language,
                         const STTProgressCallback& onProgress, std::stop_token stop) override {
        if (!loaded_) prepare({}, stop);
        log_->add("transcribe " + audioURL.filename().string());
        if (onProgress) onProgress(STTRuntime::progressTotal, STTRuntime::progressTotal);
        return {.text = audioURL.stem().string() + " in " + language.value_or("auto"),
                .words = {},
                .language = language,
                .engine = SpeechEnginePreference::whisper,
                .engineVariant = "scripted"};
    }
    STTResult transcribePreview(std::span<const float>, const std::optional<std::string>&, std::stop_token) override {
        throw STTError::transcriptionFailed("no preview");
    }
    void unload() override {
        log_->add("unload");
        loaded_ = false;
    }

private:
    std::shared_ptr<ScriptedLog> log_;
    std::atomic<bool> loaded_{false};
};

// The one record that brings the scripted family in, keyed by the Whisper engine.
SpeechEngineFamily scriptedFamily(const std::shared_ptr<ScriptedLog>& log) {
    return {.engine = SpeechEnginePreference::whisper,
            .capabilities = {},
            .makeRecognizer =
                [log](const SpeechRecognizerContext& context) -> std::shared_ptr<SpeechRecognizer> {
                {
                    std::lock_guard lock(log->mutex);
                    log->madeFor.push_back(context.key);
                }
                return std::make_shared<ScriptedRecognizer>(log);
            },
            .downloadModels = {},
            .deleteModels = {},
            .modelsCached = {},
            .modelFolder = {},
            .clearModels = {},
            .switchLoadingText = std::nullopt};
}

class SpeechEngineRegistryTests : public ::testing::Test {
protected:
    platform::PreferencesDomain defaults() const {
        return platform::PreferencesDomain("com.tolvane.Tolvane", state_.root() / "preferences");
    }
    std::shared_ptr<const SpeechEngineRegistry> withScripted() const {
        return std::make_shared<const SpeechEngineRegistry>(SpeechEngineRegistry::standard()->adding(scriptedFamily(log_)));
    }

    tolvane::testing::TempState state_;
    std::shared_ptr<ScriptedLog> log_ = std::make_shared<ScriptedLog>();
};

const SpeechEngineVariantKey scriptedFamilyKey = SpeechEngineVariantKey::whisper(WhisperModelVariant::largeV3Turbo632MB);

SpeechEngineSelection scriptedFamilySelection(std::optional<std::string> language) {
    SpeechEngineSelection selection;
    selection.engine = SpeechEnginePreference::whisper;
    selection.language = std::move(language);
    return selection;
}

TEST_F(SpeechEngineRegistryTests, AScriptedFamilyRunsThroughItsOneRecord) {
    // Without the record the engine has no adapter in this build.
    auto bare = STTRuntime::make({.defaults = defaults(), .physicalMemoryBytes = [] { return std::uint64_t(64) << 30; }});
    EXPECT_EQ(failureOf([&] { (void)bare->transcribe("talk.wav", STTJobKind::fileTranscription, scriptedFamilySelection("de"), {}, {}); }),
              "Failed to start speech engine: Whisper Large v3 Turbo is not available in this build.");

    auto runtime = STTRuntime::make({.defaults = defaults(),
                                     .physicalMemoryBytes = [] { return std::uint64_t(64) << 30; },
                                     .engines = withScripted()});
    EXPECT_FALSE(runtime->isReady(scriptedFamilySelection("de")));
    std::vector<std::pair<std::int64_t, std::int64_t>> reports;
    const STTResult result = runtime->transcribe("/tmp/talk.wav", STTJobKind::fileTranscription, scriptedFamilySelection("de"),
                                                 [&](std::int64_t done, std::int64_t total) {
                                                     reports.emplace_back(done, total);
                                                 },
                                                 {});
    EXPECT_EQ(result.text, "talk in de");
    EXPECT_EQ(result.engineVariant, "scripted");
    EXPECT_EQ(reports, (std::vector<std::pair<std::int64_t, std::int64_t>>{{100, 100}}));
    EXPECT_TRUE(runtime->isReady(scriptedFamilySelection("de")));
    EXPECT_TRUE(STTRuntimeTestAccess::activity(*runtime).countByEngine.empty());
    // Made once, for the catalogue row the runtime runs.
    (void)runtime->transcribe("/tmp/next.wav", STTJobKind::dictation, scriptedFamilySelection(std::nullopt), {}, {});
    EXPECT_EQ(log_->madeFor, std::vector{scriptedFamilyKey});
    EXPECT_EQ(runtime->capabilities(SpeechEnginePreference::whisper).key, scriptedFamilyKey);

    // A switch to it shows its own texts and releases the Parakeet recognizer;
    // shutting down releases the record's one.
    std::vector<std::string> texts;
    runtime->setSpeechEngine(SpeechEnginePreference::whisper, [&](const std::string& text) { texts.push_back(text); },
                             {});
    EXPECT_EQ(texts, (std::vector<std::string>{"Scripted model loading...", "Releasing Parakeet model...",
                                               "Whisper is ready"}));
    EXPECT_EQ(runtime->speechEngine(), SpeechEnginePreference::whisper);
    runtime->shutdown();
    EXPECT_FALSE(runtime->isReady(scriptedFamilySelection("de")));
    EXPECT_EQ(log_->all(), (std::vector<std::string>{"prepare", "transcribe talk.wav", "transcribe next.wav", "prepare",
                                                     "unload"}));
}

TEST_F(SpeechEngineRegistryTests, TheClientTakesTheRegistryToo) {
    auto client = STTClient::make({.speechEngine = SpeechEnginePreference::whisper,
                                   .defaults = defaults(),
                                   .engines = withScripted()});
    client->warmUp(STTStatusCallback{}, {});
    EXPECT_TRUE(client->isReady());
    EXPECT_EQ(client->transcribe("/tmp/memo.m4a", STTJobKind::fileTranscription, scriptedFamilySelection("fr"), {}, {}).text,
              "memo in fr");
    client->shutdown();
    EXPECT_EQ(log_->all().back(), "unload");
}

TEST_F(SpeechEngineRegistryTests, TheTableHoldsOneRecordPerEngine) {
    const auto standard = SpeechEngineRegistry::standard();
    EXPECT_EQ(standard->engines(), std::vector{SpeechEnginePreference::parakeet});
    EXPECT_EQ(standard->family(SpeechEnginePreference::whisper), nullptr);

    // A later record of an engine takes the earlier one's place.
    const SpeechEngineRegistry replaced({scriptedFamily(log_), {.engine = SpeechEnginePreference::whisper}});
    EXPECT_EQ(replaced.engines(), std::vector{SpeechEnginePreference::whisper});
    EXPECT_FALSE(replaced.family(SpeechEnginePreference::whisper)->makeRecognizer);
    // A record without a recognizer: the engine is not in this build.
    auto runtime = STTRuntime::make({.defaults = defaults(),
                                     .physicalMemoryBytes = [] { return std::uint64_t(64) << 30; },
                                     .engines = std::make_shared<const SpeechEngineRegistry>(replaced)});
    EXPECT_EQ(failureOf([&] { runtime->warmUp(scriptedFamilySelection("en"), {}, {}); }),
              "Failed to start speech engine: Whisper Large v3 Turbo is not available in this build.");
    // Without a Parakeet record, no Parakeet build either.
    EXPECT_EQ(failureOf([&] {
                  (void)runtime->transcribe("a.wav", STTJobKind::dictation, SpeechEngineSelection(), {}, {});
              }),
              "Failed to start speech engine: Parakeet TDT 0.6B v3 is not available in this build.");
    // The record's own capabilities answer for its engine.
    const SpeechEngineFamily* whisper = replaced.family(SpeechEnginePreference::whisper);
    EXPECT_EQ(whisper->capabilitiesOf(scriptedFamilyKey), SpeechEngineCapabilityRegistry::capabilities(scriptedFamilyKey));
    EXPECT_FALSE(whisper->isModelCached(scriptedFamilyKey));
    EXPECT_EQ(whisper->modelFolderOf(scriptedFamilyKey), std::nullopt);
}

TEST_F(SpeechEngineRegistryTests, TheParakeetRecordOfThisBuild) {
    const SpeechEngineFamily& parakeet = *SpeechEngineRegistry::standard()->family(SpeechEnginePreference::parakeet);
    const auto v3 = SpeechEngineVariantKey::parakeet(ParakeetModelVariant::v3);
    const auto v2 = SpeechEngineVariantKey::parakeet(ParakeetModelVariant::v2);
    const auto unified = SpeechEngineVariantKey::parakeet(ParakeetModelVariant::unified);
    const auto vimbrel = SpeechEngineVariantKey::parakeet(ParakeetModelVariant::vimbrel);

    // The TDT builds keep their models in the version's folder.
    const fs::path v3Folder = ParakeetEngineFamily::modelDirectory(sonarith::AsrModelVersion::v3);
    EXPECT_EQ(parakeet.modelFolderOf(v3), v3Folder);
    EXPECT_EQ(parakeet.modelFolderOf(unified), std::nullopt);
    EXPECT_FALSE(parakeet.isModelCached(v3));
    sonarith::testmodels::writeParakeetModelSet(v3Folder, {.version = sonarith::AsrModelVersion::v3});
    EXPECT_TRUE(parakeet.isModelCached(v3));
    EXPECT_FALSE(parakeet.isModelCached(v2));
    EXPECT_FALSE(parakeet.deleteModels(vimbrel));
    EXPECT_TRUE(parakeet.deleteModels(v3));
    EXPECT_FALSE(parakeet.isModelCached(v3));

    // Unified and Vimbrel are not in this build: no recognizer, no download.
    SpeechRecognizerContext context;
    for (const auto& key : {unified, vimbrel}) {
        context.key = key;
        EXPECT_EQ(parakeet.makeRecognizer(context), nullptr) << key.description();
    }
    context.key = v2;
    EXPECT_NE(parakeet.makeRecognizer(context), nullptr);
    EXPECT_EQ(failureOf([&] { parakeet.downloadModels(unified, {}, {}); }),
              "Failed to start speech engine: Parakeet Unified 0.6B is not available in this build.");
    // A download reaches the record's downloader with the build's version.
    std::vector<sonarith::AsrModelVersion> downloads;
    const auto recording = ParakeetEngineFamily::record(
        {.modelDownloader = [&](sonarith::AsrModelVersion version, const STTStatusCallback&, std::stop_token) {
            downloads.push_back(version);
        }});
    recording.downloadModels(v2, {}, {});
    EXPECT_EQ(downloads, std::vector{sonarith::AsrModelVersion::v2});
}

}  // namespace
}  // namespace tolvane
