// Engine and variant switching: the new engine or variant is made ready
// before the old one is released; a failed variant change puts the previous
// variant back. Every switch logs its start and its end, and writes the same
// lines to the audio capture diagnostics log.

#include "core/stt/engines/STTRuntime.hpp"

#include "core/capture/AudioCaptureDiagnostics.hpp"
#include "core/speechengine/WhisperLanguageCatalog.hpp"
#include "core/stt/SpeechEngineCapabilityRegistry.hpp"
#include "core/stt/engines/STTRuntimeSupport.hpp"
#include "core/telemetry/TelemetryErrorClassifier.hpp"

#include <algorithm>

namespace tolvane {

namespace {

using sttruntime::checkCancellation;

void writeDiagnostics(const std::string& line) { AudioCaptureDiagnostics::append(line); }

struct Field {
    std::string_view key;
    std::string value;
};

// The log lines of one switch. Each line goes to the runtime's log and, with
// the same values, to the audio capture diagnostics log; there the duration has three
// decimals and an error is written as its diagnostics error fields.
class SwitchLog {
public:
    explicit SwitchLog(const platform::Logger& logger)
        : logger_(logger), start_(std::chrono::steady_clock::now()) {}

    void notice(std::string_view event, const std::vector<Field>& fields, bool withDuration = false) const {
        const double seconds = elapsed();
        logger_.notice(compose(event, fields, withDuration, seconds, 6));
        writeDiagnostics(compose(event, fields, withDuration, seconds, 3));
    }

    // Ends in "error_type=... error_detail=..." (the detail kept private).
    void failure(std::string_view event, const std::vector<Field>& fields, bool withDuration,
                 const std::exception_ptr& error) const {
        const double seconds = elapsed();
        logger_.error(compose(event, fields, withDuration, seconds, 6),
                      {{"error_type", TelemetryErrorClassifier::classify(error)},
                       {"error_detail", platform::privateValue(sttruntime::describeError(error))}});
        std::string line = compose(event, fields, withDuration, seconds, 3);
        line += ' ';
        line += AudioCaptureDiagnostics::errorFields(error);
        writeDiagnostics(line);
    }

private:
    [[nodiscard]] double elapsed() const {
        return std::max(0.0, std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count());
    }

    // The event and its fields, then "duration_s=<seconds>" when `withDuration`.
    static std::string compose(std::string_view event, const std::vector<Field>& fields, bool withDuration,
                               double seconds, int decimals) {
        std::string line(event);
        for (const auto& field : fields) line.append(" ").append(field.key).append("=").append(field.value);
        if (withDuration) line.append(" duration_s=").append(sttruntime::fixedSeconds(seconds, decimals));
        return line;
    }

    const platform::Logger& logger_;
    const std::chrono::steady_clock::time_point start_;
};

std::string raw(SpeechEnginePreference engine) { return std::string(rawValue(engine)); }

void writeEnginePreference(platform::PreferencesDomain defaults, SpeechEnginePreference engine) {
    defaults.set(SpeechEnginePreferences::defaultsKey, raw(engine));
}

sonarith::AsrModelVersion versionOf(ParakeetModelVariant variant, sonarith::AsrModelVersion otherwise) {
    switch (variant) {
        case ParakeetModelVariant::v3: return sonarith::AsrModelVersion::v3;
        case ParakeetModelVariant::v2: return sonarith::AsrModelVersion::v2;
        default: return otherwise;
    }
}

}  // namespace

void STTRuntime::writeDiagnosticsLine(const std::string& line) { writeDiagnostics(line); }

bool STTRuntime::isBusyLocked() const {
    if (!speechEngineActivity_.countByEngine.empty()) return true;
    return std::ranges::any_of(recognizers_, [](const auto& entry) { return entry.second.recognizer->isPreparing(); });
}

// ==================================================================== engine

void STTRuntime::setSpeechEngine(SpeechEnginePreference engine, std::stop_token stop) {
    setSpeechEngine(engine, STTStatusCallback{}, std::move(stop));
}

void STTRuntime::setSpeechEngine(SpeechEnginePreference engine, const STTStatusCallback& onProgress,
                                 std::stop_token stop) {
    validateMemoryRequirement(engine);
    SpeechEnginePreference from;
    std::string variant;
    {
        std::lock_guard lock(mutex_);
        from = speechEngine_;
        if (engine != from) {
            if (isBusyLocked()) throw STTError(STTError::Kind::engineBusy);
            invalidateBackgroundWarmUpLocked();
            setBackgroundWarmUpStateLocked(STTWarmUpState::idle());
            variant = capabilitiesLocked(engine).telemetryIdentity.engineVariant.value(defaults_).value_or("none");
        }
    }
    if (engine == from) {
        writeEnginePreference(defaults_, engine);
        return;
    }
    const SwitchLog log(logger_);
    const std::vector<Field> route = {{"from", raw(from)}, {"to", raw(engine)}};
    log.notice("speech_engine_switch_start", {{"from", raw(from)}, {"to", raw(engine)}, {"variant", variant}});
    try {
        performSpeechEngineSwitch(from, engine, onProgress, stop);
    } catch (const CancellationError&) {
        log.notice("speech_engine_switch_cancelled", route, true);
        throw CancellationError();
    } catch (...) {
        log.failure("speech_engine_switch_failed", route, true, std::current_exception());
        throw;
    }
    log.notice("speech_engine_switch_complete", route, true);
}

void STTRuntime::performSpeechEngineSwitch(SpeechEnginePreference from, SpeechEnginePreference to,
                                           const STTStatusCallback& onProgress, const std::stop_token& stop) {
    const auto report = [&](const std::string& text) {
        if (onProgress) onProgress(text);
    };
    std::shared_ptr<WhisperEngine> preparedWhisper;
    if (const SpeechEngineFamily* family = familyOf(to)) {
        if (family->switchLoadingText) {
            report(*family->switchLoadingText);
            ensureRecognizer(to, 0)->prepare(STTStatusCallback{}, stop);
        } else {
            ensureRecognizer(to, 0)->prepare(onProgress, stop);
        }
    } else {
        switch (to) {
            case SpeechEnginePreference::parakeet: {
                std::lock_guard lock(mutex_);
                throwUnavailable(variantKeyLocked(to));
            }
            case SpeechEnginePreference::nemotron: prepareActiveNemotronEngine(onProgress, stop); break;
            case SpeechEnginePreference::whisper: {
                {
                    std::lock_guard lock(mutex_);
                    preparedWhisper = whisperEngine_;
                }
                if (!preparedWhisper) {
                    // Not stored until the switch commits: a failed switch drops it.
                    preparedWhisper = engineFactory_->makeWhisperEngine(
                        whisperModelVariant_,
                        WhisperLanguageCatalog::canonicalCode(SpeechEnginePreferences::whisperDefaultLanguage(defaults_)),
                        std::nullopt, platform::PreferencesDomain::standard());
                    if (!preparedWhisper) {
                        std::lock_guard lock(mutex_);
                        throwUnavailable(variantKeyLocked(SpeechEnginePreference::whisper));
                    }
                }
                preparedWhisper->prepare(onProgress, stop);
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
    checkCancellation(stop);
    {
        std::lock_guard lock(mutex_);
        if (preparedWhisper) whisperEngine_ = preparedWhisper;
        speechEngine_ = to;
    }
    writeEnginePreference(defaults_, to);

    if (familyOf(from)) {
        report("Releasing " + std::string(displayName(from)) + " model...");
        releaseRecognizer(from);
    } else {
        switch (from) {
            // Without its family record no Parakeet recognizer was made.
            case SpeechEnginePreference::parakeet: break;
            case SpeechEnginePreference::nemotron:
                report("Releasing Nemotron model...");
                unloadNemotron();
                break;
            case SpeechEnginePreference::whisper: {
                report("Releasing Whisper model...");
                std::shared_ptr<WhisperEngine> released;
                {
                    std::lock_guard lock(mutex_);
                    released = std::move(whisperEngine_);
                }
                if (released) released->unload();
                break;
            }
            case SpeechEnginePreference::cohere: {
                report("Releasing Cohere model...");
                std::shared_ptr<CohereTranscribeEngine> released;
                {
                    std::lock_guard lock(mutex_);
                    released = std::move(cohereEngine_);
                }
                if (released) released->unload();
                break;
            }
        }
    }
    report(std::string(displayName(to)) + " is ready");
}

void STTRuntime::prepareActiveNemotronEngine(const STTStatusCallback& onProgress, const std::stop_token& stop) {
    NemotronModelVariant variant;
    {
        std::lock_guard lock(mutex_);
        variant = nemotronModelVariant_;
    }
    if (variant == NemotronModelVariant::english1120) {
        std::shared_ptr<NemotronEnglishEngine> engine;
        {
            std::lock_guard lock(mutex_);
            engine = ensureNemotronEnglishEngineLocked(false);
        }
        engine->prepare(onProgress, stop);
        return;
    }
    const auto language = SpeechEnginePreferences::normalizeNemotronLanguage(
        SpeechEnginePreferences::nemotronDefaultLanguage(defaults_));
    ensureNemotronEngine(language, false)->prepare(onProgress, stop);
}

// ==================================================================== Parakeet variant

void STTRuntime::setParakeetModelVariant(ParakeetModelVariant variant, const STTStatusCallback& onProgress,
                                         std::stop_token stop) {
    const auto report = [&](const std::string& text) {
        if (onProgress) onProgress(text);
    };
    ParakeetModelVariant previous;
    sonarith::AsrModelVersion previousVersion;
    SpeechEnginePreference configured;
    bool active = false;
    {
        std::lock_guard lock(mutex_);
        if (variant == currentParakeetVariant_) return;
        if (isBusyLocked()) throw STTError(STTError::Kind::engineBusy);
        previous = currentParakeetVariant_;
        previousVersion = modelVersion_;
        configured = speechEngine_;
        const auto made = recognizers_.find(SpeechEnginePreference::parakeet);
        active = (made != recognizers_.end() && made->second.recognizer->holdsEngine()) ||
                 speechEngine_ == SpeechEnginePreference::parakeet;
    }
    const std::string to(rawValue(variant));
    const std::string name(modelName(variant));
    const SwitchLog log(logger_);
    log.notice("parakeet_variant_switch_start", {{"to", to}, {"engine", raw(configured)}});
    if (!active) {
        {
            std::lock_guard lock(mutex_);
            currentParakeetVariant_ = variant;
            modelVersion_ = versionOf(variant, modelVersion_);
        }
        // It holds nothing; the next use makes one for the new build.
        unloadParakeet();
        log.notice("parakeet_variant_switch_deferred", {{"to", to}, {"reason", "engine_inactive"}});
        return;
    }
    {
        std::lock_guard lock(mutex_);
        invalidateBackgroundWarmUpLocked();
        setBackgroundWarmUpStateLocked(STTWarmUpState::idle());
    }
    report("Preparing " + name + "...");
    try {
        const SpeechEngineFamily* family = familyOf(SpeechEnginePreference::parakeet);
        if (!family || !family->downloadModels) throwUnavailable(SpeechEngineVariantKey::parakeet(variant));
        family->downloadModels(SpeechEngineVariantKey::parakeet(variant), onProgress, stop);
        checkCancellation(stop);
        {
            std::lock_guard lock(mutex_);
            if (isBusyLocked()) throw STTError(STTError::Kind::engineBusy);
        }
        report("Loading " + name + " with Core ML...");
        {
            std::lock_guard lock(mutex_);
            currentParakeetVariant_ = variant;
            modelVersion_ = versionOf(variant, modelVersion_);
        }
        unloadParakeet();
        ensureRecognizer(SpeechEnginePreference::parakeet, 0)->prepare(STTStatusCallback{}, stop);
    } catch (...) {
        const auto error = std::current_exception();
        {
            std::lock_guard lock(mutex_);
            currentParakeetVariant_ = previous;
            modelVersion_ = previousVersion;
        }
        try {
            // Not under the caller's stop: a cancelled switch must still restore.
            ensureRecognizer(SpeechEnginePreference::parakeet, 0)->prepare(STTStatusCallback{}, std::stop_token());
        } catch (...) {
            log.failure("parakeet_variant_restore_failed",
                        {{"version", std::string(sonarith::caseName(previousVersion))}}, false, std::current_exception());
        }
        log.failure("parakeet_variant_switch_failed", {{"to", to}}, true, error);
        throw;
    }
    report(name + " is ready");
    log.notice("parakeet_variant_switch_complete", {{"to", to}}, true);
}

// ==================================================================== Nemotron variant

void STTRuntime::setNemotronModelVariant(NemotronModelVariant variant, const STTStatusCallback& onProgress,
                                         std::stop_token stop) {
    const auto report = [&](const std::string& text) {
        if (onProgress) onProgress(text);
    };
    NemotronModelVariant previous;
    SpeechEnginePreference configured;
    bool active = false;
    {
        std::lock_guard lock(mutex_);
        if (variant == nemotronModelVariant_) return;
        if (isBusyLocked()) throw STTError(STTError::Kind::engineBusy);
        previous = nemotronModelVariant_;
        configured = speechEngine_;
        active = nemotronEngine_ || nemotronEnglishEngine_ || speechEngine_ == SpeechEnginePreference::nemotron;
    }
    const std::string to(rawValue(variant));
    const std::string name(modelName(variant));
    const SwitchLog log(logger_);
    log.notice("nemotron_variant_switch_start", {{"to", to}, {"engine", raw(configured)}});
    if (!active) {
        {
            std::lock_guard lock(mutex_);
            nemotronModelVariant_ = variant;
        }
        log.notice("nemotron_variant_switch_deferred", {{"to", to}, {"reason", "engine_inactive"}});
        return;
    }
    {
        std::lock_guard lock(mutex_);
        invalidateBackgroundWarmUpLocked();
        setBackgroundWarmUpStateLocked(STTWarmUpState::idle());
    }
    report("Preparing " + name + "...");
    try {
        const auto language = SpeechEnginePreferences::normalizeNemotronLanguage(
            SpeechEnginePreferences::nemotronDefaultLanguage(defaults_));
        downloadNemotronModel(
            {.modelVariant = variant, .language = language, .emitTelemetry = false, .onProgress = onProgress},
            *engineFactory_, stop);
        report("Loading " + name + " with Core ML...");
        unloadNemotron();
        {
            std::lock_guard lock(mutex_);
            nemotronModelVariant_ = variant;
        }
        prepareActiveNemotronEngine(onProgress, stop);
    } catch (...) {
        const auto error = std::current_exception();
        {
            std::lock_guard lock(mutex_);
            nemotronModelVariant_ = previous;
        }
        try {
            prepareActiveNemotronEngine(STTStatusCallback{}, std::stop_token());
        } catch (...) {
            log.failure("nemotron_variant_restore_failed", {{"variant", std::string(rawValue(previous))}}, false,
                        std::current_exception());
        }
        log.failure("nemotron_variant_switch_failed", {{"to", to}}, true, error);
        throw;
    }
    report(name + " is ready");
    log.notice("nemotron_variant_switch_complete", {{"to", to}}, true);
}

}  // namespace tolvane
