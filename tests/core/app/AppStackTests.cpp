// The application stack: each service is built on its first request and only
// then, so a command that reads the library never builds the speech
// runtime; a transcription run builds the speech stack on the run's engine
// (here a scripted family brought in through its one record) and saves what
// it recognises in the stack's library.

#include <gtest/gtest.h>

#include "core/app/AppStack.hpp"
#include "core/dictation/DictationRepository.hpp"
#include "core/foundation/AppPaths.hpp"
#include "core/foundation/AppRuntimePreferences.hpp"
#include "core/transcription/TranscriptionRepository.hpp"
#include "core/transcription/TranscriptionService.hpp"

#include "tests/support/TempState.hpp"
#include "tests/support/WavWriter.hpp"

#include <atomic>

namespace tolvane {
namespace {

namespace fs = std::filesystem;

// Recognises every file as the same sentence.
class StackScriptedRecognizer final : public SpeechRecognizer {
public:
    explicit StackScriptedRecognizer(std::shared_ptr<std::atomic<int>> transcriptions)
        : transcriptions_(std::move(transcriptions)) {}
    void prepare(const STTStatusCallback&, std::stop_token) override { loaded_ = true; }
    bool isReady() override { return loaded_; }
    bool holdsEngine() override { return loaded_; }
    STTResult transcribe(const fs::path&, STTJobKind, const std::optional<std::string>& language,
                         const STTProgressCallback&, std::stop_token) override {
        loaded_ = true;
        ++*transcriptions_;
        return {.text = "hello from the stack", .words = {}, .language = language,
                .engine = SpeechEnginePreference::whisper, .engineVariant = "scripted"};
    }
    STTResult transcribePreview(std::span<const float>, const std::optional<std::string>&, std::stop_token) override {
        throw STTError::transcriptionFailed("no preview");
    }
    void unload() override { loaded_ = false; }

private:
    std::shared_ptr<std::atomic<int>> transcriptions_;
    std::atomic<bool> loaded_{false};
};

class AppStackTests : public ::testing::Test {
protected:
    AppStack::Options options() {
        auto family = SpeechEngineFamily{.engine = SpeechEnginePreference::whisper,
                                         .makeRecognizer = [count = transcriptions_](const SpeechRecognizerContext&) {
                                             return std::make_shared<StackScriptedRecognizer>(count);
                                         }};
        return {.databasePath = state_.root() / "tolvane.db",
                .engines = std::make_shared<const SpeechEngineRegistry>(
                    SpeechEngineRegistry::standard()->adding(std::move(family))),
                .physicalMemoryBytes = [] { return std::uint64_t(64) << 30; },
                .onServiceBuilt = [this](std::string_view service) { told_.emplace_back(service); }};
    }

    tolvane::testing::TempState state_;
    std::shared_ptr<std::atomic<int>> transcriptions_ = std::make_shared<std::atomic<int>>(0);
    std::vector<std::string> told_;
};

TEST_F(AppStackTests, ReadingTheLibraryBuildsTheDatabaseAndNoSpeechStack) {
    AppStack app(options());
    EXPECT_TRUE(app.builtServices().empty());
    EXPECT_FALSE(fs::exists(state_.root() / "tolvane.db"));

    const auto dictations = app.dictationRepository();
    EXPECT_EQ(app.dictationRepository(), dictations);  // built once
    EXPECT_EQ(dictations->fetchAll(std::nullopt).size(), 0U);
    const auto library = app.transcriptionLibrary();
    EXPECT_EQ(library->count(), 0);
    EXPECT_TRUE(fs::exists(state_.root() / "tolvane.db"));
    EXPECT_TRUE(fs::is_directory(AppPaths::dictationsDir()));

    // Choosing an engine reads the preferences and builds nothing.
    const SpeechEngineChoice engine = app.chooseSpeechEngine({});
    EXPECT_EQ(engine.selection, SpeechEngineSelection());
    const std::vector<std::string> expected{"database", "dictationRepository", "transcriptionLibrary"};
    EXPECT_EQ(app.builtServices(), expected);
    EXPECT_EQ(told_, expected);
}

TEST_F(AppStackTests, ATranscriptionRunBuildsTheSpeechStackOnTheChosenEngine) {
    const fs::path wav = state_.root() / "talk.wav";
    tolvane::testing::writeWav(wav, std::vector<float>(16000, 0.1f), 16000);
    AppStack app(options());
    const SpeechEngineChoice engine = app.chooseSpeechEngine({.engine = SpeechEnginePreference::whisper});
    EXPECT_EQ(engine.selection.engine, SpeechEnginePreference::whisper);
    EXPECT_EQ(engine.modelFolderToDownload, std::nullopt);

    Transcription done;
    {
        const auto run = app.transcriptionRun({.engine = engine, .speakerDetection = false});
        EXPECT_EQ(run->modelFolderToDownload(), std::nullopt);
        EXPECT_FALSE(run->speechModelsCached());
        done = run->service().transcribe(wav, TelemetryTranscriptionSource::file, {}, {});
    }
    EXPECT_EQ(transcriptions_->load(), 1);
    EXPECT_EQ(done.rawTranscript, "hello from the stack");
    EXPECT_EQ(app.transcriptionRepository()->count(), 1);
    EXPECT_EQ(app.builtServices(),
              (std::vector<std::string>{"database", "transcriptionRepository", "segmentRepository",
                                        "customWordRepository", "textSnippetRepository", "speechClient",
                                        "transcriptionService"}));
}

TEST_F(AppStackTests, AParakeetRunWhoseModelsAreMissingSaysWhereTheyGo) {
    AppStack app(options());
    const SpeechEngineChoice engine = app.chooseSpeechEngine({.parakeetModelVariant = ParakeetModelVariant::v2});
    EXPECT_EQ(engine.parakeetModelVariant, ParakeetModelVariant::v2);
    const auto folder = SpeechEngineRegistry::standard()
                            ->family(SpeechEnginePreference::parakeet)
                            ->modelFolderOf(SpeechEngineVariantKey::parakeet(ParakeetModelVariant::v2));
    ASSERT_TRUE(folder);
    EXPECT_EQ(engine.modelFolderToDownload, folder);
    const auto run = app.transcriptionRun({.engine = engine, .speakerDetection = false});
    EXPECT_EQ(run->modelFolderToDownload(), folder);
    EXPECT_FALSE(run->speechModelsCached());
}

}  // namespace
}  // namespace tolvane
