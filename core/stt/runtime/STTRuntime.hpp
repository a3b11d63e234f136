#pragma once
// The speech runtime: the one object that owns every recognition engine and
// runs every recognition. It holds the Parakeet TDT recognizer as two
// managers over one loaded model set (dictation and previews on the
// interactive manager, every other job on the background manager) and the
// other engines through the adapters of an engine factory, each created on
// first use. The scheduler reaches it only through `STTRuntimeProtocol`;
// `STTClient` builds the one runtime of a process.
//
// Locking: one mutex guards all state. Calls into engines, managers, the
// rescorer and callbacks, and every wait, happen with it released, and state
// is read again afterwards, so calls overlap (a dictation and a file job
// decode side by side). Each recognition, preview and live session counts
// for its engine from start to end (`SpeechEngineActivity`); an engine is not
// created or replaced while another operation of it is counted. One Parakeet
// initialisation runs at a time, under a generation number that an unload
// raises: stale initialisation work commits nothing.
//
//     auto runtime = STTRuntime::make({.parakeetModelVariant = ParakeetModelVariant::v3});
//     STTResult result = runtime->transcribe(path, STTJobKind::fileTranscription,
//                                            SpeechEngineSelection(), onProgress, stop);

#include "base/OutcomeSlot.hpp"
#include "base/Task.hpp"
#include "base/UUID.hpp"
#include "core/foundation/ANEInferenceGate.hpp"
#include "core/stt/STTError.hpp"
#include "core/stt/STTRuntimeProtocol.hpp"
#include "core/stt/runtime/SpeechEngineAdapters.hpp"
#include "core/text/CustomVocabularyBoosting.hpp"

#include "platform/log/Logger.hpp"
#include "platform/preferences/PreferencesDomain.hpp"
#include "speech/asr/ASRResult.hpp"
#include "speech/asr/AsrModelVersion.hpp"
#include "speech/asr/AsrModels.hpp"
#include "speech/hub/DownloadProgress.hpp"

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <vector>

namespace sonarith {
class AsrManager;
}

namespace tolvane {

// How boosting gets the user's vocabulary ready before rescoring.
enum class CustomVocabularyBoostingPreparationMode {
    // Prepare it now, waiting for it, then rescore.
    inline_,
    // Rescore only when it is prepared already; otherwise start preparing it
    // in the background and return the result unboosted.
    background,
};

// One boosting step: a recognition's result and everything it is boosted with.
struct CustomVocabularyBoostingInput {
    sonarith::ASRResult result;
    // The recognition's audio as 16 kHz mono samples.
    std::vector<float> audioSamples;
    SpeechEngineCapabilities capabilities;
    CustomVocabularyBoostingVocabulary vocabulary;
    std::shared_ptr<CustomVocabularyRescoring> rescorer;
    std::shared_ptr<ANEInferenceGate> inferenceGate;
    CustomVocabularyBoostingPreparationMode preparationMode = CustomVocabularyBoostingPreparationMode::background;
    // None: nothing is logged.
    std::optional<platform::Logger> logger;
    // Runs once a background preparation is registered and before it may start.
    std::function<void(std::stop_token)> backgroundPreparationTaskRegistered;
    bool recognitionBoostingEnabled = true;
};

// The number of running operations per engine. An engine has a key only
// while its count is at least 1, so an empty map means no engine is in use.
struct SpeechEngineActivity {
    std::map<SpeechEnginePreference, int> countByEngine;

    void begin(SpeechEnginePreference engine) { ++countByEngine[engine]; }
    // Pairs with exactly one earlier `begin` of the same engine.
    void end(SpeechEnginePreference engine);
    [[nodiscard]] int count(SpeechEnginePreference engine) const;
    bool operator==(const SpeechEngineActivity&) const = default;
};

class STTRuntime final : public STTRuntimeProtocol, public std::enable_shared_from_this<STTRuntime> {
public:
    // Loads the Parakeet TDT model set of a version, downloading it when
    // missing, with download and compile reports for the handler.
    using ParakeetModelLoader = std::function<sonarith::AsrModels(
        sonarith::AsrModelVersion version, const sonarith::DownloadProgressHandler& progress, std::stop_token stop)>;
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    // Downloads the Parakeet TDT model set of a version when missing,
    // reporting progress texts.
    using ParakeetModelDownloader = std::function<void(sonarith::AsrModelVersion version,
                                                       const STTStatusCallback& onProgress, std::stop_token stop)>;
    // Downloads a Nemotron variant for a language (absent: automatic).
    using NemotronModelDownloader =
        std::function<void(NemotronModelVariant modelVariant, const std::optional<std::string>& language,
                           const STTStatusCallback& onProgress, std::stop_token stop)>;
    // Receives each engine or variant switch line for the audio capture
    // diagnostics log.
    using EngineSwitchDiagnosticsSink = std::function<void(const std::string& line)>;

    struct Configuration {
        ParakeetModelVariant parakeetModelVariant = SpeechEnginePreferences::defaultParakeetModelVariant;
        SpeechEnginePreference speechEngine = SpeechEnginePreference::parakeet;
        NemotronModelVariant nemotronModelVariant = SpeechEnginePreferences::defaultNemotronModelVariant;
        // Normalised; an id that names no variant gives the default variant.
        std::optional<std::string> whisperModelVariant{};
        // The shared preferences domain.
        platform::PreferencesDomain defaults = platform::PreferencesDomain::shared();
        // None: the process-wide gate.
        std::shared_ptr<ANEInferenceGate> inferenceGate{};
        // The machine's physical memory, asked at every memory check. None:
        // what the system reports.
        std::function<std::uint64_t()> physicalMemoryBytes{};
        std::shared_ptr<CustomVocabularyBoostingTermProviding> customVocabularyProvider{};
        // None: the keyword-spotting rescorer of the speech package.
        std::shared_ptr<CustomVocabularyRescoring> customVocabularyRescorer{};
        // Asked before every boosting. None: off.
        std::function<bool()> customVocabularyRecognitionBoostingEnabled{};
        // None: `SpeechEngineFactory::unavailable()`.
        std::shared_ptr<SpeechEngineFactory> engineFactory{};
        // None: download into and load from the version's folder of the
        // speech-model folder.
        ParakeetModelLoader parakeetModelLoader{};
        // None: `downloadParakeetModel`.
        ParakeetModelDownloader parakeetModelDownloader{};
    };

    struct NemotronModelDownload {
        NemotronModelVariant modelVariant = SpeechEnginePreferences::defaultNemotronModelVariant;
        std::optional<std::string> language{};
        // Sends the download and model-operation telemetry events.
        bool emitTelemetry = true;
        STTStatusCallback onProgress{};
    };

    // Loads nothing and creates no engine.
    [[nodiscard]] static std::shared_ptr<STTRuntime> make(Configuration configuration);
    ~STTRuntime() override;
    STTRuntime(const STTRuntime&) = delete;
    STTRuntime& operator=(const STTRuntime&) = delete;

    // ---------------------------------------------------------------- constants

    // A dictation whose audio needs at most this many 16 kHz samples is
    // decoded from memory (14.5 s).
    static constexpr std::int64_t shortDictationSampleLimit = 232'000;
    static constexpr double trailingSilenceSeconds = 0.5;
    // The longest file audio loaded for boosting (300 s).
    static constexpr std::int64_t customVocabularySidecarSampleLimit = 4'800'000;
    static constexpr std::int64_t progressTotal = 100;

    // ---------------------------------------------------------------- recognition

    // Runs on the current selection.
    STTResult transcribe(const std::string& audioPath, STTJobKind job, const STTProgressCallback& onProgress,
                         std::stop_token stop) override;
    // Runs on the selection's engine unchanged; errors of the engine's path
    // pass through unchanged.
    STTResult transcribe(const std::string& audioPath, STTJobKind job, const SpeechEngineSelection& speechEngine,
                         const STTProgressCallback& onProgress, std::stop_token stop) override;
    STTResult transcribeDictationPreview(std::span<const float> samples, const SpeechEngineSelection& speechEngine,
                                         std::stop_token stop) override;

    // ---------------------------------------------------------------- live dictation

    // On the effective engine, which must stream by itself and be loaded
    // already: the runtime never creates an engine for a live session.
    void beginLiveDictationTranscription(const UUID& sessionID, const STTPartialCallback& onPartial,
                                         std::stop_token stop) override;
    void appendLiveDictationSamples(std::span<const float> samples, const UUID& sessionID,
                                    std::stop_token stop) override;
    // The session ends whether the engine's finish returns or throws.
    STTResult finishLiveDictationTranscription(const UUID& sessionID, std::stop_token stop) override;
    // A session that is finishing or cancelling, or another id, is left alone.
    void cancelLiveDictationTranscription(const UUID& sessionID) override;

    // ---------------------------------------------------------------- warm-up and readiness

    // Loads the current selection's engine (downloading and compiling when
    // needed) with progress texts, then sends "model_loaded" and
    // "model_operation". Leaves the background warm-up state alone.
    void warmUp(const STTStatusCallback& onProgress, std::stop_token stop) override;
    void warmUp(const SpeechEngineSelection& speechEngine, const STTStatusCallback& onProgress,
                std::stop_token stop) override;
    // Starts one background warm-up of the current selection unless one runs
    // or the state is ready; its progress goes to the observers.
    void backgroundWarmUp() override;
    // The stream yields the present state first, then every change; it ends
    // only when the observer is removed or its consumer goes away.
    STTWarmUpObservation observeWarmUpProgress() override;
    void removeWarmUpObserver(const UUID& id) override;
    // Whether the engine would answer at once; loads and creates nothing.
    bool isReady() override;
    bool isReady(const SpeechEngineSelection& speechEngine) override;
    [[nodiscard]] STTWarmUpState backgroundWarmUpState() const;

    // ---------------------------------------------------------------- lifecycle

    // Shuts down, removes every local speech-model folder and sets the
    // warm-up state to idle. Never fails: a folder that cannot be removed
    // stays and the rest goes on.
    void clearModelCache() override;
    // Stops the background warm-up, ends a live session, unloads every
    // engine and sets the warm-up state to idle. Later calls work again.
    void shutdown() override;
    // Raises the initialisation generation, cancels and awaits a running
    // initialisation, and releases both managers, the model set and the
    // Parakeet Unified engine.
    void unloadParakeet();
    void unloadNemotron();

    // ---------------------------------------------------------------- switching

    // Prepares the new engine before it releases the old one and records the
    // choice under "speechRecognitionEngine". The configured engine again
    // only rewrites the preference. `engineBusy` while a recognition or a
    // Parakeet initialisation runs; a failure leaves the old engine in place.
    void setSpeechEngine(SpeechEnginePreference engine, std::stop_token stop) override;
    void setSpeechEngine(SpeechEnginePreference engine, const STTStatusCallback& onProgress,
                         std::stop_token stop) override;
    // An engine that is not loaded or configured only takes the variant;
    // otherwise the variant is downloaded and loaded, and any failure puts
    // the previous variant back before the error is rethrown.
    void setParakeetModelVariant(ParakeetModelVariant variant, const STTStatusCallback& onProgress,
                                 std::stop_token stop) override;
    void setNemotronModelVariant(NemotronModelVariant variant, const STTStatusCallback& onProgress,
                                 std::stop_token stop) override;
    // The process-wide receiver of switch lines; none (the default) writes nothing.
    static void setEngineSwitchDiagnosticsSink(EngineSwitchDiagnosticsSink sink);
    // Hands one line to that receiver (nothing when none is installed); other
    // parts of the core write their audio capture diagnostics lines here too.
    static void writeDiagnosticsLine(const std::string& line);

    // ---------------------------------------------------------------- engines, languages, memory

    SpeechEngineSelection currentSpeechEngineSelection() override;
    SpeechEngineCapabilities currentSpeechEngineCapabilities() override;
    SpeechEngineCapabilities speechEngineCapabilities(const SpeechEngineSelection& selection) override;
    SpeechEngineTelemetryAttribution currentSpeechEngineTelemetryAttribution() override;

    // The configured engine.
    [[nodiscard]] SpeechEnginePreference speechEngine() const;
    // The configured engine, except Parakeet for Cohere on a machine below
    // Cohere's memory minimum (logged once per runtime).
    [[nodiscard]] SpeechEnginePreference effectiveSpeechEnginePreference();
    // The catalogue row of the engine under the current variants.
    [[nodiscard]] SpeechEngineCapabilities capabilities(SpeechEnginePreference engine) const;
    [[nodiscard]] std::optional<std::string> defaultLanguage(SpeechEnginePreference engine) const;
    [[nodiscard]] std::optional<std::string> selectableDefaultLanguage(SpeechEnginePreference engine) const;
    // Throws `engineStartFailed` with the row's memory text when this machine
    // has less than the engine's minimum.
    void validateMemoryRequirement(SpeechEnginePreference engine) const;

    // ---------------------------------------------------------------- helpers

    // The `STTError` for a recognizer, model or network failure; none for
    // cancellation and for failures it does not know.
    [[nodiscard]] static std::optional<STTError> mapCommonError(const std::exception_ptr& error);

    // Whether the version's models are in its folder of the speech-model folder.
    [[nodiscard]] static bool isModelCached(sonarith::AsrModelVersion version);
    [[nodiscard]] static bool isNemotronModelCached(NemotronModelVariant modelVariant,
                                                    const std::optional<std::string>& language,
                                                    SpeechEngineFactory& engineFactory);
    // The version's folder in the speech-model folder.
    [[nodiscard]] static std::filesystem::path parakeetModelDirectory(sonarith::AsrModelVersion version);

    // A short clip as 16 kHz mono samples; none when it cannot be read or
    // needs more than `maxSamples` (measured before resampling as the ceiling
    // of frames × 16,000 / rate). `checkCancellation` runs before each step;
    // its error ends the load.
    [[nodiscard]] static std::optional<std::vector<float>> loadShortDictationSamples16k(
        const std::filesystem::path& path, std::int64_t maxSamples,
        const std::function<void()>& checkCancellation = {});
    // The file's samples for boosting; empty when the loader gives none.
    [[nodiscard]] static std::vector<float> customVocabularySidecarSamples(const std::filesystem::path& audioPath,
                                                                           const std::stop_token& stop);
    // The samples followed by `seconds` × `sampleRate` zeros (truncated);
    // unchanged when any of the three is empty or not positive.
    [[nodiscard]] static std::vector<float> appendingTrailingSilence(std::vector<float> samples, double seconds,
                                                                     int sampleRate);

    // ---------------------------------------------------------------- model files

    static void downloadParakeetModel(sonarith::AsrModelVersion version, const STTStatusCallback& onProgress,
                                      std::stop_token stop);
    // With telemetry: started, then completed and a success "model_operation",
    // or failed and a failure one; a stop sends only the cancelled
    // "model_operation" and throws `CancellationError`.
    static void downloadNemotronModel(const NemotronModelDownload& download, SpeechEngineFactory& engineFactory,
                                      std::stop_token stop);
    static void downloadNemotronModel(const NemotronModelDownload& download, const NemotronModelDownloader& downloader,
                                      std::stop_token stop);
    // Each sends one "model_operation" and answers whether files were removed.
    static bool deleteParakeetModel(sonarith::AsrModelVersion version);
    static bool deleteWhisperModel(const std::string& variant, const platform::PreferencesDomain& defaults,
                                   SpeechEngineFactory& engineFactory);
    static bool deleteNemotronModel(NemotronModelVariant modelVariant, const std::optional<std::string>& language,
                                    SpeechEngineFactory& engineFactory);
    // Removes the folder without following links; true when it existed and is gone.
    static bool removeParakeetModelFiles(const std::filesystem::path& folder);
    // With the state-folder override: the models folder inside it, nothing
    // else. Otherwise the Vimbrel folder and the speech package's caches.
    static void clearSonarithModelCaches(const std::map<std::string, std::string>& environment,
                                         SpeechEngineFactory& engineFactory);

    // ---------------------------------------------------------------- boosting

    // Rescores the result with the vocabulary. Never fails the recognition:
    // another error than `CancellationError` is logged and the input result
    // returned.
    [[nodiscard]] static sonarith::ASRResult applyCustomVocabularyBoosting(CustomVocabularyBoostingInput input,
                                                                           std::stop_token stop);

    // The text of a download report: none for a download phase without files.
    [[nodiscard]] static std::optional<std::string> warmUpProgressMessage(const sonarith::DownloadProgress& progress);
    // A handler that words each report and delivers at most one text per
    // 0.25 s and never the same text twice in a row; none without a callback.
    [[nodiscard]] static sonarith::DownloadProgressHandler makeDownloadProgressHandler(STTStatusCallback onProgress,
                                                                                       Clock clock = {});

private:
    friend struct STTRuntimeTestAccess;

    enum class LiveDictationPhase { active, finishing, cancelling };
    struct LiveDictationSessionState {
        LiveDictationPhase phase = LiveDictationPhase::active;
        UUID id;
        bool operator==(const LiveDictationSessionState&) const = default;
    };

    // One Parakeet initialisation; every caller that joins it waits for the
    // same outcome.
    struct ParakeetInitialization {
        std::uint64_t generation = 0;
        // The callers waiting for it, the one that started it included.
        int callers = 1;
        std::shared_ptr<detail::OutcomeSlot<void>> outcome = std::make_shared<detail::OutcomeSlot<void>>();
        std::unique_ptr<Task<void>> task;
    };

    // Counts an operation of an engine from construction to destruction.
    class ActivityScope {
    public:
        ActivityScope(STTRuntime& runtime, SpeechEnginePreference engine);
        ~ActivityScope();
        ActivityScope(const ActivityScope&) = delete;
        ActivityScope& operator=(const ActivityScope&) = delete;

    private:
        STTRuntime& runtime_;
        SpeechEnginePreference engine_;
    };

    explicit STTRuntime(Configuration configuration);

    // Routing and paths.
    STTResult transcribeWithParakeet(const std::string& audioPath, STTJobKind job,
                                     const STTProgressCallback& onProgress, const std::stop_token& stop);
    STTResult decodeWithParakeet(const std::string& audioPath, STTJobKind job, const STTProgressCallback& onProgress,
                                 const std::stop_token& stop);
    STTResult transcribeParakeetPreview(std::span<const float> samples, const std::stop_token& stop);
    STTResult transcribeWithWhisper(const std::string& audioPath, const std::optional<std::string>& language,
                                    const STTProgressCallback& onProgress, const std::stop_token& stop);
    STTResult transcribeWhisperPreview(std::span<const float> samples, const std::optional<std::string>& language,
                                       const std::stop_token& stop);
    sonarith::ASRResult decodeUnderGate(const std::function<sonarith::ASRResult()>& decode,
                                        const std::stop_token& stop);
    STTResult makeParakeetResult(const sonarith::ASRResult& result) const;
    // Throws only `CancellationError` and the sample loader's own errors.
    sonarith::ASRResult applyCustomVocabularyBoostingIfAvailable(
        sonarith::ASRResult result, CustomVocabularyBoostingPreparationMode preparationMode,
        const std::function<std::vector<float>()>& loadAudioSamples, const std::stop_token& stop);

    // Parakeet initialisation.
    void ensureInitialized(const STTStatusCallback& onProgress, const std::stop_token& stop);
    void runInitialization(const STTStatusCallback& onProgress, bool vimbrel, sonarith::AsrModelVersion version,
                           std::uint64_t generation, const std::stop_token& stop);
    sonarith::AsrModels loadVimbrelModels(const STTStatusCallback& onProgress, const std::stop_token& stop);
    // "Preparing Vimbrel: <percent>%" texts from install fractions.
    static std::function<void(double)> vimbrelProgressReporter(const STTStatusCallback& onProgress);

    // Engine instances (lock held).
    std::shared_ptr<ParakeetUnifiedEngine> ensureParakeetUnifiedEngineLocked(int busyAbove);
    std::shared_ptr<WhisperEngine> ensureWhisperEngineLocked();
    std::shared_ptr<CohereTranscribeEngine> ensureCohereEngineLocked();
    std::shared_ptr<NemotronEngine> ensureNemotronEngine(const std::optional<std::string>& language,
                                                         bool includingCurrentJob);
    std::shared_ptr<NemotronEnglishEngine> ensureNemotronEnglishEngineLocked(bool includingCurrentJob);
    [[noreturn]] void throwUnavailable(const SpeechEngineVariantKey& key) const;

    // Capabilities and languages (lock held).
    SpeechEngineVariantKey variantKeyLocked(SpeechEnginePreference engine) const;
    SpeechEngineCapabilities capabilitiesLocked(SpeechEnginePreference engine) const;
    SpeechEnginePreference effectiveSpeechEnginePreferenceLocked();
    std::optional<std::string> defaultLanguageLocked(SpeechEnginePreference engine) const;
    std::optional<std::string> selectableDefaultLanguageLocked(SpeechEnginePreference engine) const;
    SpeechEngineSelection currentSpeechEngineSelectionLocked();
    void validateMemoryRequirementLocked(SpeechEnginePreference engine) const;

    // Live dictation (lock held unless said otherwise).
    void setLiveDictationSessionLocked(std::optional<LiveDictationSessionState> state,
                                       std::vector<std::function<void()>>& toResume);
    // Blocks without the lock.
    void waitForLiveDictationSessionToEnd();
    void addLiveDictationSessionWaiterLocked(std::function<void()> resume);

    // Warm-up.
    // `reportReady`: end with the text "Ready" on success.
    void performWarmUp(const SpeechEngineSelection& speechEngine, const STTStatusCallback& onProgress,
                       const std::stop_token& stop, bool reportReady = true);
    void postWarmUpProgress(const std::string& text, std::uint64_t generation);
    void runBackgroundWarmUp(std::uint64_t generation, const std::stop_token& stop);
    std::shared_ptr<WhisperEngine> whisperEngineForWarmUpLocked();
    // Lock held.
    void invalidateBackgroundWarmUpLocked();
    void setBackgroundWarmUpStateLocked(const STTWarmUpState& state);

    // Switching.
    [[nodiscard]] bool isBusyLocked() const;
    void performSpeechEngineSwitch(SpeechEnginePreference from, SpeechEnginePreference to,
                                   const STTStatusCallback& onProgress, const std::stop_token& stop);
    void prepareActiveNemotronEngine(const STTStatusCallback& onProgress, const std::stop_token& stop);
    void downloadParakeetVariant(ParakeetModelVariant variant, const STTStatusCallback& onProgress,
                                 const std::stop_token& stop);

    const platform::Logger logger_;
    const std::shared_ptr<ANEInferenceGate> inferenceGate_;
    const std::shared_ptr<CustomVocabularyBoostingTermProviding> customVocabularyProvider_;
    const std::shared_ptr<CustomVocabularyRescoring> customVocabularyRescorer_;
    const std::function<bool()> customVocabularyRecognitionBoostingEnabled_;
    const std::shared_ptr<SpeechEngineFactory> engineFactory_;
    const ParakeetModelLoader parakeetModelLoader_;
    const ParakeetModelDownloader parakeetModelDownloader_;
    const platform::PreferencesDomain defaults_;
    const std::function<std::uint64_t()> physicalMemoryBytes_;

    mutable std::mutex mutex_;
    std::shared_ptr<sonarith::AsrManager> interactiveManager_;
    std::shared_ptr<sonarith::AsrManager> backgroundManager_;
    std::optional<sonarith::AsrModels> models_;
    std::optional<int> decoderLayerCount_;
    std::shared_ptr<ParakeetInitialization> initialization_;
    std::uint64_t initializationGeneration_ = 0;
    sonarith::AsrModelVersion modelVersion_;
    ParakeetModelVariant currentParakeetVariant_;
    std::shared_ptr<ParakeetUnifiedEngine> parakeetUnifiedEngine_;
    SpeechEnginePreference speechEngine_;
    std::shared_ptr<NemotronEngine> nemotronEngine_;
    std::optional<std::string> nemotronEngineLanguage_;
    std::shared_ptr<NemotronEnglishEngine> nemotronEnglishEngine_;
    NemotronModelVariant nemotronModelVariant_;
    std::shared_ptr<WhisperEngine> whisperEngine_;
    std::string whisperModelVariant_;
    std::shared_ptr<CohereTranscribeEngine> cohereEngine_;
    SpeechEngineActivity speechEngineActivity_;
    bool hasLoggedCohereMemoryFallback_ = false;
    std::optional<LiveDictationSessionState> liveDictationSession_;
    std::vector<std::function<void()>> liveDictationSessionWaiters_;
    std::shared_ptr<NativeLiveDictating> liveDictationEngine_;
    std::optional<SpeechEnginePreference> liveDictationSpeechEngine_;
    STTWarmUpState backgroundWarmUpState_ = STTWarmUpState::idle();
    std::unordered_map<UUID, Channel<STTWarmUpState>::Sender> warmUpObservers_;
    std::uint64_t backgroundWarmUpGeneration_ = 0;
    // Stops the background warm-up in flight; none when none runs.
    std::optional<std::stop_source> backgroundWarmUpTask_;
};

}  // namespace tolvane
