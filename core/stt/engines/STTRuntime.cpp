#include "core/stt/engines/STTRuntime.hpp"

#include "core/foundation/AppPaths.hpp"
#include "core/speechengine/WhisperLanguageCatalog.hpp"
#include "core/stt/SpeechEngineCapabilityRegistry.hpp"

#include "platform/net/SystemError.hpp"
#include "platform/system/SystemInformation.hpp"
#include "speech/core/ASRError.hpp"
#include "speech/asr/AsrModelsError.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace tolvane {

namespace {

constexpr std::string_view previewSamplesMissingMessage = "No dictation preview samples";

}  // namespace

// ==================================================================== activity

void SpeechEngineActivity::end(SpeechEnginePreference engine) {
    const auto found = countByEngine.find(engine);
    if (found == countByEngine.end()) fatal("SpeechEngineActivity ended an engine that was not running");
    if (found->second <= 1) {
        countByEngine.erase(found);
    } else {
        --found->second;
    }
}

int SpeechEngineActivity::count(SpeechEnginePreference engine) const {
    const auto found = countByEngine.find(engine);
    return found == countByEngine.end() ? 0 : found->second;
}

STTRuntime::ActivityScope::ActivityScope(STTRuntime& runtime, SpeechEnginePreference engine)
    : runtime_(runtime), engine_(engine) {
    std::lock_guard lock(runtime_.mutex_);
    runtime_.speechEngineActivity_.begin(engine_);
}

STTRuntime::ActivityScope::~ActivityScope() {
    std::lock_guard lock(runtime_.mutex_);
    runtime_.speechEngineActivity_.end(engine_);
}

// ==================================================================== construction

std::shared_ptr<SpeechEngineFactory> SpeechEngineFactory::unavailable() {
    return std::make_shared<SpeechEngineFactory>();
}

std::shared_ptr<STTRuntime> STTRuntime::make(Configuration configuration) {
    return std::shared_ptr<STTRuntime>(new STTRuntime(std::move(configuration)));
}

namespace {

std::shared_ptr<ANEInferenceGate> processGate() {
    // The process-wide gate lives for the whole process; the pointer does not own it.
    return std::shared_ptr<ANEInferenceGate>(std::shared_ptr<ANEInferenceGate>(), &ANEInferenceGate::shared());
}

}  // namespace

STTRuntime::STTRuntime(Configuration configuration)
    : logger_("com.tolvane.core", "STTRuntime"),
      inferenceGate_(configuration.inferenceGate ? std::move(configuration.inferenceGate) : processGate()),
      boosting_{.provider = std::move(configuration.customVocabularyProvider),
                .rescorer = configuration.customVocabularyRescorer ? std::move(configuration.customVocabularyRescorer)
                                                                   : makeSonarithCustomVocabularyRescorer(),
                .enabled = configuration.customVocabularyRecognitionBoostingEnabled
                               ? std::move(configuration.customVocabularyRecognitionBoostingEnabled)
                               : std::function<bool()>([] { return false; }),
                .inferenceGate = inferenceGate_,
                .logger = logger_},
      engineFactory_(configuration.engineFactory ? std::move(configuration.engineFactory)
                                                 : SpeechEngineFactory::unavailable()),
      engines_(configuration.engines ? std::move(configuration.engines) : SpeechEngineRegistry::standard()),
      defaults_(std::move(configuration.defaults)),
      physicalMemoryBytes_(configuration.physicalMemoryBytes ? std::move(configuration.physicalMemoryBytes)
                                                             : std::function<std::uint64_t()>(
                                                                   [] { return platform::physicalMemoryBytes(); })),
      modelVersion_(configuration.parakeetModelVariant == ParakeetModelVariant::v2 ? sonarith::AsrModelVersion::v2
                                                                                    : sonarith::AsrModelVersion::v3),
      currentParakeetVariant_(configuration.parakeetModelVariant),
      speechEngine_(configuration.speechEngine),
      nemotronModelVariant_(configuration.nemotronModelVariant),
      whisperModelVariant_(std::string(rawValue(
          WhisperModelVariants::normalize(configuration.whisperModelVariant).value_or(
              WhisperModelVariant::largeV3Turbo632MB)))) {}

// A recognizer stops and joins its own work when the last holder lets it go.
STTRuntime::~STTRuntime() = default;

// ==================================================================== routing

STTResult STTRuntime::transcribe(const std::string& audioPath, STTJobKind job, const STTProgressCallback& onProgress,
                                 std::stop_token stop) {
    return transcribe(audioPath, job, currentSpeechEngineSelection(), onProgress, std::move(stop));
}

STTResult STTRuntime::transcribe(const std::string& audioPath, STTJobKind job,
                                 const SpeechEngineSelection& speechEngine, const STTProgressCallback& onProgress,
                                 std::stop_token stop) {
    const ActivityScope activity(*this, speechEngine.engine);
    const std::filesystem::path audioURL(audioPath);
    if (familyOf(speechEngine.engine)) {
        // This recognition is counted already.
        return ensureRecognizer(speechEngine.engine, 1)
            ->transcribe(audioURL, job, speechEngine.language, onProgress, stop);
    }
    switch (speechEngine.engine) {
        case SpeechEnginePreference::parakeet: {
            // Without its family record, no Parakeet build is in this build.
            std::lock_guard lock(mutex_);
            throwUnavailable(variantKeyLocked(SpeechEnginePreference::parakeet));
        }
        case SpeechEnginePreference::nemotron: {
            NemotronModelVariant variant;
            {
                std::lock_guard lock(mutex_);
                variant = nemotronModelVariant_;
            }
            if (variant == NemotronModelVariant::english1120) {
                std::shared_ptr<NemotronEnglishEngine> engine;
                {
                    std::lock_guard lock(mutex_);
                    engine = ensureNemotronEnglishEngineLocked(true);
                }
                return engine->transcribe(audioURL, job, onProgress, stop);
            }
            const auto language = SpeechEnginePreferences::normalizeNemotronLanguage(speechEngine.language);
            const auto engine = ensureNemotronEngine(language, true);
            return engine->transcribe(audioURL, job, language, onProgress, stop);
        }
        case SpeechEnginePreference::whisper:
            return transcribeWithWhisper(audioPath, speechEngine.language, onProgress, stop);
        case SpeechEnginePreference::cohere: {
            std::shared_ptr<CohereTranscribeEngine> engine;
            {
                std::lock_guard lock(mutex_);
                engine = ensureCohereEngineLocked();
            }
            return engine->transcribe(audioURL, job, speechEngine.language, onProgress, stop);
        }
    }
    fatal("unknown speech engine");
}

STTResult STTRuntime::transcribeDictationPreview(std::span<const float> samples,
                                                 const SpeechEngineSelection& speechEngine, std::stop_token stop) {
    if (samples.empty()) throw STTError::transcriptionFailed(std::string(previewSamplesMissingMessage));
    const ActivityScope activity(*this, speechEngine.engine);
    const SpeechEngineCapabilities row = capabilities(speechEngine.engine);
    if (row.supportsTailPreview && familyOf(speechEngine.engine)) {
        return ensureRecognizer(speechEngine.engine, 1)->transcribePreview(samples, speechEngine.language, stop);
    }
    if (row.supportsTailPreview && speechEngine.engine == SpeechEnginePreference::whisper) {
        return transcribeWhisperPreview(samples, speechEngine.language, stop);
    }
    switch (row.key.engine()) {
        case SpeechEnginePreference::parakeet:
            if (row.key == SpeechEngineVariantKey::parakeet(ParakeetModelVariant::unified)) {
                throw STTError::transcriptionFailed(
                    "Parakeet Unified uses native live dictation partials and does not support display-preview "
                    "transcription.");
            }
            throw STTError::transcriptionFailed(row.modelLifecycle.modelName +
                                                " does not support display-preview transcription.");
        case SpeechEnginePreference::nemotron:
            throw STTError::transcriptionFailed(
                "Nemotron uses native live dictation partials and does not support display-preview transcription.");
        case SpeechEnginePreference::cohere:
            throw STTError::transcriptionFailed(
                "Cohere uses record-then-transcribe dictation and does not support display-preview transcription.");
        case SpeechEnginePreference::whisper: break;
    }
    throw STTError::transcriptionFailed(row.modelLifecycle.modelName +
                                        " does not support display-preview transcription.");
}

// ==================================================================== Whisper

STTResult STTRuntime::transcribeWithWhisper(const std::string& audioPath, const std::optional<std::string>& language,
                                            const STTProgressCallback& onProgress, const std::stop_token& stop) {
    std::shared_ptr<WhisperEngine> engine;
    {
        std::lock_guard lock(mutex_);
        engine = ensureWhisperEngineLocked();
    }
    return engine->transcribe(std::filesystem::path(audioPath), language, onProgress, stop);
}

STTResult STTRuntime::transcribeWhisperPreview(std::span<const float> samples,
                                               const std::optional<std::string>& language,
                                               const std::stop_token& stop) {
    std::shared_ptr<WhisperEngine> engine;
    {
        std::lock_guard lock(mutex_);
        engine = ensureWhisperEngineLocked();
    }
    return engine->transcribe(samples, language, STTProgressCallback{}, stop);
}

// ==================================================================== engine instances

void STTRuntime::throwUnavailable(const SpeechEngineVariantKey& key) const { throw unavailableInThisBuild(key); }

const SpeechEngineFamily* STTRuntime::familyOf(SpeechEnginePreference engine) const { return engines_->family(engine); }

std::shared_ptr<SpeechRecognizer> STTRuntime::recognizerLocked(SpeechEnginePreference engine) const {
    const auto found = recognizers_.find(engine);
    if (found == recognizers_.end() || found->second.key != variantKeyLocked(engine)) return nullptr;
    return found->second.recognizer;
}

std::shared_ptr<SpeechRecognizer> STTRuntime::ensureRecognizer(SpeechEnginePreference engine, int busyAbove) {
    std::shared_ptr<SpeechRecognizer> made;
    std::shared_ptr<SpeechRecognizer> replaced;
    {
        std::lock_guard lock(mutex_);
        validateMemoryRequirementLocked(engine);
        if (auto existing = recognizerLocked(engine)) return existing;
        const SpeechEngineVariantKey key = variantKeyLocked(engine);
        const auto found = recognizers_.find(engine);
        // A recognizer loads nothing when it is made, so a first one is made
        // whenever it is needed; one of another build is not replaced under
        // a running operation.
        if (found != recognizers_.end() && speechEngineActivity_.count(engine) > busyAbove) {
            throw STTError(STTError::Kind::engineBusy);
        }
        const SpeechEngineFamily* family = familyOf(engine);
        if (family && family->makeRecognizer) {
            made = family->makeRecognizer(
                {.key = key, .defaults = defaults_, .inferenceGate = inferenceGate_, .boosting = boosting_});
        }
        if (!made) throwUnavailable(key);
        if (found != recognizers_.end()) {
            replaced = std::exchange(found->second.recognizer, made);
            found->second.key = key;
        } else {
            recognizers_.emplace(engine, MadeRecognizer{key, made});
        }
    }
    if (replaced) replaced->unload();
    return made;
}

void STTRuntime::releaseRecognizer(SpeechEnginePreference engine) {
    std::shared_ptr<SpeechRecognizer> released;
    {
        std::lock_guard lock(mutex_);
        const auto found = recognizers_.find(engine);
        if (found == recognizers_.end()) return;
        released = std::move(found->second.recognizer);
        recognizers_.erase(found);
    }
    released->unload();
}

std::shared_ptr<WhisperEngine> STTRuntime::ensureWhisperEngineLocked() {
    if (whisperEngine_) return whisperEngine_;
    // The caller's own operation is counted already.
    if (speechEngineActivity_.count(SpeechEnginePreference::whisper) > 1) throw STTError(STTError::Kind::engineBusy);
    auto engine = engineFactory_->makeWhisperEngine(whisperModelVariant_, std::nullopt, std::nullopt,
                                                    platform::PreferencesDomain::standard());
    if (!engine) throwUnavailable(variantKeyLocked(SpeechEnginePreference::whisper));
    whisperEngine_ = engine;
    return engine;
}

std::shared_ptr<CohereTranscribeEngine> STTRuntime::ensureCohereEngineLocked() {
    validateMemoryRequirementLocked(SpeechEnginePreference::cohere);
    if (cohereEngine_) return cohereEngine_;
    const auto policy = defaults_.stringValue(CohereTranscribeEngine::computePolicyKey) == "gpu"
                            ? CohereTranscribeEngine::ComputePolicy::gpu
                            : CohereTranscribeEngine::ComputePolicy::ane;
    auto engine = engineFactory_->makeCohereTranscribeEngine(policy, "en");
    if (!engine) throwUnavailable(SpeechEngineVariantKey::cohere());
    cohereEngine_ = engine;
    return engine;
}

std::shared_ptr<NemotronEngine> STTRuntime::ensureNemotronEngine(const std::optional<std::string>& language,
                                                                 bool includingCurrentJob) {
    const auto normalized = SpeechEnginePreferences::normalizeNemotronLanguage(language);
    std::shared_ptr<NemotronEngine> replaced;
    std::shared_ptr<NemotronEngine> engine;
    {
        std::lock_guard lock(mutex_);
        if (nemotronEngine_ && nemotronEngineLanguage_ == normalized) return nemotronEngine_;
        if (speechEngineActivity_.count(SpeechEnginePreference::nemotron) > (includingCurrentJob ? 1 : 0)) {
            throw STTError(STTError::Kind::engineBusy);
        }
        engine = engineFactory_->makeNemotronEngine(nemotronModelVariant_, normalized);
        if (!engine) throwUnavailable(SpeechEngineVariantKey::nemotron(nemotronModelVariant_));
        replaced = std::exchange(nemotronEngine_, engine);
        nemotronEngineLanguage_ = normalized;
    }
    if (replaced) replaced->unload();
    return engine;
}

std::shared_ptr<NemotronEnglishEngine> STTRuntime::ensureNemotronEnglishEngineLocked(bool includingCurrentJob) {
    if (nemotronEnglishEngine_) return nemotronEnglishEngine_;
    if (speechEngineActivity_.count(SpeechEnginePreference::nemotron) > (includingCurrentJob ? 1 : 0)) {
        throw STTError(STTError::Kind::engineBusy);
    }
    auto engine = engineFactory_->makeNemotronEnglishEngine(inferenceGate_);
    if (!engine) throwUnavailable(SpeechEngineVariantKey::nemotron(NemotronModelVariant::english1120));
    nemotronEnglishEngine_ = engine;
    return engine;
}

// ==================================================================== error mapping

std::optional<STTError> STTRuntime::mapCommonError(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const CancellationError&) {
        return std::nullopt;
    } catch (const STTError& mapped) {
        return mapped;
    } catch (const sonarith::ASRError& asr) {
        using Case = sonarith::ASRError::Case;
        switch (asr.errorCase()) {
            case Case::processingFailed: return STTError::transcriptionFailed(asr.message());
            case Case::unsupportedPlatform:
            case Case::encoderInstantiationFailed: return STTError::engineStartFailed(asr.message());
            case Case::streamingConversionFailed:
            case Case::fileAccessFailed:
            case Case::invalidAudioData: return STTError::transcriptionFailed(asr.description());
            case Case::notInitialized: return STTError(STTError::Kind::modelNotLoaded);
            case Case::modelLoadFailed:
            case Case::modelCompilationFailed: return STTError::engineStartFailed(asr.description());
        }
        return std::nullopt;
    } catch (const sonarith::AsrModelsError& models) {
        return STTError::engineStartFailed(models.description());
    } catch (const platform::SystemError& system) {
        if (!system.isURLError()) return std::nullopt;
        namespace Code = platform::URLErrorCode;
        static constexpr std::array<long, 6> networkFailures = {Code::notConnectedToInternet,
                                                                Code::networkConnectionLost,
                                                                Code::timedOut,
                                                                Code::cannotFindHost,
                                                                Code::cannotConnectToHost,
                                                                Code::dnsLookupFailed};
        if (std::ranges::find(networkFailures, system.code()) != networkFailures.end()) {
            return STTError(STTError::Kind::modelDownloadFailed);
        }
        return STTError::engineStartFailed(system.description());
    } catch (...) {
        return std::nullopt;
    }
}

// ==================================================================== capabilities, languages, memory

SpeechEngineVariantKey STTRuntime::variantKeyLocked(SpeechEnginePreference engine) const {
    switch (engine) {
        case SpeechEnginePreference::parakeet: return SpeechEngineVariantKey::parakeet(currentParakeetVariant_);
        case SpeechEnginePreference::nemotron: return SpeechEngineVariantKey::nemotron(nemotronModelVariant_);
        case SpeechEnginePreference::whisper: return SpeechEngineVariantKey::whisper(WhisperModelVariant::largeV3Turbo632MB);
        case SpeechEnginePreference::cohere: return SpeechEngineVariantKey::cohere();
    }
    fatal("unknown speech engine");
}

SpeechEngineCapabilities STTRuntime::capabilitiesLocked(SpeechEnginePreference engine) const {
    const SpeechEngineVariantKey key = variantKeyLocked(engine);
    if (const SpeechEngineFamily* family = familyOf(engine)) return family->capabilitiesOf(key);
    return SpeechEngineCapabilityRegistry::capabilities(key);
}

SpeechEngineCapabilities STTRuntime::capabilities(SpeechEnginePreference engine) const {
    std::lock_guard lock(mutex_);
    return capabilitiesLocked(engine);
}

SpeechEnginePreference STTRuntime::speechEngine() const {
    std::lock_guard lock(mutex_);
    return speechEngine_;
}

SpeechEnginePreference STTRuntime::effectiveSpeechEnginePreferenceLocked() {
    if (speechEngine_ != SpeechEnginePreference::cohere) return speechEngine_;
    const std::uint64_t memory = physicalMemoryBytes_();
    const auto minimum = capabilitiesLocked(SpeechEnginePreference::cohere).modelLifecycle.minimumMemoryBytes;
    if (!minimum || memory >= *minimum) return SpeechEnginePreference::cohere;
    if (!hasLoggedCohereMemoryFallback_) {
        hasLoggedCohereMemoryFallback_ = true;
        logger_.error("cohere_memory_gate_fallback active=cohere fallback=parakeet");
    }
    return SpeechEnginePreference::parakeet;
}

SpeechEnginePreference STTRuntime::effectiveSpeechEnginePreference() {
    std::lock_guard lock(mutex_);
    return effectiveSpeechEnginePreferenceLocked();
}

void STTRuntime::validateMemoryRequirementLocked(SpeechEnginePreference engine) const {
    const SpeechEngineVariantKey key = variantKeyLocked(engine);
    const auto status = SpeechEngineCapabilityRegistry::memoryRequirementStatus(key, physicalMemoryBytes_());
    if (!status.isSatisfied()) throw STTError::engineStartFailed(status.insufficientMemoryMessage().value_or(""));
}

void STTRuntime::validateMemoryRequirement(SpeechEnginePreference engine) const {
    std::lock_guard lock(mutex_);
    validateMemoryRequirementLocked(engine);
}

std::optional<std::string> STTRuntime::selectableDefaultLanguageLocked(SpeechEnginePreference engine) const {
    switch (engine) {
        case SpeechEnginePreference::parakeet: return std::nullopt;
        case SpeechEnginePreference::nemotron: return SpeechEnginePreferences::nemotronDefaultLanguage(defaults_);
        case SpeechEnginePreference::whisper:
            return SpeechEnginePreferences::whisperDefaultLanguage(defaults_);
        case SpeechEnginePreference::cohere: return SpeechEnginePreferences::cohereDefaultLanguage(defaults_);
    }
    return std::nullopt;
}

std::optional<std::string> STTRuntime::defaultLanguageLocked(SpeechEnginePreference engine) const {
    const SpeechEngineLanguagePolicy policy = capabilitiesLocked(engine).supportedLanguages;
    switch (policy.mode) {
        case SpeechEngineLanguagePolicy::Mode::automatic: return policy.defaultLanguage;
        case SpeechEngineLanguagePolicy::Mode::fixed:
            if (engine == SpeechEnginePreference::nemotron) {
                return SpeechEnginePreferences::nemotronDefaultLanguage(defaults_);
            }
            return policy.defaultLanguage;
        case SpeechEngineLanguagePolicy::Mode::selectable: return selectableDefaultLanguageLocked(engine);
    }
    return std::nullopt;
}

std::optional<std::string> STTRuntime::defaultLanguage(SpeechEnginePreference engine) const {
    std::lock_guard lock(mutex_);
    return defaultLanguageLocked(engine);
}

std::optional<std::string> STTRuntime::selectableDefaultLanguage(SpeechEnginePreference engine) const {
    std::lock_guard lock(mutex_);
    return selectableDefaultLanguageLocked(engine);
}

SpeechEngineSelection STTRuntime::currentSpeechEngineSelectionLocked() {
    const SpeechEnginePreference engine = effectiveSpeechEnginePreferenceLocked();
    const auto language = defaultLanguageLocked(engine);
    SpeechEngineSelection selection;
    selection.engine = engine;
    switch (engine) {
        case SpeechEnginePreference::parakeet: selection.language = std::nullopt; break;
        case SpeechEnginePreference::nemotron:
            selection.language = SpeechEnginePreferences::normalizeNemotronLanguage(language);
            break;
        case SpeechEnginePreference::whisper: selection.language = WhisperLanguageCatalog::canonicalCode(language); break;
        case SpeechEnginePreference::cohere:
            selection.language = SpeechEnginePreferences::normalizeCohereLanguage(language);
            break;
    }
    return selection;
}

SpeechEngineSelection STTRuntime::currentSpeechEngineSelection() {
    std::lock_guard lock(mutex_);
    return currentSpeechEngineSelectionLocked();
}

SpeechEngineCapabilities STTRuntime::currentSpeechEngineCapabilities() {
    std::lock_guard lock(mutex_);
    return capabilitiesLocked(effectiveSpeechEnginePreferenceLocked());
}

SpeechEngineCapabilities STTRuntime::speechEngineCapabilities(const SpeechEngineSelection& selection) {
    return capabilities(selection.engine);
}

SpeechEngineTelemetryAttribution STTRuntime::currentSpeechEngineTelemetryAttribution() {
    std::lock_guard lock(mutex_);
    const SpeechEnginePreference engine = effectiveSpeechEnginePreferenceLocked();
    return {.speechEngine = engine,
            .engineVariant = capabilitiesLocked(engine).telemetryIdentity.engineVariant.value(defaults_),
            .language = defaultLanguageLocked(engine)};
}

// ==================================================================== warm-up state

STTWarmUpState STTRuntime::backgroundWarmUpState() const {
    std::lock_guard lock(mutex_);
    return backgroundWarmUpState_;
}

void STTRuntime::setBackgroundWarmUpStateLocked(const STTWarmUpState& state) {
    const bool settled = std::holds_alternative<STTWarmUpState::Failed>(backgroundWarmUpState_.value) ||
                         std::holds_alternative<STTWarmUpState::Ready>(backgroundWarmUpState_.value);
    // A late progress report never replaces a final state.
    if (std::holds_alternative<STTWarmUpState::Working>(state.value) && settled) return;
    backgroundWarmUpState_ = state;
    for (const auto& [id, observer] : warmUpObservers_) observer.send(state);
}

STTWarmUpObservation STTRuntime::observeWarmUpProgress() {
    STTWarmUpObservation observation{UUID(), Channel<STTWarmUpState>()};
    {
        std::lock_guard lock(mutex_);
        observation.stream.send(backgroundWarmUpState_);
        warmUpObservers_.emplace(observation.id, observation.stream.sender());
    }
    // When the consumer goes away its entry goes too.
    observation.stream.onTermination([weak = weak_from_this(), id = observation.id](ChannelTermination) {
        if (const auto self = weak.lock()) self->removeWarmUpObserver(id);
    });
    return observation;
}

void STTRuntime::removeWarmUpObserver(const UUID& id) {
    std::optional<Channel<STTWarmUpState>::Sender> removed;
    {
        std::lock_guard lock(mutex_);
        const auto found = warmUpObservers_.find(id);
        if (found == warmUpObservers_.end()) return;
        removed = std::move(found->second);
        warmUpObservers_.erase(found);
    }
    // Finishing runs the stream's termination hook, which takes the lock.
    removed->finish();
}

// ==================================================================== lifecycle

void STTRuntime::shutdown() {
    std::optional<LiveDictationSessionState> session;
    {
        std::lock_guard lock(mutex_);
        invalidateBackgroundWarmUpLocked();
        session = liveDictationSession_;
    }
    if (session) {
        if (session->phase == LiveDictationPhase::active) {
            cancelLiveDictationTranscription(session->id);
        } else {
            waitForLiveDictationSessionToEnd();
        }
    }
    std::shared_ptr<WhisperEngine> whisper;
    {
        std::lock_guard lock(mutex_);
        whisper = std::move(whisperEngine_);
    }
    if (whisper) whisper->unload();
    unloadNemotron();
    for (const SpeechEnginePreference engine : engines_->engines()) releaseRecognizer(engine);
    std::shared_ptr<CohereTranscribeEngine> cohere;
    {
        std::lock_guard lock(mutex_);
        cohere = std::move(cohereEngine_);
    }
    if (cohere) cohere->unload();
    std::lock_guard lock(mutex_);
    setBackgroundWarmUpStateLocked(STTWarmUpState::idle());
}

void STTRuntime::unloadParakeet() { releaseRecognizer(SpeechEnginePreference::parakeet); }

void STTRuntime::unloadNemotron() {
    std::shared_ptr<NemotronEngine> multilingual;
    std::shared_ptr<NemotronEnglishEngine> english;
    {
        std::lock_guard lock(mutex_);
        multilingual = std::move(nemotronEngine_);
        english = std::move(nemotronEnglishEngine_);
        nemotronEngineLanguage_.reset();
    }
    if (multilingual) multilingual->unload();
    if (english) english->unload();
}

// ==================================================================== static queries

bool STTRuntime::isNemotronModelCached(NemotronModelVariant modelVariant, const std::optional<std::string>& language,
                                       SpeechEngineFactory& engineFactory) {
    if (modelVariant == NemotronModelVariant::english1120) return engineFactory.isNemotronEnglishModelCached();
    return engineFactory.isNemotronModelCached(modelVariant, language);
}

// ==================================================================== progress texts

std::optional<std::string> STTRuntime::warmUpProgressMessage(const sonarith::DownloadProgress& progress) {
    using Phase = sonarith::DownloadPhase;
    if (std::holds_alternative<Phase::Compiling>(progress.phase.value)) return "Compiling speech model...";
    if (std::holds_alternative<Phase::Listing>(progress.phase.value)) return "Preparing speech model download...";
    const auto& downloading = std::get<Phase::Downloading>(progress.phase.value);
    if (downloading.totalFiles < 1) return std::nullopt;
    const double scaled = progress.fractionCompleted * 100;
    // Cut toward zero, then clamped; NaN counts as 0.
    const int percent = std::isnan(scaled) ? 0 : static_cast<int>(std::clamp(std::trunc(scaled), 0.0, 100.0));
    return "Downloading speech model... " + std::to_string(percent) + "% (" +
           std::to_string(downloading.completedFiles) + "/" + std::to_string(downloading.totalFiles) + ")";
}

sonarith::DownloadProgressHandler STTRuntime::makeDownloadProgressHandler(STTStatusCallback onProgress, Clock clock) {
    if (!onProgress) return {};
    if (!clock) clock = [] { return std::chrono::steady_clock::now(); };
    struct Gate {
        std::mutex timeLock;
        std::chrono::steady_clock::time_point lastDelivered;
        std::mutex textLock;
        std::string lastText;
    };
    auto gate = std::make_shared<Gate>();
    gate->lastDelivered = clock() - std::chrono::seconds(1);
    return [gate, clock = std::move(clock), onProgress = std::move(onProgress)](const sonarith::DownloadProgress& progress) {
        const auto text = warmUpProgressMessage(progress);
        if (!text) return;
        const auto now = clock();
        {
            std::lock_guard lock(gate->timeLock);
            if (now - gate->lastDelivered < std::chrono::milliseconds(250)) return;
            gate->lastDelivered = now;
        }
        {
            std::lock_guard lock(gate->textLock);
            if (*text == gate->lastText) return;
            gate->lastText = *text;
        }
        onProgress(*text);
    };
}

}  // namespace tolvane
