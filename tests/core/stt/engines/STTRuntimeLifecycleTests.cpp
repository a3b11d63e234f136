// The runtime's model housekeeping and its improvement step: warm-up and
// readiness, engine and variant switching, model downloads, deletes and
// cache clearing, and custom-vocabulary boosting with a fake rescorer. The
// Parakeet paths run on generated frame-coded models; other engines are fakes.

#include <gtest/gtest.h>

#include "base/BackgroundTasks.hpp"
#include "base/Task.hpp"
#include "core/capture/AudioCaptureDiagnostics.hpp"
#include "core/stt/engines/STTRuntime.hpp"
#include "core/foundation/AppPaths.hpp"
#include "core/telemetry/Telemetry.hpp"
#include "tests/core/stt/engines/STTRuntimeTestAccess.hpp"

#include "platform/fs/FileSystem.hpp"
#include "platform/log/LogSinks.hpp"
#include "speech/hub/ModelHub.hpp"
#include "tests/support/CapturingTelemetry.hpp"
#include "tests/support/Latch.hpp"
#include "tests/support/TempState.hpp"
#include "tests/support/WaitUntil.hpp"
#include "tests/support/WavWriter.hpp"
#include "tools/parakeet_test_models/ParakeetTestModels.hpp"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <mutex>
#include <sstream>

namespace tolvane {

void PrintTo(const STTWarmUpState& state, std::ostream* out) {
    if (const auto* working = std::get_if<STTWarmUpState::Working>(&state.value)) {
        *out << "working(" << working->message << ", " << working->progress.value_or(-1) << ")";
    } else if (const auto* failed = std::get_if<STTWarmUpState::Failed>(&state.value)) {
        *out << "failed(" << failed->message << ")";
    } else {
        *out << (std::holds_alternative<STTWarmUpState::Idle>(state.value) ? "idle" : "ready");
    }
}

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using sonarith::AsrModelVersion;
using sonarith::DownloadPhase;
using sonarith::testmodels::FrameCodedSpeech;
using tolvane::testing::Latch;
using tolvane::testing::waitUntil;
using Access = STTRuntimeTestAccess;
using ModelOperation = TelemetryEventSpec::ModelOperation;

using testing::CapturingTelemetry;

STTResult resultOf(SpeechEnginePreference engine) {
    return {.text = "fake", .words = {}, .language = std::nullopt, .engine = engine, .engineVariant = {}};
}

class FakeEnglish final : public NemotronEnglishEngine {
public:
    std::shared_ptr<Latch> prepareLatch;
    std::shared_ptr<Latch> transcribeLatch;
    // Reported after the latch has opened.
    std::string lateText;
    std::atomic<bool> loaded{false};
    std::atomic<int> unloads{0};

    bool isReady() override { return loaded; }
    void beginLiveDictation(const std::optional<std::string>&, const STTPartialCallback&, std::stop_token) override {}
    void processLiveDictationSamples(std::span<const float>, std::stop_token) override {}
    STTResult finishLiveDictation(std::stop_token) override { return resultOf(SpeechEnginePreference::nemotron); }
    void cancelLiveDictation() override {}
    void prepare(const STTStatusCallback& onProgress, std::stop_token) override {
        if (prepareLatch) prepareLatch->pass();
        if (onProgress && !lateText.empty()) onProgress(lateText);
        loaded = true;
    }
    STTResult transcribe(const std::filesystem::path&, STTJobKind, const STTProgressCallback&,
                         std::stop_token) override {
        if (transcribeLatch) transcribeLatch->pass();
        return resultOf(SpeechEnginePreference::nemotron);
    }
    void unload() override {
        loaded = false;
        ++unloads;
    }
};

class FakeWhisper final : public WhisperEngine {
public:
    std::atomic<bool> loaded{false};
    std::atomic<int> unloads{0};
    void prepare(const STTStatusCallback&, std::stop_token) override { loaded = true; }
    STTResult transcribe(const std::filesystem::path&, const std::optional<std::string>&, const STTProgressCallback&,
                         std::stop_token) override {
        return resultOf(SpeechEnginePreference::whisper);
    }
    STTResult transcribe(std::span<const float>, const std::optional<std::string>&, const STTProgressCallback&,
                         std::stop_token) override {
        return resultOf(SpeechEnginePreference::whisper);
    }
    void unload() override {
        loaded = false;
        ++unloads;
    }
    bool isLoaded() override { return loaded; }
};

class FakeCohere final : public CohereTranscribeEngine {
public:
    std::atomic<int> failuresLeft{0};
    std::atomic<bool> loaded{false};
    void prepare(const STTStatusCallback&, std::stop_token) override {
        if (failuresLeft.fetch_sub(1) > 0) throw STTError::engineStartFailed("cohere broke");
        loaded = true;
    }
    STTResult transcribe(const std::filesystem::path&, STTJobKind, const std::optional<std::string>&,
                         const STTProgressCallback&, std::stop_token) override {
        return resultOf(SpeechEnginePreference::cohere);
    }
    void unload() override { loaded = false; }
    bool isLoaded() override { return loaded; }
};

class FakeFactory final : public SpeechEngineFactory {
public:
    std::shared_ptr<FakeEnglish> english = std::make_shared<FakeEnglish>();
    std::shared_ptr<FakeWhisper> whisper = std::make_shared<FakeWhisper>();
    std::shared_ptr<FakeCohere> cohere = std::make_shared<FakeCohere>();

    std::shared_ptr<NemotronEnglishEngine> makeNemotronEnglishEngine(const std::shared_ptr<ANEInferenceGate>&) override {
        return english;
    }
    std::shared_ptr<WhisperEngine> makeWhisperEngine(const std::string&, const std::optional<std::string>&,
                                                     const std::optional<std::filesystem::path>&,
                                                     const platform::PreferencesDomain&) override {
        return whisper;
    }
    std::shared_ptr<CohereTranscribeEngine> makeCohereTranscribeEngine(CohereTranscribeEngine::ComputePolicy,
                                                                       const std::string&) override {
        return cohere;
    }
};

class FakeProvider final : public CustomVocabularyBoostingTermProviding {
public:
    CustomVocabularyBoostingVocabulary vocabulary{{"Tolvane"}, "00000000000000aa"};
    std::atomic<int> asks{0};
    CustomVocabularyBoostingVocabulary currentVocabulary() override {
        ++asks;
        return vocabulary;
    }
};

// Prepares on request; rescoring replaces `from` by `to`, or throws `failure`.
class FakeRescorer final : public CustomVocabularyRescoring {
public:
    std::string from = "works";
    std::string to = "walks";
    std::exception_ptr failure;
    std::atomic<bool> prepared{false};
    std::atomic<int> prepares{0};
    std::atomic<int> rescores{0};

    bool isPrepared(const CustomVocabularyBoostingVocabulary&) override { return prepared; }
    void prepare(const CustomVocabularyBoostingVocabulary&) override {
        ++prepares;
        prepared = true;
    }
    CustomVocabularyRescoringResult rescore(const CustomVocabularyRescoringRequest& request) override {
        ++rescores;
        if (failure) std::rethrow_exception(failure);
        std::string text = request.transcript;
        if (const auto at = text.find(from); at != std::string::npos) text.replace(at, from.size(), to);
        return {.text = text, .detectedTerms = {to}, .appliedTerms = {to}, .replacementCount = 1};
    }
};

// "hello works": two words of 0.5 s each.
sonarith::ASRResult recognised() {
    sonarith::ASRResult result;
    result.text = "hello works";
    result.tokenTimings = std::vector<sonarith::TokenTiming>{{"\u2581hello", 5, 0.0, 0.5, 0.9f},
                                                             {"\u2581works", 6, 0.5, 1.0, 0.8f}};
    return result;
}

SpeechEngineSelection selection(SpeechEnginePreference engine) {
    SpeechEngineSelection value;
    value.engine = engine;
    return value;
}

// Every state an observer has been sent, once it is removed.
std::vector<STTWarmUpState> statesSeen(STTRuntime& runtime, STTWarmUpObservation& observation) {
    runtime.removeWarmUpObserver(observation.id);
    std::vector<STTWarmUpState> states;
    while (auto state = observation.stream.next()) states.push_back(*state);
    return states;
}

bool contains(const std::vector<std::string>& lines, std::string_view prefix) {
    return std::ranges::any_of(lines, [&](const std::string& line) { return line.starts_with(prefix); });
}

class STTRuntimeLifecycleTests : public ::testing::Test {
protected:
    void SetUp() override {
        Telemetry::configure(telemetry_);
        sonarith::ModelHub::setOfflineMode(true);
        sonarith::testmodels::writeParakeetModelSet(ParakeetEngineFamily::modelDirectory(AsrModelVersion::v3),
                                                    {.version = AsrModelVersion::v3});
        state_.setEnv(std::string(AudioCaptureDiagnostics::logPathVariable), diagnosticsLog().string());
    }
    void TearDown() override {
        EXPECT_TRUE(BackgroundTasks::shared().drain(10s));
        sonarith::ModelHub::setOfflineMode(false);
        Telemetry::configure(nullptr);
    }

    platform::PreferencesDomain defaults() const {
        return platform::PreferencesDomain("com.tolvane.Tolvane", state_.root() / "preferences");
    }

    std::shared_ptr<STTRuntime> makeRuntime(STTRuntime::Configuration configuration = {}) {
        configuration.defaults = defaults();
        if (!configuration.engineFactory) configuration.engineFactory = factory_;
        configuration.physicalMemoryBytes = [] { return std::uint64_t(64) << 30; };
        return STTRuntime::make(std::move(configuration));
    }

    // Loads the generated models after one download report of 3 of 7 files.
    ParakeetTDTRecognizer::ModelLoader reportingLoader(std::shared_ptr<Latch> latch = nullptr) {
        return [this, latch](AsrModelVersion version, const sonarith::DownloadProgressHandler& progress,
                             std::stop_token) {
            ++loads_;
            if (latch) latch->pass();
            if (progress) progress({0.427, DownloadPhase::downloading(3, 7)});
            return sonarith::AsrModels::loadLocal(ParakeetEngineFamily::modelDirectory(version), {.version = version});
        };
    }

    [[nodiscard]] std::filesystem::path diagnosticsLog() const { return state_.root() / "audio-diagnostics.log"; }

    // The messages of the audio capture diagnostics log, without the time
    // before them and the process fields after them.
    std::vector<std::string> diagnostics() const {
        AudioCaptureDiagnostics::waitForPendingAppends();
        std::vector<std::string> messages;
        if (!std::filesystem::exists(diagnosticsLog())) return messages;
        std::istringstream text(platform::readFile(diagnosticsLog()));
        for (std::string line; std::getline(text, line);) {
            const auto start = line.find(' ') + 1;
            messages.push_back(line.substr(start, line.find(" process_id=") - start));
        }
        return messages;
    }

    tolvane::testing::TempState state_;
    std::shared_ptr<FakeFactory> factory_ = std::make_shared<FakeFactory>();
    std::shared_ptr<CapturingTelemetry> telemetry_ = std::make_shared<CapturingTelemetry>();
    std::atomic<int> loads_{0};
};

// Collects progress texts from any thread.
class Texts {
public:
    STTStatusCallback callback() {
        return [this](const std::string& text) {
            std::lock_guard lock(mutex_);
            texts_.push_back(text);
        };
    }
    std::vector<std::string> all() const {
        std::lock_guard lock(mutex_);
        return texts_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> texts_;
};

// ---------------------------------------------------------------- warm-up

TEST_F(STTRuntimeLifecycleTests, WarmUpLoadsParakeetWithTextsAndOneEventOfEachKind) {
    auto runtime = makeRuntime({.engines = parakeetEngines({.modelLoader = reportingLoader()})});
    EXPECT_FALSE(runtime->isReady());
    Texts texts;
    runtime->warmUp(texts.callback(), {});
    EXPECT_EQ(texts.all(), (std::vector<std::string>{"Loading model into memory...",
                                                      "Downloading speech model... 42% (3/7)", "Ready"}));
    EXPECT_TRUE(runtime->isReady());
    // A foreground warm-up leaves the background state alone.
    EXPECT_EQ(runtime->backgroundWarmUpState(), STTWarmUpState::idle());

    const auto loaded = telemetry_->events<TelemetryEventSpec::ModelLoaded>();
    ASSERT_EQ(loaded.size(), 1U);
    EXPECT_EQ(loaded[0].modelKind, TelemetryModelKind::parakeetSTT);
    EXPECT_EQ(loaded[0].speechEngine, SpeechEnginePreference::parakeet);
    const auto operations = telemetry_->events<ModelOperation>();
    ASSERT_EQ(operations.size(), 1U);
    EXPECT_EQ(operations[0].action, TelemetryModelOperationAction::warmUp);
    EXPECT_EQ(operations[0].outcome, ObservabilityOutcome::success);
    EXPECT_EQ(operations[0].stage, TelemetryModelOperationStage::warmUp);
    EXPECT_EQ(operations[0].engineVariant, loaded[0].engineVariant);
    EXPECT_EQ(operations[0].errorType, std::nullopt);

    // Whisper is created on its warm-up and then reads ready.
    Texts whisper;
    EXPECT_FALSE(runtime->isReady(selection(SpeechEnginePreference::whisper)));
    runtime->warmUp(selection(SpeechEnginePreference::whisper), whisper.callback(), {});
    EXPECT_EQ(whisper.all(), (std::vector<std::string>{"Loading Whisper into memory...", "Ready"}));
    EXPECT_TRUE(runtime->isReady(selection(SpeechEnginePreference::whisper)));
}

TEST_F(STTRuntimeLifecycleTests, OneBackgroundWarmUpPublishesItsProgressAndEndsReady) {
    auto latch = std::make_shared<Latch>();
    auto runtime = makeRuntime({.engines = parakeetEngines({.modelLoader = reportingLoader(latch)})});
    auto observation = runtime->observeWarmUpProgress();
    runtime->backgroundWarmUp();
    ASSERT_TRUE(latch->waitForArrivals(1));
    runtime->backgroundWarmUp();  // one at a time: nothing starts
    latch->open();
    ASSERT_TRUE(waitUntil([&] { return runtime->backgroundWarmUpState() == STTWarmUpState::ready(); }));
    ASSERT_TRUE(BackgroundTasks::shared().drain(10s));
    runtime->backgroundWarmUp();  // ready: nothing starts
    ASSERT_TRUE(BackgroundTasks::shared().drain(10s));
    EXPECT_EQ(loads_.load(), 1);

    const auto states = statesSeen(*runtime, observation);
    ASSERT_EQ(states.size(), 5U);
    EXPECT_EQ(states[0], STTWarmUpState::idle());
    EXPECT_EQ(states[1], STTWarmUpState::working("Checking setup requirements..."));
    EXPECT_EQ(states[2], STTWarmUpState::working("Speech model: Loading model into memory..."));
    const auto& download = std::get<STTWarmUpState::Working>(states[3].value);
    EXPECT_EQ(download.message, "Speech model: Downloading speech model... 42% (3/7)");
    ASSERT_TRUE(download.progress);
    EXPECT_DOUBLE_EQ(*download.progress, 0.42);
    EXPECT_EQ(states[4], STTWarmUpState::ready());
}

TEST_F(STTRuntimeLifecycleTests, ARetryAfterAFailureGoesBackToWorkingWithoutIdle) {
    factory_->cohere->failuresLeft = 1;
    auto runtime = makeRuntime({.speechEngine = SpeechEnginePreference::cohere});
    auto observation = runtime->observeWarmUpProgress();
    runtime->backgroundWarmUp();
    ASSERT_TRUE(waitUntil([&] {
        return std::holds_alternative<STTWarmUpState::Failed>(runtime->backgroundWarmUpState().value);
    }));
    ASSERT_TRUE(BackgroundTasks::shared().drain(10s));
    runtime->backgroundWarmUp();
    ASSERT_TRUE(waitUntil([&] { return runtime->backgroundWarmUpState() == STTWarmUpState::ready(); }));
    ASSERT_TRUE(BackgroundTasks::shared().drain(10s));

    const auto checking = STTWarmUpState::working("Checking setup requirements...");
    const auto loading = STTWarmUpState::working("Speech model: Loading model into memory...");
    EXPECT_EQ(statesSeen(*runtime, observation),
              (std::vector<STTWarmUpState>{STTWarmUpState::idle(), checking, loading,
                                           STTWarmUpState::failed("Failed to start speech engine: cohere broke"),
                                           checking, loading, STTWarmUpState::ready()}));
    const auto operations = telemetry_->events<ModelOperation>();
    ASSERT_EQ(operations.size(), 2U);
    EXPECT_EQ(operations[0].outcome, ObservabilityOutcome::failure);
    EXPECT_TRUE(operations[0].errorType && !operations[0].errorType->empty());
    EXPECT_EQ(operations[1].outcome, ObservabilityOutcome::success);
}

TEST_F(STTRuntimeLifecycleTests, AnEngineSwitchDuringABackgroundWarmUpSetsIdleAndDropsItsLateWork) {
    auto latch = std::make_shared<Latch>();
    factory_->english->prepareLatch = latch;
    factory_->english->lateText = "Late text";
    auto runtime = makeRuntime(
        {.speechEngine = SpeechEnginePreference::nemotron, .nemotronModelVariant = NemotronModelVariant::english1120});
    auto observation = runtime->observeWarmUpProgress();
    runtime->backgroundWarmUp();
    ASSERT_TRUE(latch->waitForArrivals(1));

    runtime->setSpeechEngine(SpeechEnginePreference::cohere, {});
    EXPECT_EQ(runtime->backgroundWarmUpState(), STTWarmUpState::idle());
    latch->open();
    ASSERT_TRUE(BackgroundTasks::shared().drain(10s));
    EXPECT_EQ(runtime->backgroundWarmUpState(), STTWarmUpState::idle());
    EXPECT_EQ(statesSeen(*runtime, observation),
              (std::vector<STTWarmUpState>{STTWarmUpState::idle(),
                                           STTWarmUpState::working("Checking setup requirements..."),
                                           STTWarmUpState::working("Speech model: Loading model into memory..."),
                                           STTWarmUpState::idle()}));
    EXPECT_EQ(runtime->speechEngine(), SpeechEnginePreference::cohere);
    EXPECT_TRUE(runtime->isReady());
}

// ---------------------------------------------------------------- switching

TEST_F(STTRuntimeLifecycleTests, SwitchingFromWhisperToParakeetPreparesReleasesAndLogs) {
    auto runtime = makeRuntime({.speechEngine = SpeechEnginePreference::whisper});
    runtime->warmUp(STTStatusCallback{}, {});
    ASSERT_TRUE(factory_->whisper->loaded);
    platform::ScopedLogCapture log;
    Texts texts;
    runtime->setSpeechEngine(SpeechEnginePreference::parakeet, texts.callback(), {});
    EXPECT_EQ(texts.all(), (std::vector<std::string>{"Loading Parakeet with Core ML...", "Releasing Whisper model...",
                                                      "Parakeet is ready"}));
    EXPECT_EQ(factory_->whisper->unloads.load(), 1);
    EXPECT_TRUE(runtime->isReady());
    EXPECT_EQ(defaults().stringValue(SpeechEnginePreferences::defaultsKey), "parakeet");
    EXPECT_TRUE(contains(log.messages(), "speech_engine_switch_start from=whisper to=parakeet variant="));
    EXPECT_TRUE(contains(log.messages(), "speech_engine_switch_complete from=whisper to=parakeet duration_s="));
    const auto lines = diagnostics();
    ASSERT_EQ(lines.size(), 2U);
    EXPECT_TRUE(lines[0].starts_with("speech_engine_switch_start from=whisper to=parakeet variant="));
    EXPECT_TRUE(lines[1].starts_with("speech_engine_switch_complete from=whisper to=parakeet duration_s="));

    // The configured engine again: only the preference is written.
    defaults().set(SpeechEnginePreferences::defaultsKey, "whisper");
    log.clear();
    runtime->setSpeechEngine(SpeechEnginePreference::parakeet, texts.callback(), {});
    EXPECT_EQ(defaults().stringValue(SpeechEnginePreferences::defaultsKey), "parakeet");
    EXPECT_TRUE(log.messages().empty());
}

TEST_F(STTRuntimeLifecycleTests, ABusyRuntimeRefusesAndAFailedPreparationKeepsTheOldEngine) {
    auto runtime = makeRuntime(
        {.speechEngine = SpeechEnginePreference::nemotron, .nemotronModelVariant = NemotronModelVariant::english1120});
    auto latch = std::make_shared<Latch>();
    factory_->english->transcribeLatch = latch;
    Task<STTResult> job([&] {
        return runtime->transcribe("a.wav", STTJobKind::fileTranscription, selection(SpeechEnginePreference::nemotron),
                                   {}, {});
    });
    ASSERT_TRUE(latch->waitForArrivals(1));
    {
        platform::ScopedLogCapture log;
        Texts texts;
        try {
            runtime->setSpeechEngine(SpeechEnginePreference::cohere, texts.callback(), {});
            ADD_FAILURE() << "switched";
        } catch (const STTError& error) {
            EXPECT_EQ(error.kind(), STTError::Kind::engineBusy);
        }
        EXPECT_TRUE(texts.all().empty());
        EXPECT_TRUE(log.messages().empty());
        EXPECT_TRUE(diagnostics().empty());
    }
    latch->open();
    (void)job.wait();

    factory_->cohere->failuresLeft = 1;
    platform::ScopedLogCapture log;
    EXPECT_THROW(runtime->setSpeechEngine(SpeechEnginePreference::cohere, {}), STTError);
    EXPECT_EQ(runtime->speechEngine(), SpeechEnginePreference::nemotron);
    EXPECT_EQ(defaults().stringValue(SpeechEnginePreferences::defaultsKey), std::nullopt);
    EXPECT_EQ(factory_->english->unloads.load(), 0);
    EXPECT_TRUE(contains(log.messages(), "speech_engine_switch_failed from=nemotron to=cohere duration_s="));
    const auto lines = diagnostics();
    ASSERT_EQ(lines.size(), 2U);
    EXPECT_TRUE(lines[1].starts_with("speech_engine_switch_failed from=nemotron to=cohere duration_s="));
    EXPECT_NE(lines[1].find(" error_type=STTError"), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find(" bridged_error_code="), std::string::npos) << lines[1];
}

TEST_F(STTRuntimeLifecycleTests, AFailedParakeetVariantDownloadRestoresThePreviousVariant) {
    std::vector<AsrModelVersion> downloads;
    auto runtime = makeRuntime({.engines = parakeetEngines(
                                    {.modelDownloader = [&](AsrModelVersion version, const STTStatusCallback&,
                                                            std::stop_token) {
                                        downloads.push_back(version);
                                        throw std::runtime_error("no network");
                                    }})});
    runtime->warmUp(STTStatusCallback{}, {});
    platform::ScopedLogCapture log;
    Texts texts;
    EXPECT_THROW(runtime->setParakeetModelVariant(ParakeetModelVariant::v2, texts.callback(), {}), std::runtime_error);
    EXPECT_EQ(downloads, std::vector{AsrModelVersion::v2});
    EXPECT_EQ(texts.all(), std::vector<std::string>{"Preparing Parakeet TDT 0.6B v2..."});
    EXPECT_EQ(runtime->capabilities(SpeechEnginePreference::parakeet).key,
              SpeechEngineVariantKey::parakeet(ParakeetModelVariant::v3));
    EXPECT_TRUE(runtime->isReady());
    EXPECT_TRUE(contains(log.messages(), "parakeet_variant_switch_start to=v2 engine=parakeet"));
    EXPECT_TRUE(contains(log.messages(), "parakeet_variant_switch_failed to=v2 duration_s="));

    // Neither loaded nor configured: the variant is taken, nothing downloaded.
    auto whisper = makeRuntime({.speechEngine = SpeechEnginePreference::whisper});
    log.clear();
    whisper->setParakeetModelVariant(ParakeetModelVariant::v2, {}, {});
    EXPECT_EQ(downloads.size(), 1U);
    EXPECT_EQ(whisper->capabilities(SpeechEnginePreference::parakeet).key,
              SpeechEngineVariantKey::parakeet(ParakeetModelVariant::v2));
    EXPECT_TRUE(contains(log.messages(), "parakeet_variant_switch_deferred to=v2 reason=engine_inactive"));
}

// ---------------------------------------------------------------- model files

TEST_F(STTRuntimeLifecycleTests, DeletesReportOneEventAndAnswerWhetherFilesWent) {
    EXPECT_FALSE(ParakeetEngineFamily::deleteModel(AsrModelVersion::v2));
    EXPECT_TRUE(ParakeetEngineFamily::deleteModel(AsrModelVersion::v3));
    EXPECT_FALSE(fs::exists(ParakeetEngineFamily::modelDirectory(AsrModelVersion::v3)));
    const auto operations = telemetry_->events<ModelOperation>();
    ASSERT_EQ(operations.size(), 2U);
    EXPECT_EQ(operations[0].action, TelemetryModelOperationAction::deleteModel);
    EXPECT_EQ(operations[0].outcome, ObservabilityOutcome::failure);
    EXPECT_EQ(operations[0].stage, TelemetryModelOperationStage::delete_);
    EXPECT_EQ(operations[0].modelKind, TelemetryModelKind::parakeetSTT);
    EXPECT_EQ(operations[0].engineVariant, "v2");
    EXPECT_EQ(operations[1].outcome, ObservabilityOutcome::success);
    EXPECT_EQ(operations[1].engineVariant, "v3");

    // Without the engine in this build nothing is removed, and that is reported.
    telemetry_->clear();
    EXPECT_FALSE(STTRuntime::deleteNemotronModel(NemotronModelVariant::english1120, std::nullopt, *factory_));
    const auto nemotron = telemetry_->events<ModelOperation>();
    ASSERT_EQ(nemotron.size(), 1U);
    EXPECT_EQ(nemotron[0].engineVariant, "english-1120ms");
}

TEST_F(STTRuntimeLifecycleTests, ClearingTheCacheRemovesOnlyTheStateFoldersModels) {
    const fs::path models = AppPaths::sonarithModelsDirURL();
    ASSERT_EQ(models, state_.stateDir() / "Sonarith" / "Models");
    // The package's default caches, outside the state folder.
    const fs::path userModels = state_.root() / "data" / "Sonarith" / "Models" / "keep.bin";
    const fs::path homeCache = state_.home() / ".cache" / "sonarith" / "keep.bin";
    const fs::path sibling = state_.stateDir() / "keep.txt";
    for (const auto& file : {userModels, homeCache, sibling}) {
        fs::create_directories(file.parent_path());
        std::ofstream(file) << "x";
    }
    auto runtime = makeRuntime({.speechEngine = SpeechEnginePreference::cohere});
    runtime->warmUp(STTStatusCallback{}, {});
    runtime->clearModelCache();
    EXPECT_FALSE(fs::exists(models));
    EXPECT_TRUE(fs::exists(userModels));
    EXPECT_TRUE(fs::exists(homeCache));
    EXPECT_TRUE(fs::exists(sibling));
    EXPECT_FALSE(runtime->isReady());
    EXPECT_EQ(runtime->backgroundWarmUpState(), STTWarmUpState::idle());

    // Nothing downloaded: it completes and reports one success.
    telemetry_->clear();
    runtime->clearModelCache();
    const auto operations = telemetry_->events<ModelOperation>();
    ASSERT_EQ(operations.size(), 1U);
    EXPECT_EQ(operations[0].action, TelemetryModelOperationAction::clearCache);
    EXPECT_EQ(operations[0].outcome, ObservabilityOutcome::success);
    EXPECT_EQ(operations[0].stage, TelemetryModelOperationStage::clearCache);
    EXPECT_EQ(operations[0].modelKind, TelemetryModelKind::localSpeechStack);
    EXPECT_EQ(operations[0].speechEngine, SpeechEnginePreference::cohere);

    // A linked "Sonarith" folder is not followed.
    const fs::path elsewhere = state_.root() / "elsewhere";
    fs::create_directories(elsewhere / "Models");
    std::ofstream(elsewhere / "Models" / "keep.bin") << "x";
    fs::remove_all(state_.stateDir() / "Sonarith");
    fs::create_directory_symlink(elsewhere, state_.stateDir() / "Sonarith");
    runtime->clearModelCache();
    EXPECT_TRUE(fs::exists(elsewhere / "Models" / "keep.bin"));
}

TEST_F(STTRuntimeLifecycleTests, NemotronDownloadsReportStartAndOutcome) {
    const STTRuntime::NemotronModelDownload download{.modelVariant = NemotronModelVariant::multilingual1120,
                                                     .language = "fr"};
    std::optional<std::string> askedLanguage;
    STTRuntime::downloadNemotronModel(
        download,
        [&](NemotronModelVariant, const std::optional<std::string>& language, const STTStatusCallback&,
            std::stop_token) { askedLanguage = language; },
        {});
    EXPECT_EQ(askedLanguage, "fr");
    EXPECT_EQ(telemetry_->events<TelemetryEventSpec::ModelDownloadStarted>().size(), 1U);
    EXPECT_EQ(telemetry_->events<TelemetryEventSpec::ModelDownloadCompleted>().size(), 1U);
    ASSERT_EQ(telemetry_->events<ModelOperation>().size(), 1U);
    EXPECT_EQ(telemetry_->events<ModelOperation>()[0].outcome, ObservabilityOutcome::success);

    // Cancelled by the caller: only the cancelled operation event follows the start.
    telemetry_->clear();
    std::stop_source stop;
    stop.request_stop();
    const auto waitForStop = [](NemotronModelVariant, const std::optional<std::string>&, const STTStatusCallback&,
                                std::stop_token token) {
        if (token.stop_requested()) throw CancellationError();
    };
    EXPECT_THROW(STTRuntime::downloadNemotronModel(download, waitForStop, stop.get_token()), CancellationError);
    EXPECT_EQ(telemetry_->events<TelemetryEventSpec::ModelDownloadFailed>().size(), 0U);
    auto operations = telemetry_->events<ModelOperation>();
    ASSERT_EQ(operations.size(), 1U);
    EXPECT_EQ(operations[0].action, TelemetryModelOperationAction::download);
    EXPECT_EQ(operations[0].outcome, ObservabilityOutcome::cancelled);
    EXPECT_EQ(operations[0].errorType, "CancellationError");
    EXPECT_EQ(operations[0].engineVariant, "multilingual-1120ms");

    // A failure is reported and rethrown; without telemetry nothing is sent.
    telemetry_->clear();
    const auto failing = [](NemotronModelVariant, const std::optional<std::string>&, const STTStatusCallback&,
                            std::stop_token) { throw STTError(STTError::Kind::modelDownloadFailed); };
    EXPECT_THROW(STTRuntime::downloadNemotronModel(download, failing, {}), STTError);
    EXPECT_EQ(telemetry_->events<TelemetryEventSpec::ModelDownloadFailed>().size(), 1U);
    ASSERT_EQ(telemetry_->events<ModelOperation>().size(), 1U);
    EXPECT_EQ(telemetry_->events<ModelOperation>()[0].outcome, ObservabilityOutcome::failure);
    telemetry_->clear();
    auto quiet = download;
    quiet.emitTelemetry = false;
    EXPECT_THROW(STTRuntime::downloadNemotronModel(quiet, failing, {}), STTError);
    EXPECT_EQ(telemetry_->count(), 0U);
}

// ---------------------------------------------------------------- custom-vocabulary boosting

class STTRuntimeBoostingTests : public STTRuntimeLifecycleTests {
protected:
    std::shared_ptr<STTRuntime> makeBoostingRuntime(std::function<bool()> enabled = [] { return true; },
                                                    ParakeetModelVariant variant = ParakeetModelVariant::v3) {
        return makeRuntime({.parakeetModelVariant = variant,
                            .customVocabularyProvider = provider_,
                            .customVocabularyRescorer = rescorer_,
                            .customVocabularyRecognitionBoostingEnabled = std::move(enabled)});
    }

    std::shared_ptr<FakeProvider> provider_ = std::make_shared<FakeProvider>();
    std::shared_ptr<FakeRescorer> rescorer_ = std::make_shared<FakeRescorer>();
};

TEST_F(STTRuntimeBoostingTests, BoostingAppliesOnlyWhenSwitchedOnWithTermsAndASupportingBuild) {
    int loads = 0;
    const auto loader = [&] {
        ++loads;
        return std::vector<float>(16000, 0.1f);
    };
    rescorer_->prepared = true;
    const auto inline_ = CustomVocabularyBoostingPreparationMode::inline_;

    auto off = makeBoostingRuntime([] { return false; });
    EXPECT_EQ(Access::boost(*off, recognised(), inline_, loader), recognised());
    EXPECT_EQ(provider_->asks.load(), 0);

    auto vimbrel = makeBoostingRuntime([] { return true; }, ParakeetModelVariant::vimbrel);
    EXPECT_EQ(Access::boost(*vimbrel, recognised(), inline_, loader), recognised());
    EXPECT_EQ(provider_->asks.load(), 0);

    auto runtime = makeBoostingRuntime();
    provider_->vocabulary = CustomVocabularyBoostingVocabulary::empty();
    EXPECT_EQ(Access::boost(*runtime, recognised(), inline_, loader), recognised());
    EXPECT_EQ(loads, 0);  // no audio is read for an empty vocabulary
    EXPECT_EQ(rescorer_->rescores.load(), 0);

    provider_->vocabulary = {{"walks"}, "00000000000000bb"};
    const sonarith::ASRResult boosted = Access::boost(*runtime, recognised(), inline_, loader);
    EXPECT_EQ(loads, 1);
    EXPECT_EQ(boosted.text, "hello walks");
    EXPECT_EQ(boosted.ctcAppliedTerms, std::vector<std::string>{"walks"});
    // Equal word counts: each word keeps its recognised times.
    ASSERT_TRUE(boosted.tokenTimings);
    EXPECT_EQ((*boosted.tokenTimings)[1].token, "\u2581walks");
    EXPECT_EQ((*boosted.tokenTimings)[1].startTime, 0.5);
    EXPECT_EQ((*boosted.tokenTimings)[1].endTime, 1.0);
}

TEST_F(STTRuntimeBoostingTests, TheFirstDictationPreparesInTheBackgroundAndTheNextIsRescored) {
    auto runtime = makeBoostingRuntime();
    FrameCodedSpeech speech;
    speech.say(3, "it").say(8, "works");
    const fs::path path = state_.root() / "dictation.wav";
    tolvane::testing::writeWav(path, speech.render(48'000), 16000, 1, tolvane::testing::WavSampleFormat::float32);

    const STTResult first = runtime->transcribe(path.string(), STTJobKind::dictation, SpeechEngineSelection(), {}, {});
    EXPECT_EQ(first.text, "it works");
    EXPECT_EQ(rescorer_->rescores.load(), 0);
    ASSERT_TRUE(waitUntil([&] { return rescorer_->prepared.load(); }));
    ASSERT_TRUE(BackgroundTasks::shared().drain(10s));

    const STTResult second = runtime->transcribe(path.string(), STTJobKind::dictation, SpeechEngineSelection(), {}, {});
    EXPECT_EQ(second.text, "it walks");
    EXPECT_EQ(rescorer_->prepares.load(), 1);
    ASSERT_EQ(second.words.size(), first.words.size());
    // The untouched word keeps its time; the replaced one takes its predecessor's.
    EXPECT_EQ(second.words[0], first.words[0]);
    EXPECT_EQ(second.words[1].word, "walks");
    EXPECT_EQ(second.words[1].startMs, first.words[1].startMs);
    EXPECT_EQ(second.words[1].endMs, first.words[1].endMs);
}

TEST_F(STTRuntimeBoostingTests, FilesLongerThanThreeHundredSecondsAreNotBoosted) {
    auto runtime = makeBoostingRuntime();
    const auto boostFile = [&](int seconds) {
        const fs::path path = state_.root() / (std::to_string(seconds) + ".wav");
        tolvane::testing::writeWav(path, std::vector<float>(static_cast<std::size_t>(seconds) * 16000, 0.1f), 16000);
        return Access::boost(*runtime, recognised(), CustomVocabularyBoostingPreparationMode::inline_,
                             [&] { return ParakeetTDTRecognizer::customVocabularySidecarSamples(path, {}); });
    };
    platform::ScopedLogCapture log;
    EXPECT_EQ(boostFile(301), recognised());
    EXPECT_EQ(rescorer_->rescores.load(), 0);
    EXPECT_TRUE(log.messages().empty());
    EXPECT_EQ(boostFile(299).text, "hello walks");
    EXPECT_EQ(rescorer_->rescores.load(), 1);
}

TEST_F(STTRuntimeBoostingTests, ARescoringFailureIsLoggedReleasesThePermitAndKeepsTheResult) {
    auto gate = std::make_shared<ANEInferenceGate>(true);
    rescorer_->prepared = true;
    rescorer_->failure =
        std::make_exception_ptr(CustomVocabularyBoostingError(CustomVocabularyBoostingError::Kind::unpreparedVocabulary));
    platform::ScopedLogCapture log;
    const sonarith::ASRResult kept = applyCustomVocabularyBoosting(
        {.result = recognised(),
         .audioSamples = std::vector<float>(16000, 0.1f),
         .capabilities = {},
         .vocabulary = provider_->vocabulary,
         .rescorer = rescorer_,
         .inferenceGate = gate,
         .preparationMode = CustomVocabularyBoostingPreparationMode::background,
         .logger = platform::Logger("com.tolvane.core", "STTRuntime"),
         .backgroundPreparationTaskRegistered = {},
         .recognitionBoostingEnabled = true},
        {});
    EXPECT_EQ(kept, recognised());
    EXPECT_EQ(log.messages(),
              std::vector<std::string>{"custom_vocabulary_boost_failed error_type=CustomVocabularyBoostingError"});
    // The permit is free again.
    Task<void> next([&] { gate->withExclusiveAccess([] {}); });
    EXPECT_TRUE(next.wait_for(10s));
}

TEST_F(STTRuntimeBoostingTests, CancellingDuringRegistrationNeverStartsThePreparation) {
    std::stop_source stop;
    EXPECT_THROW((void)applyCustomVocabularyBoosting(
                     {.result = recognised(),
                      .audioSamples = std::vector<float>(16000, 0.1f),
                      .capabilities = {},
                      .vocabulary = provider_->vocabulary,
                      .rescorer = rescorer_,
                      .inferenceGate = std::make_shared<ANEInferenceGate>(false),
                      .preparationMode = CustomVocabularyBoostingPreparationMode::background,
                      .logger = std::nullopt,
                      .backgroundPreparationTaskRegistered = [&](std::stop_token) { stop.request_stop(); },
                      .recognitionBoostingEnabled = true},
                     stop.get_token()),
                 CancellationError);
    ASSERT_TRUE(BackgroundTasks::shared().drain(10s));
    EXPECT_EQ(rescorer_->prepares.load(), 0);
}

}  // namespace
}  // namespace tolvane
