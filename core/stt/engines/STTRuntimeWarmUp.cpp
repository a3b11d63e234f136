// Warm-up and readiness: loading the selected engine ahead of its first
// recognition, in the foreground with progress texts or in the background
// with its progress published to observers, and telling without loading
// anything whether an engine would answer at once.

#include "core/stt/engines/STTRuntime.hpp"

#include "core/foundation/Observability.hpp"
#include "core/foundation/OnboardingProgressParser.hpp"
#include "core/speechengine/WhisperLanguageCatalog.hpp"
#include "core/stt/SpeechEngineCapabilityRegistry.hpp"
#include "core/stt/engines/STTRuntimeSupport.hpp"
#include "core/telemetry/Telemetry.hpp"
#include "core/telemetry/TelemetryErrorClassifier.hpp"

#include "base/BackgroundTasks.hpp"

#include <algorithm>

namespace tolvane {

namespace {

using sttruntime::checkCancellation;

constexpr std::string_view loadingModelText = "Loading model into memory...";
constexpr std::string_view readyText = "Ready";
constexpr std::string_view checkingSetupText = "Checking setup requirements...";
constexpr std::string_view speechModelPrefix = "Speech model: ";

double secondsSince(const Date& startedAt) {
    return std::max(0.0, Date().timeIntervalSince(startedAt));
}

}  // namespace

// ==================================================================== foreground

void STTRuntime::warmUp(const STTStatusCallback& onProgress, std::stop_token stop) {
    if (onProgress) onProgress(std::string(loadingModelText));
    performWarmUp(currentSpeechEngineSelection(), onProgress, stop);
}

void STTRuntime::warmUp(const SpeechEngineSelection& speechEngine, const STTStatusCallback& onProgress,
                        std::stop_token stop) {
    if (onProgress) onProgress("Loading " + std::string(displayName(speechEngine.engine)) + " into memory...");
    performWarmUp(speechEngine, onProgress, stop);
}

std::shared_ptr<WhisperEngine> STTRuntime::whisperEngineForWarmUpLocked() {
    if (whisperEngine_) return whisperEngine_;
    auto engine = engineFactory_->makeWhisperEngine(whisperModelVariant_, std::nullopt, std::nullopt,
                                                    platform::PreferencesDomain::standard());
    if (!engine) throwUnavailable(variantKeyLocked(SpeechEnginePreference::whisper));
    whisperEngine_ = engine;
    return engine;
}

void STTRuntime::performWarmUp(const SpeechEngineSelection& speechEngine, const STTStatusCallback& onProgress,
                               const std::stop_token& stop, bool reportReady) {
    const auto start = std::chrono::steady_clock::now();
    const ObservabilityOperationContext context = Observability::childOperationContext(Date());
    SpeechEngineCapabilities row;
    NemotronModelVariant nemotronVariant;
    {
        std::lock_guard lock(mutex_);
        row = capabilitiesLocked(speechEngine.engine);
        nemotronVariant = nemotronModelVariant_;
    }
    const TelemetryModelKind modelKind = row.telemetryIdentity.modelKind;
    const std::optional<std::string> engineVariant = row.telemetryIdentity.engineVariant.value(defaults_);
    const auto sendOperation = [&](ObservabilityOutcome outcome, double seconds, std::optional<std::string> errorType) {
        Telemetry::send(TelemetryEventSpec::ModelOperation{.operationID = context.operationID,
                                                           .operationContext = context,
                                                           .action = TelemetryModelOperationAction::warmUp,
                                                           .outcome = outcome,
                                                           .stage = TelemetryModelOperationStage::warmUp,
                                                           .modelKind = modelKind,
                                                           .speechEngine = speechEngine.engine,
                                                           .engineVariant = engineVariant,
                                                           .durationSeconds = seconds,
                                                           .errorType = std::move(errorType)});
    };
    try {
        validateMemoryRequirement(speechEngine.engine);
        if (familyOf(speechEngine.engine)) {
            ensureRecognizer(speechEngine.engine, 0)->prepare(onProgress, stop);
        } else {
            switch (speechEngine.engine) {
                case SpeechEnginePreference::parakeet: {
                    std::lock_guard lock(mutex_);
                    throwUnavailable(variantKeyLocked(SpeechEnginePreference::parakeet));
                }
                case SpeechEnginePreference::nemotron:
                    if (nemotronVariant == NemotronModelVariant::english1120) {
                        std::shared_ptr<NemotronEnglishEngine> engine;
                        {
                            std::lock_guard lock(mutex_);
                            engine = ensureNemotronEnglishEngineLocked(false);
                        }
                        engine->prepare(onProgress, stop);
                    } else {
                        ensureNemotronEngine(speechEngine.language, false)->prepare(onProgress, stop);
                    }
                    break;
                case SpeechEnginePreference::whisper: {
                    std::shared_ptr<WhisperEngine> engine;
                    {
                        std::lock_guard lock(mutex_);
                        engine = whisperEngineForWarmUpLocked();
                    }
                    engine->prepare(onProgress, stop);
                    break;
                }
                case SpeechEnginePreference::cohere: {
                    std::shared_ptr<CohereTranscribeEngine> engine;
                    {
                        std::lock_guard lock(mutex_);
                        engine = ensureCohereEngineLocked();
                    }
                    engine->prepare(onProgress, stop);
                    break;
                }
            }
        }
    } catch (const CancellationError&) {
        sendOperation(ObservabilityOutcome::cancelled, secondsSince(context.startedAt), "CancellationError");
        throw CancellationError();
    } catch (...) {
        const auto error = std::current_exception();
        STTError mapped = mapCommonError(error).value_or(STTError::engineStartFailed(sttruntime::describeError(error)));
        sendOperation(ObservabilityOutcome::failure, secondsSince(context.startedAt),
                      TelemetryErrorClassifier::classify(std::make_exception_ptr(mapped)));
        throw mapped;
    }
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    Telemetry::send(TelemetryEventSpec::ModelLoaded{.loadTimeSeconds = elapsed,
                                                    .modelKind = modelKind,
                                                    .speechEngine = speechEngine.engine,
                                                    .engineVariant = engineVariant});
    sendOperation(ObservabilityOutcome::success, elapsed, std::nullopt);
    if (onProgress && reportReady) onProgress(std::string(readyText));
}

// ==================================================================== background

void STTRuntime::backgroundWarmUp() {
    std::uint64_t generation = 0;
    std::stop_token stop;
    {
        std::lock_guard lock(mutex_);
        if (std::holds_alternative<STTWarmUpState::Ready>(backgroundWarmUpState_.value)) return;
        if (backgroundWarmUpTask_) return;  // one background warm-up at a time
        generation = ++backgroundWarmUpGeneration_;
        // A retry after a failure goes straight back to working: observers
        // are not shown idle in between.
        if (std::holds_alternative<STTWarmUpState::Failed>(backgroundWarmUpState_.value)) {
            backgroundWarmUpState_ = STTWarmUpState::idle();
        }
        setBackgroundWarmUpStateLocked(STTWarmUpState::working(std::string(checkingSetupText)));
        backgroundWarmUpTask_.emplace();
        stop = backgroundWarmUpTask_->get_token();
    }
    // The task holds the runtime weakly: it never keeps it alive.
    BackgroundTasks::shared().run(
        "speech background warm-up", [weak = weak_from_this(), generation, stop](std::stop_token registryStop) {
            std::stop_source combined;
            const std::stop_callback fromRuntime(stop, [&] { combined.request_stop(); });
            const std::stop_callback fromRegistry(registryStop, [&] { combined.request_stop(); });
            if (const auto self = weak.lock()) self->runBackgroundWarmUp(generation, combined.get_token());
        });
}

void STTRuntime::runBackgroundWarmUp(std::uint64_t generation, const std::stop_token& stop) {
    postWarmUpProgress(std::string(loadingModelText), generation);
    std::optional<STTWarmUpState> outcome;
    try {
        const std::weak_ptr<STTRuntime> weak = weak_from_this();
        performWarmUp(
            currentSpeechEngineSelection(),
            [weak, generation](const std::string& text) {
                if (const auto self = weak.lock()) self->postWarmUpProgress(text, generation);
            },
            stop,
            // The state turns ready right after: a "Ready" text would only
            // flash by as work in progress.
            false);
        checkCancellation(stop);
        outcome = STTWarmUpState::ready();
    } catch (const CancellationError&) {
        // The invalidating caller sets the state.
    } catch (...) {
        outcome = STTWarmUpState::failed(sttruntime::describeError(std::current_exception()));
    }
    std::lock_guard lock(mutex_);
    if (backgroundWarmUpGeneration_ != generation) return;
    if (outcome) setBackgroundWarmUpStateLocked(*outcome);
    backgroundWarmUpTask_.reset();
}

void STTRuntime::postWarmUpProgress(const std::string& text, std::uint64_t generation) {
    std::string message = std::string(speechModelPrefix) + text;
    const auto fraction = OnboardingProgressParser::parseProgressFraction(message);
    std::lock_guard lock(mutex_);
    if (backgroundWarmUpGeneration_ != generation) return;
    setBackgroundWarmUpStateLocked(STTWarmUpState::working(std::move(message), fraction));
}

void STTRuntime::invalidateBackgroundWarmUpLocked() {
    ++backgroundWarmUpGeneration_;
    if (backgroundWarmUpTask_) backgroundWarmUpTask_->request_stop();
    backgroundWarmUpTask_.reset();
}

// ==================================================================== readiness

bool STTRuntime::isReady() { return isReady(currentSpeechEngineSelection()); }

bool STTRuntime::isReady(const SpeechEngineSelection& speechEngine) {
    std::shared_ptr<SpeechRecognizer> recognizer;
    std::shared_ptr<NativeLiveDictating> live;
    std::shared_ptr<WhisperEngine> whisper;
    std::shared_ptr<CohereTranscribeEngine> cohere;
    {
        std::lock_guard lock(mutex_);
        const SpeechEngineVariantKey key = capabilitiesLocked(speechEngine.engine).key;
        if (familyOf(key.engine())) {
            recognizer = recognizerLocked(key.engine());
            if (!recognizer) return false;
        } else {
            switch (key.engine()) {
                case SpeechEnginePreference::parakeet: return false;
                case SpeechEnginePreference::nemotron:
                    if (key == SpeechEngineVariantKey::nemotron(NemotronModelVariant::english1120)) {
                        live = nemotronEnglishEngine_;
                    } else {
                        if (SpeechEnginePreferences::normalizeNemotronLanguage(speechEngine.language) !=
                            nemotronEngineLanguage_) {
                            return false;
                        }
                        live = nemotronEngine_;
                    }
                    break;
                case SpeechEnginePreference::whisper: whisper = whisperEngine_; break;
                case SpeechEnginePreference::cohere: cohere = cohereEngine_; break;
            }
        }
    }
    // The recognizers and engines are asked without the lock.
    if (recognizer) return recognizer->isReady();
    if (live) return live->isReady();
    if (whisper) return whisper->isLoaded();
    if (cohere) return cohere->isLoaded();
    return false;
}

}  // namespace tolvane
