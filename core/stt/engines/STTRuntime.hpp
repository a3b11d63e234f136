#pragma once
// The speech runtime: the one object that owns every recognition engine and
// runs every recognition. An engine with a record in the registry of
// recognizer families (SpeechEngineRegistry.hpp, today Parakeet) runs on the
// recognizer its record makes for the selected build; the others run on the
// adapters of an engine factory. Each recognizer or engine is made on first
// use. The scheduler reaches the runtime only through `STTRuntimeProtocol`;
// `STTClient` builds the one runtime of a process.
//
// Locking: one mutex guards all state. Calls into recognizers, engines and
// callbacks, and every wait, happen with it released, and state is read again
// afterwards, so calls overlap (a dictation and a file job decode side by
// side); only a recognizer's non-blocking `isPreparing`, `holdsEngine` and
// `liveDictation` are asked under it. Each recognition, preview and live session counts for its engine from
// start to end (`SpeechEngineActivity`); an engine adapter is not created or
// replaced, and a recognizer not replaced, while another operation of it is
// counted. A recognizer loads nothing when it is made.
//
//     auto runtime = STTRuntime::make({.parakeetModelVariant = ParakeetModelVariant::v3});
//     STTResult result = runtime->transcribe(path, STTJobKind::fileTranscription,
//                                            SpeechEngineSelection(), onProgress, stop);

#include "base/UUID.hpp"
#include "core/foundation/ANEInferenceGate.hpp"
#include "core/stt/STTError.hpp"
#include "core/stt/STTRuntimeProtocol.hpp"
#include "core/stt/engines/CustomVocabularyBoostingStep.hpp"
#include "core/stt/engines/SpeechEngineAdapters.hpp"
#include "core/stt/engines/SpeechEngineRegistry.hpp"
#include "core/text/CustomVocabularyBoosting.hpp"

#include "platform/log/Logger.hpp"
#include "platform/preferences/PreferencesDomain.hpp"
#include "speech/asr/AsrModelVersion.hpp"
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

namespace tolvane {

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
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    // Downloads a Nemotron variant for a language (absent: automatic).
    using NemotronModelDownloader =
        std::function<void(NemotronModelVariant modelVariant, const std::optional<std::string>& language,
                           const STTStatusCallback& onProgress, std::stop_token stop)>;
    // Receives each engine or variant switch line for the audio capture
    // diagnostics log.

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
        // The adapters of the engines without a family record. None:
        // `SpeechEngineFactory::unavailable()`.
        std::shared_ptr<SpeechEngineFactory> engineFactory{};
        // The recognizer families. None: `SpeechEngineRegistry::standard()`.
        std::shared_ptr<const SpeechEngineRegistry> engines{};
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

    // The total of every progress report of a recognition.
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
    // Releases the Parakeet recognizer: a running initialisation is stopped
    // and awaited and commits nothing, and the models and the Unified engine
    // are released.
    void unloadParakeet();
    void unloadNemotron();

    // ---------------------------------------------------------------- switching

    // Prepares the new engine before it releases the old one and records the
    // choice under "speechRecognitionEngine". The configured engine again
    // only rewrites the preference. `engineBusy` while a recognition or a
    // recognizer's load runs; a failure leaves the old engine in place.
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
    // Appends one line to the audio capture diagnostics log (engine switch
    // lines go there too).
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

    // `english1120` asks the English engine and ignores the language.
    [[nodiscard]] static bool isNemotronModelCached(NemotronModelVariant modelVariant,
                                                    const std::optional<std::string>& language,
                                                    SpeechEngineFactory& engineFactory);

    // ---------------------------------------------------------------- model files

    // With telemetry: started, then completed and a success "model_operation",
    // or failed and a failure one; a stop sends only the cancelled
    // "model_operation" and throws `CancellationError`.
    static void downloadNemotronModel(const NemotronModelDownload& download, SpeechEngineFactory& engineFactory,
                                      std::stop_token stop);
    static void downloadNemotronModel(const NemotronModelDownload& download, const NemotronModelDownloader& downloader,
                                      std::stop_token stop);
    // Each sends one "model_operation" and answers whether files were removed.
    static bool deleteWhisperModel(const std::string& variant, const platform::PreferencesDomain& defaults,
                                   SpeechEngineFactory& engineFactory);
    static bool deleteNemotronModel(NemotronModelVariant modelVariant, const std::optional<std::string>& language,
                                    SpeechEngineFactory& engineFactory);
    // With the state-folder override: the models folder inside it, nothing
    // else. Otherwise what each family clears of its own (the Vimbrel
    // folder) and the speech package's caches.
    static void clearSonarithModelCaches(const std::map<std::string, std::string>& environment,
                                         const SpeechEngineRegistry& engines);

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

    // The recognizer of an engine with a family record, with the build it was made for.
    struct MadeRecognizer {
        SpeechEngineVariantKey key;
        std::shared_ptr<SpeechRecognizer> recognizer;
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
    STTResult transcribeWithWhisper(const std::string& audioPath, const std::optional<std::string>& language,
                                    const STTProgressCallback& onProgress, const std::stop_token& stop);
    STTResult transcribeWhisperPreview(std::span<const float> samples, const std::optional<std::string>& language,
                                       const std::stop_token& stop);

    // Recognizers of the engines with a family record.
    [[nodiscard]] const SpeechEngineFamily* familyOf(SpeechEnginePreference engine) const;
    // The engine's recognizer for its current build, made when missing (the
    // machine must meet the build's memory minimum); one made for another
    // build is replaced, unless another operation of the engine is counted
    // beyond `busyAbove` (then `engineBusy`).
    std::shared_ptr<SpeechRecognizer> ensureRecognizer(SpeechEnginePreference engine, int busyAbove);
    // The engine's recognizer for its current build; none when not made.
    std::shared_ptr<SpeechRecognizer> recognizerLocked(SpeechEnginePreference engine) const;
    // Takes the engine's recognizer out and unloads it.
    void releaseRecognizer(SpeechEnginePreference engine);

    // Engine adapters (lock held).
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

    const platform::Logger logger_;
    const std::shared_ptr<ANEInferenceGate> inferenceGate_;
    const SpeechRecognizerBoosting boosting_;
    const std::shared_ptr<SpeechEngineFactory> engineFactory_;
    const std::shared_ptr<const SpeechEngineRegistry> engines_;
    const platform::PreferencesDomain defaults_;
    const std::function<std::uint64_t()> physicalMemoryBytes_;

    mutable std::mutex mutex_;
    std::map<SpeechEnginePreference, MadeRecognizer> recognizers_;
    // The version a Parakeet variant change restores on failure (the last TDT version chosen).
    sonarith::AsrModelVersion modelVersion_;
    ParakeetModelVariant currentParakeetVariant_;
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
