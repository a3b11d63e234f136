// The runtime's routing, engine instances, previews, memory gate, languages,
// error mapping, live dictation and warm-up state, over fake engine adapters.

#include <gtest/gtest.h>

#include "base/BackgroundTasks.hpp"
#include "base/Task.hpp"
#include "core/stt/engines/STTRuntime.hpp"
#include "tests/core/stt/engines/STTRuntimeTestAccess.hpp"

#include "platform/log/LogSinks.hpp"
#include "platform/net/SystemError.hpp"
#include "speech/asr/AsrModelsError.hpp"
#include "speech/core/ASRError.hpp"
#include "tests/support/FailureText.hpp"
#include "tests/support/Latch.hpp"
#include "tests/support/TempState.hpp"

#include <atomic>

using tolvane::testing::failureOf;

namespace tolvane {


namespace {

using tolvane::testing::Latch;
using Access = STTRuntimeTestAccess;

STTResult resultOf(SpeechEnginePreference engine, std::string text) {
    return {.text = std::move(text), .words = {}, .language = std::nullopt, .engine = engine, .engineVariant = {}};
}

// The live-dictation side shared by the fake streaming engines.
class FakeLive {
public:
    bool ready = true;
    bool failFinish = false;
    std::vector<std::optional<std::string>> beginLanguages;
    int cancels = 0;

    bool liveReady() const { return ready; }
    void liveBegin(const std::optional<std::string>& language) { beginLanguages.push_back(language); }
    STTResult liveFinish(SpeechEnginePreference engine) {
        if (failFinish) throw STTError::transcriptionFailed("finish failed");
        return resultOf(engine, "live");
    }
};

class FakeNemotronEnglish final : public NemotronEnglishEngine, public FakeLive {
public:
    std::shared_ptr<Latch> transcribeLatch;
    bool isReady() override { return liveReady(); }
    void beginLiveDictation(const std::optional<std::string>& language, const STTPartialCallback&,
                            std::stop_token) override {
        liveBegin(language);
    }
    void processLiveDictationSamples(std::span<const float>, std::stop_token) override {}
    STTResult finishLiveDictation(std::stop_token) override { return liveFinish(SpeechEnginePreference::nemotron); }
    void cancelLiveDictation() override { ++cancels; }
    void prepare(const STTStatusCallback&, std::stop_token) override {}
    STTResult transcribe(const std::filesystem::path&, STTJobKind, const STTProgressCallback&,
                         std::stop_token) override {
        if (transcribeLatch) transcribeLatch->pass();
        return resultOf(SpeechEnginePreference::nemotron, "english");
    }
    void unload() override {}
};

class FakeNemotron final : public NemotronEngine, public FakeLive {
public:
    explicit FakeNemotron(std::optional<std::string> builtFor) : builtFor(std::move(builtFor)) {}
    std::optional<std::string> builtFor;
    std::vector<std::optional<std::string>> transcribeLanguages;
    int unloads = 0;
    bool isReady() override { return liveReady(); }
    void beginLiveDictation(const std::optional<std::string>& language, const STTPartialCallback&,
                            std::stop_token) override {
        liveBegin(language);
    }
    void processLiveDictationSamples(std::span<const float>, std::stop_token) override {}
    STTResult finishLiveDictation(std::stop_token) override { return liveFinish(SpeechEnginePreference::nemotron); }
    void cancelLiveDictation() override { ++cancels; }
    void prepare(const STTStatusCallback&, std::stop_token) override {}
    STTResult transcribe(const std::filesystem::path&, STTJobKind, const std::optional<std::string>& language,
                         const STTProgressCallback&, std::stop_token) override {
        transcribeLanguages.push_back(language);
        return resultOf(SpeechEnginePreference::nemotron, "multilingual");
    }
    void unload() override { ++unloads; }
};

class FakeUnified final : public ParakeetUnifiedEngine, public FakeLive {
public:
    bool isReady() override { return liveReady(); }
    void beginLiveDictation(const std::optional<std::string>& language, const STTPartialCallback&,
                            std::stop_token) override {
        liveBegin(language);
    }
    void processLiveDictationSamples(std::span<const float>, std::stop_token) override {}
    STTResult finishLiveDictation(std::stop_token) override { return liveFinish(SpeechEnginePreference::parakeet); }
    void cancelLiveDictation() override { ++cancels; }
    void prepare(const STTStatusCallback&, std::stop_token) override {}
    STTResult transcribe(const std::filesystem::path&, STTJobKind, const STTProgressCallback&,
                         std::stop_token) override {
        return resultOf(SpeechEnginePreference::parakeet, "unified");
    }
    void unload() override {}
};

class RuntimeFakeCohere final : public CohereTranscribeEngine {
public:
    void prepare(const STTStatusCallback&, std::stop_token) override {}
    STTResult transcribe(const std::filesystem::path&, STTJobKind, const std::optional<std::string>&,
                         const STTProgressCallback&, std::stop_token) override {
        return resultOf(SpeechEnginePreference::cohere, "cohere");
    }
    void unload() override {}
};

class RuntimeFakeFactory final : public SpeechEngineFactory {
public:
    std::shared_ptr<FakeUnified> unified = std::make_shared<FakeUnified>();
    std::shared_ptr<FakeNemotronEnglish> english = std::make_shared<FakeNemotronEnglish>();
    std::vector<std::shared_ptr<FakeNemotron>> nemotrons;
    std::vector<CohereTranscribeEngine::ComputePolicy> coherePolicies;

    std::shared_ptr<NemotronEngine> makeNemotronEngine(NemotronModelVariant,
                                                       const std::optional<std::string>& language) override {
        nemotrons.push_back(std::make_shared<FakeNemotron>(language));
        return nemotrons.back();
    }
    std::shared_ptr<NemotronEnglishEngine> makeNemotronEnglishEngine(const std::shared_ptr<ANEInferenceGate>&) override {
        return english;
    }
    std::shared_ptr<CohereTranscribeEngine> makeCohereTranscribeEngine(CohereTranscribeEngine::ComputePolicy policy,
                                                                       const std::string&) override {
        coherePolicies.push_back(policy);
        return std::make_shared<RuntimeFakeCohere>();
    }
};

constexpr std::uint64_t cohereMinimum = 17'179'869'184ULL;

class STTRuntimeTests : public ::testing::Test {
protected:
    platform::PreferencesDomain defaults() const {
        return platform::PreferencesDomain("com.tolvane.Tolvane", state_.root() / "preferences");
    }

    std::shared_ptr<STTRuntime> makeRuntime(STTRuntime::Configuration configuration = {}) {
        configuration.defaults = defaults();
        if (!configuration.engineFactory) configuration.engineFactory = factory_;
        // The Parakeet record's Unified build is the fake one.
        if (!configuration.engines) {
            configuration.engines = parakeetEngines({.makeUnifiedEngine = [factory = factory_] { return factory->unified; }});
        }
        if (!configuration.physicalMemoryBytes) configuration.physicalMemoryBytes = [this] { return memory_.load(); };
        return STTRuntime::make(std::move(configuration));
    }


    tolvane::testing::TempState state_;
    std::shared_ptr<RuntimeFakeFactory> factory_ = std::make_shared<RuntimeFakeFactory>();
    std::atomic<std::uint64_t> memory_{cohereMinimum};
};

SpeechEngineSelection runtimeSelection(SpeechEnginePreference engine, std::optional<std::string> language = std::nullopt) {
    SpeechEngineSelection value;
    value.engine = engine;
    value.language = std::move(language);
    return value;
}

// ---------------------------------------------------------------- routing and engines

TEST_F(STTRuntimeTests, EnginesThisBuildLacksFailWithTheirNames) {
    auto runtime = makeRuntime({.engineFactory = SpeechEngineFactory::unavailable(), .engines = SpeechEngineRegistry::standard()});
    EXPECT_EQ(failureOf([&] {
                  (void)runtime->transcribe("a.wav", STTJobKind::dictation,
                                            runtimeSelection(SpeechEnginePreference::nemotron), {}, {});
              }),
              "Failed to start speech engine: Nemotron 3.5 ASR Streaming 0.6B is not available in this build.");
    EXPECT_EQ(failureOf([&] {
                  (void)runtime->transcribe("a.wav", STTJobKind::dictation,
                                            runtimeSelection(SpeechEnginePreference::whisper), {}, {});
              }),
              "Failed to start speech engine: Whisper Large v3 Turbo is not available in this build.");
    for (const auto& [variant, text] : std::vector<std::pair<ParakeetModelVariant, std::string>>{
             {ParakeetModelVariant::unified, "Parakeet Unified 0.6B is not available in this build."},
             {ParakeetModelVariant::vimbrel, "Vimbrel is not available in this build."}}) {
        auto parakeet = makeRuntime({.parakeetModelVariant = variant,
                                     .engineFactory = SpeechEngineFactory::unavailable(),
                                     .engines = SpeechEngineRegistry::standard()});
        EXPECT_EQ(failureOf([&] {
                      (void)parakeet->transcribe("a.wav", STTJobKind::dictation, SpeechEngineSelection(), {}, {});
                  }),
                  "Failed to start speech engine: " + text);
        // A failure still ends the engine's count.
        EXPECT_TRUE(Access::activity(*parakeet).countByEngine.empty());
    }
    EXPECT_TRUE(Access::activity(*runtime).countByEngine.empty());
}

TEST_F(STTRuntimeTests, RoutingHandsEachEngineItsLanguageAndCountsOverlappingJobs) {
    auto runtime = makeRuntime({.parakeetModelVariant = ParakeetModelVariant::unified});
    EXPECT_EQ(runtime->transcribe("a.wav", STTJobKind::dictation, SpeechEngineSelection(), {}, {}).text, "unified");

    // Multilingual Nemotron receives the normalised language; absent stays absent.
    (void)runtime->transcribe("a.wav", STTJobKind::fileTranscription,
                              runtimeSelection(SpeechEnginePreference::nemotron, "fr_fr"), {}, {});
    (void)runtime->transcribe("a.wav", STTJobKind::fileTranscription, runtimeSelection(SpeechEnginePreference::nemotron), {},
                              {});
    ASSERT_EQ(factory_->nemotrons.size(), 2U);
    EXPECT_EQ(factory_->nemotrons[0]->transcribeLanguages, (std::vector<std::optional<std::string>>{"fr-FR"}));
    EXPECT_EQ(factory_->nemotrons[1]->transcribeLanguages,
              (std::vector<std::optional<std::string>>{std::nullopt}));
    // The engine built for another language was replaced and unloaded.
    EXPECT_EQ(factory_->nemotrons[0]->unloads, 1);

    // Two overlapping English Nemotron jobs count 2, then 1, then nothing.
    auto english = makeRuntime({.nemotronModelVariant = NemotronModelVariant::english1120});
    auto first = std::make_shared<Latch>();
    factory_->english->transcribeLatch = first;
    Task<STTResult> a([&] {
        return english->transcribe("a.wav", STTJobKind::meetingFinalize, runtimeSelection(SpeechEnginePreference::nemotron),
                                   {}, {});
    });
    ASSERT_TRUE(first->waitForArrivals(1));
    factory_->english->transcribeLatch = nullptr;
    (void)english->transcribe("b.wav", STTJobKind::dictation, runtimeSelection(SpeechEnginePreference::nemotron), {}, {});
    EXPECT_EQ(Access::activity(*english).count(SpeechEnginePreference::nemotron), 1);
    first->open();
    EXPECT_EQ(a.wait().text, "english");
    EXPECT_TRUE(Access::activity(*english).countByEngine.empty());
}

TEST_F(STTRuntimeTests, CohereComputePolicyIsGPUOnlyForTheExactText) {
    for (const auto& [stored, expected] : std::vector<std::pair<std::string, CohereTranscribeEngine::ComputePolicy>>{
             {"GPU", CohereTranscribeEngine::ComputePolicy::ane},
             {"gpu", CohereTranscribeEngine::ComputePolicy::gpu},
             {"ane", CohereTranscribeEngine::ComputePolicy::ane}}) {
        defaults().set(CohereTranscribeEngine::computePolicyKey, stored);
        factory_->coherePolicies.clear();
        auto runtime = makeRuntime();
        EXPECT_EQ(runtime->transcribe("a.wav", STTJobKind::dictation, runtimeSelection(SpeechEnginePreference::cohere), {}, {})
                      .text,
                  "cohere");
        EXPECT_EQ(factory_->coherePolicies, (std::vector{expected})) << stored;
    }
}

// ---------------------------------------------------------------- previews

TEST_F(STTRuntimeTests, PreviewsRefuseEmptySamplesAndEnginesWithoutThem) {
    auto runtime = makeRuntime({.parakeetModelVariant = ParakeetModelVariant::unified});
    EXPECT_EQ(failureOf([&] {
                  (void)runtime->transcribeDictationPreview({}, SpeechEngineSelection(), {});
              }),
              "Transcription failed: No dictation preview samples");
    EXPECT_TRUE(Access::activity(*runtime).countByEngine.empty());

    const std::vector<float> samples(1600, 0.0f);
    const std::vector<std::pair<SpeechEnginePreference, std::string>> refusals = {
        {SpeechEnginePreference::nemotron,
         "Nemotron uses native live dictation partials and does not support display-preview transcription."},
        {SpeechEnginePreference::cohere,
         "Cohere uses record-then-transcribe dictation and does not support display-preview transcription."},
        {SpeechEnginePreference::parakeet,
         "Parakeet Unified uses native live dictation partials and does not support display-preview "
         "transcription."}};
    for (const auto& [engine, text] : refusals) {
        EXPECT_EQ(failureOf([&, engine = engine] {
                      (void)runtime->transcribeDictationPreview(samples, runtimeSelection(engine), {});
                  }),
                  "Transcription failed: " + text);
    }
    EXPECT_TRUE(Access::activity(*runtime).countByEngine.empty());
}

// ---------------------------------------------------------------- memory gate, capabilities, languages

TEST_F(STTRuntimeTests, TheCohereMemoryGateFallsBackBelowSixteenGibibytes) {
    auto runtime = makeRuntime({.speechEngine = SpeechEnginePreference::cohere});
    EXPECT_EQ(runtime->effectiveSpeechEnginePreference(), SpeechEnginePreference::cohere);
    EXPECT_NO_THROW(runtime->validateMemoryRequirement(SpeechEnginePreference::cohere));

    memory_ = cohereMinimum - 1;
    const std::string line = "cohere_memory_gate_fallback active=cohere fallback=parakeet";
    platform::ScopedLogCapture log;
    EXPECT_EQ(runtime->effectiveSpeechEnginePreference(), SpeechEnginePreference::parakeet);
    EXPECT_EQ(log.messages(), std::vector<std::string>{line});
    log.clear();
    EXPECT_EQ(runtime->currentSpeechEngineSelection().engine, SpeechEnginePreference::parakeet);
    EXPECT_TRUE(log.messages().empty());
    EXPECT_EQ(runtime->speechEngine(), SpeechEnginePreference::cohere);
    EXPECT_EQ(failureOf([&] { runtime->validateMemoryRequirement(SpeechEnginePreference::cohere); }),
              "Failed to start speech engine: Cohere Transcribe needs 16 GB of memory or more \u2014 this Mac has "
              "less.");
    // A routed Cohere job checks memory before it makes an engine.
    EXPECT_THROW((void)runtime->transcribe("a.wav", STTJobKind::dictation, runtimeSelection(SpeechEnginePreference::cohere),
                                           {}, {}),
                 STTError);
    EXPECT_TRUE(factory_->coherePolicies.empty());
}

TEST_F(STTRuntimeTests, DefaultLanguagesFollowTheEngineRow) {
    auto v2 = makeRuntime({.parakeetModelVariant = ParakeetModelVariant::v2});
    EXPECT_EQ(v2->currentSpeechEngineSelection().language, std::nullopt);
    EXPECT_EQ(v2->currentSpeechEngineTelemetryAttribution().language, "en");

    defaults().set(SpeechEnginePreferences::whisperDefaultLanguageKey, "auto");
    auto whisper = makeRuntime({.speechEngine = SpeechEnginePreference::whisper});
    EXPECT_EQ(whisper->currentSpeechEngineSelection(), runtimeSelection(SpeechEnginePreference::whisper));
    defaults().set(SpeechEnginePreferences::whisperDefaultLanguageKey, "French");
    EXPECT_EQ(whisper->currentSpeechEngineSelection().language, "fr");

    // English Nemotron reads the stored Nemotron language, not its fixed "en".
    auto english = makeRuntime({.speechEngine = SpeechEnginePreference::nemotron,
                                .nemotronModelVariant = NemotronModelVariant::english1120});
    EXPECT_EQ(english->defaultLanguage(SpeechEnginePreference::nemotron), std::nullopt);
    defaults().set(SpeechEnginePreferences::nemotronDefaultLanguageKey, "de_de");
    EXPECT_EQ(english->defaultLanguage(SpeechEnginePreference::nemotron), "de-DE");

    // The language of a selection plays no part in its row; an unknown
    // Whisper id still has the Whisper row.
    auto odd = makeRuntime({.whisperModelVariant = "tiny"});
    EXPECT_EQ(odd->speechEngineCapabilities(runtimeSelection(SpeechEnginePreference::whisper, "fr")),
              odd->speechEngineCapabilities(runtimeSelection(SpeechEnginePreference::whisper)));
    EXPECT_EQ(odd->capabilities(SpeechEnginePreference::whisper).key,
              SpeechEngineVariantKey::whisper(WhisperModelVariant::largeV3Turbo632MB));
}

// ---------------------------------------------------------------- error mapping

TEST(STTRuntimeErrorMapping, RecognizerModelAndNetworkErrorsMapToSTTErrors) {
    using Kind = STTError::Kind;
    struct Case {
        std::exception_ptr error;
        std::optional<std::pair<Kind, std::string>> expected;
    };
    const auto asModels = sonarith::AsrModelsError::loadingFailed("broken");
    const auto badResponse = platform::SystemError::url(platform::URLErrorCode::badServerResponse);
    const std::vector<Case> cases = {
        {std::make_exception_ptr(sonarith::ASRError::processingFailed("x")), {{Kind::transcriptionFailed, "x"}}},
        {std::make_exception_ptr(sonarith::ASRError::encoderInstantiationFailed("ane")),
         {{Kind::engineStartFailed, "ane"}}},
        {std::make_exception_ptr(sonarith::ASRError::invalidAudioData()),
         {{Kind::transcriptionFailed, sonarith::ASRError::invalidAudioData().description()}}},
        {std::make_exception_ptr(sonarith::ASRError::notInitialized()), {{Kind::modelNotLoaded, ""}}},
        {std::make_exception_ptr(asModels), {{Kind::engineStartFailed, asModels.description()}}},
        {std::make_exception_ptr(platform::SystemError::url(platform::URLErrorCode::timedOut)),
         {{Kind::modelDownloadFailed, ""}}},
        {std::make_exception_ptr(badResponse), {{Kind::engineStartFailed, badResponse.description()}}},
        {std::make_exception_ptr(STTError(Kind::engineBusy)), {{Kind::engineBusy, ""}}},
        {std::make_exception_ptr(platform::SystemError(std::string(platform::NSPOSIXErrorDomain), 2)), std::nullopt},
        {std::make_exception_ptr(std::runtime_error("other")), std::nullopt},
        {std::make_exception_ptr(CancellationError()), std::nullopt},
    };
    for (std::size_t index = 0; index < cases.size(); ++index) {
        const auto mapped = STTRuntime::mapCommonError(cases[index].error);
        ASSERT_EQ(mapped.has_value(), cases[index].expected.has_value()) << index;
        if (!mapped) continue;
        EXPECT_EQ(mapped->kind(), cases[index].expected->first) << index;
        EXPECT_EQ(mapped->message(), cases[index].expected->second) << index;
    }
}

// ---------------------------------------------------------------- live dictation

TEST_F(STTRuntimeTests, LiveDictationChoosesAStreamingEngineThatIsLoaded) {
    auto v3 = makeRuntime();
    try {
        v3->beginLiveDictationTranscription(UUID(), {}, {});
        FAIL() << "began";
    } catch (const STTLiveDictationTranscriptionError& error) {
        EXPECT_EQ(error.kind(), STTLiveDictationTranscriptionError::Kind::unsupportedEngine);
        EXPECT_EQ(error.engine(), SpeechEnginePreference::parakeet);
    }

    // Nemotron before its engine exists: not ready, and nothing is created.
    auto nemotron = makeRuntime({.speechEngine = SpeechEnginePreference::nemotron});
    EXPECT_THROW(nemotron->beginLiveDictationTranscription(UUID(), {}, {}), STTLiveDictationTranscriptionError);
    EXPECT_TRUE(factory_->nemotrons.empty());

    // The multilingual engine gets the stored Nemotron language.
    defaults().set(SpeechEnginePreferences::nemotronDefaultLanguageKey, "fr");
    (void)nemotron->transcribe("a.wav", STTJobKind::fileTranscription,
                               runtimeSelection(SpeechEnginePreference::nemotron, "fr"), {}, {});
    const UUID session;
    nemotron->beginLiveDictationTranscription(session, {}, {});
    EXPECT_EQ(factory_->nemotrons.back()->beginLanguages, (std::vector<std::optional<std::string>>{"fr"}));
    EXPECT_EQ(nemotron->finishLiveDictationTranscription(session, {}).text, "live");
    EXPECT_TRUE(Access::activity(*nemotron).countByEngine.empty());
}

TEST_F(STTRuntimeTests, ALiveSessionBesideAFileJobCountsTwiceAndAFailedFinishClosesIt) {
    auto runtime = makeRuntime({.speechEngine = SpeechEnginePreference::nemotron,
                                .nemotronModelVariant = NemotronModelVariant::english1120});
    (void)runtime->transcribe("warm.wav", STTJobKind::dictation, runtimeSelection(SpeechEnginePreference::nemotron), {}, {});
    auto latch = std::make_shared<Latch>();
    factory_->english->transcribeLatch = latch;
    Task<STTResult> job([&] {
        return runtime->transcribe("a.wav", STTJobKind::fileTranscription, runtimeSelection(SpeechEnginePreference::nemotron),
                                   {}, {});
    });
    ASSERT_TRUE(latch->waitForArrivals(1));

    const UUID session;
    runtime->beginLiveDictationTranscription(session, {}, {});
    EXPECT_EQ(Access::activity(*runtime).count(SpeechEnginePreference::nemotron), 2);
    EXPECT_THROW(runtime->beginLiveDictationTranscription(UUID(), {}, {}), STTError);
    EXPECT_THROW(runtime->appendLiveDictationSamples({}, UUID(), {}), STTLiveDictationTranscriptionError);

    factory_->english->failFinish = true;
    EXPECT_EQ(failureOf([&] { (void)runtime->finishLiveDictationTranscription(session, {}); }),
              "Transcription failed: finish failed");
    EXPECT_EQ(Access::activity(*runtime).count(SpeechEnginePreference::nemotron), 1);
    factory_->english->failFinish = false;
    const UUID next;
    runtime->beginLiveDictationTranscription(next, {}, {});
    runtime->cancelLiveDictationTranscription(UUID());  // another id: no effect
    runtime->cancelLiveDictationTranscription(next);
    EXPECT_EQ(factory_->english->cancels, 1);

    latch->open();
    (void)job.wait();
    EXPECT_TRUE(Access::activity(*runtime).countByEngine.empty());
}

TEST_F(STTRuntimeTests, WaitersResumeInOrderWhenTheSessionCloses) {
    auto runtime = makeRuntime({.parakeetModelVariant = ParakeetModelVariant::unified});
    (void)runtime->transcribe("a.wav", STTJobKind::dictation, SpeechEngineSelection(), {}, {});
    const UUID session;
    runtime->beginLiveDictationTranscription(session, {}, {});
    std::vector<int> order;
    Access::addSessionWaiter(*runtime, [&] { order.push_back(1); });
    Access::addSessionWaiter(*runtime, [&] { order.push_back(2); });
    EXPECT_TRUE(order.empty());
    // Shutdown cancels the active session, which wakes the waiters.
    runtime->shutdown();
    EXPECT_EQ(order, (std::vector{1, 2}));
    EXPECT_EQ(factory_->unified->cancels, 1);
    EXPECT_TRUE(Access::activity(*runtime).countByEngine.empty());
}

// ---------------------------------------------------------------- warm-up state and lifecycle

TEST_F(STTRuntimeTests, ObserversSeeThePresentStateAndShutdownLeavesIdle) {
    // A build without the Parakeet Unified engine: its warm-up fails at once.
    auto runtime = makeRuntime(
        {.parakeetModelVariant = ParakeetModelVariant::unified,
         .engineFactory = SpeechEngineFactory::unavailable(),
         .engines = SpeechEngineRegistry::standard()});
    auto observation = runtime->observeWarmUpProgress();
    EXPECT_EQ(observation.stream.next(), STTWarmUpState::idle());

    runtime->backgroundWarmUp();
    std::optional<STTWarmUpState> failed;
    do {
        failed = observation.stream.next();
    } while (failed && std::holds_alternative<STTWarmUpState::Working>(failed->value));
    EXPECT_EQ(failed, STTWarmUpState::failed(
                          "Failed to start speech engine: Parakeet Unified 0.6B is not available in this build."));
    ASSERT_TRUE(BackgroundTasks::shared().drain(std::chrono::seconds(10)));

    runtime->shutdown();
    EXPECT_EQ(observation.stream.next(), STTWarmUpState::idle());
    EXPECT_EQ(runtime->backgroundWarmUpState(), STTWarmUpState::idle());

    runtime->removeWarmUpObserver(UUID());  // unknown: nothing happens
    runtime->removeWarmUpObserver(observation.id);
    EXPECT_EQ(observation.stream.next(), std::nullopt);

    // A fresh runtime's shutdown unloads nothing and leaves idle.
    auto fresh = makeRuntime();
    fresh->shutdown();
    EXPECT_EQ(fresh->backgroundWarmUpState(), STTWarmUpState::idle());
    EXPECT_FALSE(fresh->isReady());
}

TEST_F(STTRuntimeTests, AnObserverWhoseConsumerLeavesIsRemoved) {
    auto runtime = makeRuntime();
    auto kept = runtime->observeWarmUpProgress();
    {
        auto observation = runtime->observeWarmUpProgress();
        EXPECT_EQ(Access::observerCount(*runtime), 2U);
    }
    EXPECT_EQ(Access::observerCount(*runtime), 1U);
    runtime->removeWarmUpObserver(kept.id);
    EXPECT_EQ(Access::observerCount(*runtime), 0U);
}

// ---------------------------------------------------------------- progress texts

TEST(STTRuntimeProgressTexts, DownloadReportsAreWordedAndThrottled) {
    using sonarith::DownloadPhase;
    using sonarith::DownloadProgress;
    EXPECT_EQ(STTRuntime::warmUpProgressMessage({0.427, DownloadPhase::downloading(3, 7)}),
              "Downloading speech model... 42% (3/7)");
    EXPECT_EQ(STTRuntime::warmUpProgressMessage({0.5, DownloadPhase::downloading(0, 0)}), std::nullopt);
    EXPECT_EQ(STTRuntime::warmUpProgressMessage({1.7, DownloadPhase::downloading(1, 1)}),
              "Downloading speech model... 100% (1/1)");
    EXPECT_EQ(STTRuntime::warmUpProgressMessage({0, DownloadPhase::compiling("Encoder")}), "Compiling speech model...");
    EXPECT_EQ(STTRuntime::warmUpProgressMessage({0, DownloadPhase::listing()}), "Preparing speech model download...");
    EXPECT_FALSE(STTRuntime::makeDownloadProgressHandler({}));

    using namespace std::chrono_literals;
    auto now = std::chrono::steady_clock::time_point() + 100s;
    std::vector<std::string> delivered;
    const auto handler = STTRuntime::makeDownloadProgressHandler(
        [&](const std::string& text) { delivered.push_back(text); }, [&] { return now; });
    const DownloadProgress first{0.1, DownloadPhase::downloading(1, 7)};
    const DownloadProgress second{0.2, DownloadPhase::downloading(2, 7)};
    handler(first);  // at once
    now += 100ms;
    handler(second);  // within 0.25 s: dropped
    now += 1s;
    handler(first);  // the same text again: dropped, but the time gate moves
    now += 200ms;
    handler(second);  // 0.2 s after the moved gate: dropped
    now += 100ms;
    handler(second);  // past the gate, a new text
    EXPECT_EQ(delivered, (std::vector<std::string>{"Downloading speech model... 10% (1/7)",
                                                    "Downloading speech model... 20% (2/7)"}));
}

}  // namespace
}  // namespace tolvane
