#include "core/capture/AVAudioEngineMicrophonePlatform.hpp"

#include "base/NumberText.hpp"
#include "core/capture/AudioCaptureDiagnostics.hpp"
#include "core/capture/AudioDeviceManager.hpp"
#include "core/capture/CatchingObjCException.hpp"
#include "core/crash/TLVCrashContext.hpp"
#include "core/foundation/AppNotifications.hpp"
#include "core/foundation/ModuleDefaults.hpp"
#include "core/foundation/Observability.hpp"
#include "core/telemetry/TelemetryErrorClassifier.hpp"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <deque>

namespace tolvane {

namespace {

using Phase = AudioEngineLifecycleSnapshot::Phase;
using PlatformErrorKind = AVAudioEngineMicrophonePlatformError::Kind;

std::shared_ptr<SerialQueue> micPlatformQueue(std::string_view property) {
    const auto identity = serialQueueIdentity("AVAudioEngineMicrophonePlatform", property);
    if (!identity) fatal("no queue identity for AVAudioEngineMicrophonePlatform." + std::string(property));
    return std::make_shared<SerialQueue>(*identity);
}

// Milliseconds with three decimals, from two uptime readings.
std::string micPlatformMilliseconds(std::uint64_t from, std::uint64_t to) {
    const double milliseconds = to >= from ? static_cast<double>(to - from) / 1e6 : 0.0;
    char text[64];
    std::snprintf(text, sizeof text, "%.3f", milliseconds);
    return text;
}

std::string micPlatformSeconds(std::uint64_t nanoseconds) {
    char text[64];
    std::snprintf(text, sizeof text, "%.3f", static_cast<double>(nanoseconds) / 1e9);
    return text;
}

const char* micPlatformBool(bool value) { return value ? "true" : "false"; }

std::uint64_t micPlatformNanoseconds(AVAudioEngineMicrophonePlatform::Seconds seconds) {
    return seconds.count() <= 0 ? 0 : static_cast<std::uint64_t>(seconds.count() * 1e9);
}

Clock::Duration micPlatformDuration(AVAudioEngineMicrophonePlatform::Seconds seconds) {
    return std::chrono::duration_cast<Clock::Duration>(seconds.count() <= 0 ? AVAudioEngineMicrophonePlatform::Seconds(0) : seconds);
}

void micPlatformLine(const std::string& message) { AudioCaptureDiagnostics::append(message); }

// "none" for an unresolved attempt, else "present"; and its transport label.
std::string micPlatformDeviceLabel(const std::optional<platform::AudioDeviceID>& device) { return device ? "present" : "none"; }
std::string micPlatformTransportLabel(const std::optional<platform::AudioDeviceID>& device) {
    return device ? AudioCaptureDiagnostics::deviceTransportLabel(*device) : "none";
}

}  // namespace

// ---------------------------------------------------------------- construction

std::optional<AVAudioEngineMicrophonePlatform::InputConfigurationSnapshot>
AVAudioEngineMicrophonePlatform::InputConfigurationSnapshot::from(const std::optional<platform::AudioFormat>& format) {
    if (!format || !(format->sampleRate > 0) || format->channelCount == 0) return std::nullopt;
    return InputConfigurationSnapshot{format->sampleRate, format->channelCount, format->commonFormat, format->interleaved};
}

std::shared_ptr<AVAudioEngineMicrophonePlatform> AVAudioEngineMicrophonePlatform::make() { return make(Configuration{}); }

std::shared_ptr<AVAudioEngineMicrophonePlatform> AVAudioEngineMicrophonePlatform::make(Configuration configuration) {
    return std::shared_ptr<AVAudioEngineMicrophonePlatform>(new AVAudioEngineMicrophonePlatform(std::move(configuration)));
}

AVAudioEngineMicrophonePlatform::AVAudioEngineMicrophonePlatform(Configuration configuration)
    : configuration_(std::move(configuration)),
      clock_(configuration_.clock ? configuration_.clock : Clock::system()),
      logger_(makeModuleLogger("AVAudioEngineMicrophonePlatform")),
      queue_(micPlatformQueue("queue")),
      routeListenerQueue_(micPlatformQueue("routeListenerQueue")),
      callbackQueue_(micPlatformQueue("callbackQueue")),
      timers_(clock_),
      generations_(std::make_shared<Generations>()) {}

AVAudioEngineMicrophonePlatform::~AVAudioEngineMicrophonePlatform() {
    // Nothing else refers to the platform now: its state is touched here
    // directly, on whatever thread released it.
    if (running_ || prepared_) {
        tearDownLocked(false);
    } else {
        removeConfigurationChangeObserverLocked();
        removeRouteChangeObserversLocked();
    }
    releaseCaptureQueues({queue_, routeListenerQueue_, callbackQueue_});
}

void AVAudioEngineMicrophonePlatform::checkNotOnQueue(const char* accessor) const {
    if (queue_->isCurrent()) fatal(std::string("AVAudioEngineMicrophonePlatform.") + accessor + " called on its own queue");
}

std::uint64_t AVAudioEngineMicrophonePlatform::configurationGeneration() const {
    std::lock_guard lock(generations_->configurationMutex);
    return generations_->configuration;
}

std::uint64_t AVAudioEngineMicrophonePlatform::defaultInputGeneration() const {
    std::lock_guard lock(generations_->defaultInputMutex);
    return generations_->defaultInput;
}

std::optional<AVAudioEngineMicrophonePlatform::Attempts> AVAudioEngineMicrophonePlatform::buildAttempts() const {
    if (!configuration_.deviceAttemptsBuilder) return std::nullopt;
    return configuration_.deviceAttemptsBuilder();
}

std::optional<bool> AVAudioEngineMicrophonePlatform::bluetoothState(platform::AudioDeviceID device) const {
    if (configuration_.bluetoothInputState) return configuration_.bluetoothInputState(device);
    return AudioDeviceManager::bluetoothInputState(device);
}

platform::AudioEngine& AVAudioEngineMicrophonePlatform::engineLocked() {
    if (!audioEngine_) audioEngine_ = platform::audioCaptureBackend()->makeEngine();
    return *audioEngine_;
}

std::shared_ptr<AudioEngineLifecycleDiagnostics> AVAudioEngineMicrophonePlatform::makeDiagnostics(
    AudioEngineLifecycleSnapshot::Operation operation, bool vpioEnabled, std::uint32_t bufferSize) const {
    if (configuration_.lifecycleDiagnosticsFactory) return configuration_.lifecycleDiagnosticsFactory(operation, vpioEnabled, bufferSize);
    return AudioEngineLifecycleDiagnostics::make({.operation = operation,
                                                  .vpioEnabled = vpioEnabled,
                                                  .bufferSize = bufferSize,
                                                  .clock = clock_});
}

// ---------------------------------------------------------------- public operations

bool AVAudioEngineMicrophonePlatform::isEngineRunning() {
    checkNotOnQueue("isEngineRunning");
    bool running = false;
    queue_->sync([&] { running = running_; });
    return running;
}

std::optional<platform::AudioFormat> AVAudioEngineMicrophonePlatform::inputFormat() {
    checkNotOnQueue("inputFormat");
    std::optional<platform::AudioFormat> format;
    queue_->sync([&] {
        if (!running_ || !audioEngine_) return;
        try {
            const auto read = catchingObjCException<platform::AudioFormat>([&] { return audioEngine_->outputFormat(); });
            if (read.sampleRate > 0 && read.channelCount > 0) format = read;
        } catch (const std::exception& error) {
            logger_.error("shared_mic_engine_input_format_failed",
                          {{"error_type", TelemetryErrorClassifier::classify(error)}, {"error_detail", platform::privateValue(describeError(error))}});
            micPlatformLine("shared_mic_engine_input_format_failed " + AudioCaptureDiagnostics::errorFields(error));
        }
    });
    return format;
}

void AVAudioEngineMicrophonePlatform::configureAndStart(bool vpioEnabled, std::uint32_t bufferSize, MicrophoneTapHandler tapHandler) {
    checkNotOnQueue("configureAndStart");
    const auto diagnostics = makeDiagnostics(AudioEngineLifecycleSnapshot::Operation::start, vpioEnabled, bufferSize);
    ++startupCancellationGeneration_;
    std::exception_ptr failure;
    queue_->sync([&] {
        activeLifecycleDiagnosticsLocked_ = diagnostics;
        cancelRecoveryLocked(true);
        activeStartRequestLocked_ = StartRequest{vpioEnabled, bufferSize, tapHandler};
        try {
            configureAndStartLocked(vpioEnabled, bufferSize, tapHandler, true, std::nullopt, false);
            enterLocked(Phase::ready);
        } catch (...) {
            failure = std::current_exception();
            cancelRecoveryLocked(true);
        }
        activeLifecycleDiagnosticsLocked_.reset();
    });
    diagnostics->finish(failure);
    if (failure) std::rethrow_exception(failure);
}

void AVAudioEngineMicrophonePlatform::stopEngine() {
    checkNotOnQueue("stopEngine");
    const auto diagnostics = makeDiagnostics(AudioEngineLifecycleSnapshot::Operation::stop, false, 0);
    ++startupCancellationGeneration_;
    queue_->sync([&] {
        activeLifecycleDiagnosticsLocked_ = diagnostics;
        cancelRecoveryLocked(true);
        if (!running_ && !prepared_) {
            removeRouteChangeObserversLocked();
        } else {
            tearDownLocked(false);
            logger_.info("shared_mic_engine_stopped");
            micPlatformLine("shared_mic_engine_stopped");
        }
        activeLifecycleDiagnosticsLocked_.reset();
    });
    diagnostics->finish();
}

void AVAudioEngineMicrophonePlatform::prepare(bool vpioEnabled, std::uint32_t bufferSize, MicrophoneTapHandler tapHandler) {
    checkNotOnQueue("prepare");
    const auto diagnostics = makeDiagnostics(AudioEngineLifecycleSnapshot::Operation::prepare, vpioEnabled, bufferSize);
    queue_->sync([&] {
        activeLifecycleDiagnosticsLocked_ = diagnostics;
        if (!running_ && !prepared_) {
            enterLocked(Phase::routeResolution);
            installRouteChangeObserversLocked();
            const auto attempts = buildAttempts();
            if (!attempts || attempts->empty()) {
                micPlatformLine("shared_mic_engine_prepare_skipped reason=unresolved_route");
            } else if (const auto prefix = prewarmAttemptPrefix(*attempts, [this](auto device) { return bluetoothState(device); });
                       prefix.empty()) {
                micPlatformLine("shared_mic_engine_prepare_skipped reason=bluetooth_or_unresolved_route");
            } else {
                try {
                    configureAndStartLocked(vpioEnabled, bufferSize, tapHandler, false, prefix, false);
                    preparedRouteSnapshot_ = attempts;
                    diagnostics->finish();
                } catch (...) {
                    const auto error = std::current_exception();
                    diagnostics->finish(error);
                    prepared_ = false;
                    preparedRouteSnapshot_.reset();
                    preparedInputConfiguration_.reset();
                    micPlatformLine("shared_mic_engine_prepare_failed " + AudioCaptureDiagnostics::errorFields(error));
                }
            }
        }
        activeLifecycleDiagnosticsLocked_.reset();
    });
    diagnostics->finish();
}

void AVAudioEngineMicrophonePlatform::setUnexpectedStopHandler(std::function<void()> handler) {
    checkNotOnQueue("setUnexpectedStopHandler");
    queue_->sync([&] { unexpectedStopHandlerLocked_ = std::move(handler); });
}

std::optional<MeetingInputDeviceAttempt> AVAudioEngineMicrophonePlatform::lastSucceededAttempt() {
    checkNotOnQueue("lastSucceededAttempt");
    std::optional<MeetingInputDeviceAttempt> attempt;
    queue_->sync([&] {
        if (running_) attempt = lastSucceededAttemptLocked_;
    });
    return attempt;
}

void AVAudioEngineMicrophonePlatform::drainQueues() {
    checkNotOnQueue("drainQueues");
    routeListenerQueue_->sync([] {});
    queue_->sync([] {});
    callbackQueue_->sync([] {});
}

AVAudioEngineMicrophonePlatform::Attempts AVAudioEngineMicrophonePlatform::prewarmAttemptPrefix(
    const Attempts& attempts, const std::function<std::optional<bool>(platform::AudioDeviceID)>& bluetoothInputState) {
    if (attempts.empty()) return {};
    const auto& first = attempts.front();
    const auto device = first.deviceID();
    if (!device) return {};
    const auto bluetooth = bluetoothInputState(*device);
    if (!bluetooth || *bluetooth) return {};
    return {first};
}

// ---------------------------------------------------------------- diagnostics helpers

void AVAudioEngineMicrophonePlatform::enterLocked(Phase phase) {
    if (activeLifecycleDiagnosticsLocked_) activeLifecycleDiagnosticsLocked_->enter(phase);
}

void AVAudioEngineMicrophonePlatform::noteErrorLocked(const std::exception_ptr& error) {
    if (activeLifecycleDiagnosticsLocked_) activeLifecycleDiagnosticsLocked_->noteError(error);
}

void AVAudioEngineMicrophonePlatform::logSignalSnapshotLocked(MutableMicrophoneTapHandler& tapHandler, const std::string& reason) {
    micPlatformLine("shared_mic_engine_signal tap_id=" + tapHandler.diagnosticID() + " reason=" + reason + " " +
                    tapHandler.signalSnapshot().logFields());
}

std::uint32_t AVAudioEngineMicrophonePlatform::crashAttemptLocked() {
    if (activeLifecycleDiagnosticsLocked_) return activeLifecycleDiagnosticsLocked_->crashAttemptToken();
    return static_cast<std::uint32_t>(TLVNextCrashAttempt());
}

void AVAudioEngineMicrophonePlatform::recordCrashTeardownLocked(CrashAudioContext::Phase phase, std::uint32_t fallbackAttempt,
                                                                CrashAudioContext::Reason reason) {
    if (activeLifecycleDiagnosticsLocked_) {
        activeLifecycleDiagnosticsLocked_->recordCrashTeardown(phase, reason);
        return;
    }
    if (fallbackAttempt == 0) return;
    CrashAudioContext::Record record;
    record.kind = CrashAudioContext::Kind::teardown;
    record.operation = CrashAudioContext::Operation::stop;
    record.phase = phase;
    record.transport = CrashAudioContext::Transport::unknown;
    record.outcome = CrashAudioContext::Outcome::pending;
    record.reason = reason;
    record.attempt = fallbackAttempt;
    TLVRecordCrashBreadcrumb(record.packed());
}

// Notes the error of a failed step and replaces the engine.
void AVAudioEngineMicrophonePlatform::failAttemptLocked(const std::exception_ptr& error) {
    noteErrorLocked(error);
    replaceEngineAfterFailureLocked();
}

// ---------------------------------------------------------------- start procedure

void AVAudioEngineMicrophonePlatform::configureAndStartLocked(bool vpioEnabled, std::uint32_t bufferSize,
                                                              const MicrophoneTapHandler& tapHandler, bool startNow,
                                                              const std::optional<Attempts>& attemptsOverride,
                                                              bool preserveRouteObservation) {
    enterLocked(Phase::routeResolution);
    const std::uint64_t cancellationReference = startupCancellationGeneration_.load();
    if (startNow) installRouteChangeObserversLocked();
    const std::uint64_t defaultInputReference = defaultInputGeneration();
    const std::optional<Attempts> route = startNow ? buildAttempts() : std::nullopt;

    if (startNow && prepared_ && !running_ && preparedVPIO_ == vpioEnabled && preparedBufferSize_ == bufferSize &&
        route == preparedRouteSnapshot_ && preparedAttempt_ && preparedAttempt_->deviceID() &&
        bluetoothState(*preparedAttempt_->deviceID()) == std::optional<bool>(false)) {
        const auto attempt = *preparedAttempt_;
        if (activeLifecycleDiagnosticsLocked_) {
            activeLifecycleDiagnosticsLocked_->beginAttempt(attempt.logValue(), micPlatformTransportLabel(attempt.deviceID()), true);
        }
        const auto expected = attempt.usesImplicitSystemDefault() ? std::optional(defaultInputReference) : std::nullopt;
        if (goPreparedLocked(tapHandler, expected, cancellationReference)) {
            lastSucceededAttemptLocked_ = attempt;
            recordCommittedConfigurationLocked(attempt, route);
            return;
        }
    }
    if (prepared_) {
        micPlatformLine("shared_mic_engine_prepared_discarded reason=request_mismatch");
        tearDownLocked(false);
    } else if (running_) {
        tearDownLocked(preserveRouteObservation);
    }

    const std::optional<Attempts> attempts = attemptsOverride ? attemptsOverride : route;
    if (!attempts || attempts->empty()) {
        if (activeLifecycleDiagnosticsLocked_) activeLifecycleDiagnosticsLocked_->beginAttempt("unknown", "unknown", false);
        startConfiguredEngineLocked(vpioEnabled, bufferSize, tapHandler, startNow, true,
                                    startNow ? std::optional(defaultInputReference) : std::nullopt, cancellationReference);
        if (startNow) {
            lastSucceededAttemptLocked_.reset();
            recordCommittedConfigurationLocked(std::nullopt, route);
        } else {
            markPreparedLocked(std::nullopt, vpioEnabled, bufferSize);
        }
        return;
    }

    struct PendingAttempt {
        MeetingInputDeviceAttempt attempt;
        std::uint64_t defaultInputGeneration;
    };
    std::deque<PendingAttempt> pending;
    for (const auto& attempt : *attempts) pending.push_back({attempt, defaultInputReference});
    std::exception_ptr lastError;
    bool retriedSystemDefault = false;
    while (!pending.empty()) {
        enterLocked(Phase::routeResolution);
        const PendingAttempt current = pending.front();
        pending.pop_front();
        const auto& attempt = current.attempt;
        if (startupCancellationGeneration_.load() != cancellationReference) {
            throw AVAudioEngineMicrophonePlatformError::startupCancelled();
        }
        const auto device = attempt.deviceID();
        // Read once into plain flags: a Bluetooth route, and a route that may be one.
        const std::optional<bool> bluetoothRoute = device ? bluetoothState(*device) : std::nullopt;
        const bool bluetoothKnown = bluetoothRoute.value_or(false);
        const bool bluetoothOrUnknown = bluetoothRoute.value_or(true);
        const std::string transport = micPlatformTransportLabel(device);
        const std::string deviceLabel = micPlatformDeviceLabel(device);
        if (activeLifecycleDiagnosticsLocked_) activeLifecycleDiagnosticsLocked_->beginAttempt(attempt.logValue(), transport, false);

        std::string setDeviceMilliseconds = "0.000";
        if (const auto explicitDevice = attempt.explicitDeviceID()) {
            enterLocked(Phase::setDevice);
            const std::uint64_t setStart = uptime();
            auto& engine = engineLocked();
            const bool accepted = configuration_.inputDeviceSetter ? configuration_.inputDeviceSetter(*explicitDevice, engine)
                                                                   : AudioDeviceManager::setInputDevice(*explicitDevice, engine);
            setDeviceMilliseconds = micPlatformMilliseconds(setStart, uptime());
            if (!accepted) {
                const auto refused = std::make_exception_ptr(AVAudioEngineMicrophonePlatformError::deviceSetFailed(attempt));
                noteErrorLocked(refused);
                logger_.error("shared_mic_engine_input_device_set_failed", {{"source", attempt.logValue()}, {"transport", transport}});
                micPlatformLine("shared_mic_engine_input_device_set_failed source=" + std::string(attempt.logValue()) +
                                " device=" + deviceLabel + " transport=" + transport + " set_device_ms=" + setDeviceMilliseconds);
                if (!lastError) lastError = refused;
                replaceEngineAfterFailureLocked();
                continue;
            }
        }

        const bool implicitNow = attempt.usesImplicitSystemDefault() && startNow;
        const std::uint64_t engineStart = uptime();
        try {
            startConfiguredEngineLocked(vpioEnabled, bufferSize, tapHandler, startNow, bluetoothOrUnknown,
                                        implicitNow ? std::optional(current.defaultInputGeneration) : std::nullopt,
                                        cancellationReference);
        } catch (...) {
            const auto error = std::current_exception();
            if (isMicrophonePlatformError(error, PlatformErrorKind::startupCancelled)) throw;
            lastError = error;
            logger_.error("shared_mic_engine_input_device_start_failed",
                          {{"source", attempt.logValue()},
                           {"transport", transport},
                           {"error_type", TelemetryErrorClassifier::classify(error)},
                           {"error_detail", platform::privateValue(describeError(error))}});
            micPlatformLine("shared_mic_engine_input_device_start_failed source=" + std::string(attempt.logValue()) + " device=" +
                            deviceLabel + " transport=" + transport + " set_device_ms=" + setDeviceMilliseconds + " " +
                            AudioCaptureDiagnostics::errorFields(error));
            if (startNow && !retriedSystemDefault && attempt.usesImplicitSystemDefault() && bluetoothKnown &&
                isMicrophonePlatformError(error, PlatformErrorKind::initialReadinessTimedOut)) {
                enterLocked(Phase::routeResolution);
                const std::uint64_t generation = defaultInputGeneration();
                const auto rebuilt = buildAttempts();
                if (rebuilt) {
                    const auto implicitAttempt = std::ranges::find_if(*rebuilt, [](const auto& candidate) {
                        return candidate.usesImplicitSystemDefault();
                    });
                    if (implicitAttempt != rebuilt->end()) {
                        pending.push_front({*implicitAttempt, generation});
                        retriedSystemDefault = true;
                        const auto retryDevice = implicitAttempt->deviceID();
                        logger_.info("shared_mic_engine_input_device_retrying",
                                     {{"source", "system_default"},
                                      {"transport", micPlatformTransportLabel(retryDevice)},
                                      {"reason", "initial_readiness_timeout"}});
                        micPlatformLine("shared_mic_engine_input_device_retrying source=system_default device=" +
                                        micPlatformDeviceLabel(retryDevice) + " transport=" +
                                        micPlatformTransportLabel(retryDevice) + " reason=initial_readiness_timeout");
                    }
                }
            }
            continue;
        }
        const std::string engineMilliseconds = micPlatformMilliseconds(engineStart, uptime());
        if (startNow) {
            lastSucceededAttemptLocked_ = attempt;
            recordCommittedConfigurationLocked(attempt, route);
        } else {
            markPreparedLocked(attempt, vpioEnabled, bufferSize);
        }
        logger_.info(startNow ? "shared_mic_engine_input_device_started" : "shared_mic_engine_input_device_prepared",
                     {{"source", attempt.logValue()}, {"transport", transport}, {"vpio", vpioEnabled}});
        micPlatformLine(std::string(startNow ? "shared_mic_engine_input_device_started" : "shared_mic_engine_input_device_prepared") +
                        " source=" + std::string(attempt.logValue()) + " device=" + deviceLabel + " transport=" + transport +
                        " vpio=" + micPlatformBool(vpioEnabled) + " set_device_ms=" + setDeviceMilliseconds +
                        (startNow ? " start_engine_ms=" : " prepare_engine_ms=") + engineMilliseconds);
        return;
    }
    if (lastError) std::rethrow_exception(lastError);
    throw AVAudioEngineMicrophonePlatformError::noDeviceAvailable();
}

std::shared_ptr<MutableMicrophoneTapHandler> AVAudioEngineMicrophonePlatform::makeTapHandlerLocked(
    bool requiresNonZeroSignal, bool vpioEnabled, const MicrophoneTapHandler& tapHandler) {
    const std::weak_ptr<Generations> generations = generations_;
    const auto clock = clock_;
    return std::make_shared<MutableMicrophoneTapHandler>(
        requiresNonZeroSignal, vpioEnabled, [clock] { return clock->uptimeNanoseconds(); },
        [generations]() -> std::uint64_t {
            const auto counters = generations.lock();
            if (!counters) return 0;
            std::lock_guard lock(counters->configurationMutex);
            return counters->configuration;
        },
        tapHandler);
}

void AVAudioEngineMicrophonePlatform::startConfiguredEngineLocked(bool vpioEnabled, std::uint32_t bufferSize,
                                                                  const MicrophoneTapHandler& tapHandler, bool startNow,
                                                                  bool requiresNonZeroSignal,
                                                                  std::optional<std::uint64_t> expectedDefaultInputGeneration,
                                                                  std::uint64_t cancellationGeneration) {
    if (!configuration_.engineStarter) {
        startEngineLocked(vpioEnabled, bufferSize, tapHandler, startNow, requiresNonZeroSignal, expectedDefaultInputGeneration,
                          cancellationGeneration);
        return;
    }
    const auto handler = makeTapHandlerLocked(requiresNonZeroSignal, vpioEnabled, tapHandler);
    if (!startNow) {
        tapHandlerBox_ = handler;
        return;
    }
    handler->beginStartupMonitoring();
    engineLocked();
    installConfigurationChangeObserverLocked();
    installRouteChangeObserversLocked();
    const std::uint64_t reference = configurationGeneration();
    enterLocked(Phase::startEngine);
    try {
        configuration_.engineStarter(engineLocked(), vpioEnabled, bufferSize,
                                     [handler](const platform::PcmBuffer& buffer, const platform::AudioTime& time) {
                                         handler->invoke(buffer, time);
                                     });
    } catch (...) {
        failAttemptLocked(std::current_exception());
        throw;
    }
    tapHandlerBox_ = handler;
    enterLocked(Phase::firstBuffer);
    try {
        waitForStartupReadinessLocked(*handler, cancellationGeneration);
    } catch (...) {
        failAttemptLocked(std::current_exception());
        throw;
    }
    enterLocked(Phase::validateRoute);
    if (!validateAndCommitRunningLocked(*handler, reference, expectedDefaultInputGeneration)) {
        const auto error = AVAudioEngineMicrophonePlatformError::inputRouteChangedDuringStartup();
        failAttemptLocked(std::make_exception_ptr(error));
        throw error;
    }
    handler->endStartupTracking();
    armCallbackLivenessTimerLocked(handler);
}

void AVAudioEngineMicrophonePlatform::startEngineLocked(bool vpioEnabled, std::uint32_t bufferSize,
                                                        const MicrophoneTapHandler& tapHandler, bool startNow,
                                                        bool requiresNonZeroSignal,
                                                        std::optional<std::uint64_t> expectedDefaultInputGeneration,
                                                        std::uint64_t cancellationGeneration) {
    const std::uint64_t totalStart = uptime();
    enterLocked(Phase::inputNode);
    const auto engine = (engineLocked(), audioEngine_);

    enterLocked(Phase::voiceProcessing);
    std::uint64_t stepStart = uptime();
    try {
        catchingObjCException([&] { engine->setVoiceProcessingEnabled(vpioEnabled); });
    } catch (...) {
        failAttemptLocked(std::current_exception());
        throw;
    }
    const std::string setVPIOMilliseconds = micPlatformMilliseconds(stepStart, uptime());

    std::string duckingMilliseconds = "0.000";
    if (vpioEnabled) {
        enterLocked(Phase::ducking);
        stepStart = uptime();
        try {
            catchingObjCException([&] { engine->setVoiceProcessingMinimumDucking(); });
            duckingMilliseconds = micPlatformMilliseconds(stepStart, uptime());
        } catch (const std::exception& error) {
            logger_.debug("shared_mic_engine_ducking_config_failed",
                          {{"error_type", TelemetryErrorClassifier::classify(error)}, {"error_detail", platform::privateValue(describeError(error))}});
        }
        try {
            catchingObjCException([&] { engine->setVoiceProcessingAGCEnabled(false); });
        } catch (const std::exception& error) {
            logger_.debug("shared_mic_engine_agc_config_failed",
                          {{"error_type", TelemetryErrorClassifier::classify(error)}, {"error_detail", platform::privateValue(describeError(error))}});
        }
    }

    enterLocked(Phase::inputFormat);
    stepStart = uptime();
    platform::AudioFormat format;
    try {
        format = catchingObjCException<platform::AudioFormat>([&] { return engine->outputFormat(); });
    } catch (...) {
        failAttemptLocked(std::current_exception());
        throw;
    }
    const std::string outputFormatMilliseconds = micPlatformMilliseconds(stepStart, uptime());
    if (!(format.sampleRate > 0) || format.channelCount == 0) {
        const auto error = AVAudioEngineMicrophonePlatformError::invalidInputFormat(format.sampleRate, format.channelCount);
        failAttemptLocked(std::make_exception_ptr(error));
        throw error;
    }

    const auto handler = makeTapHandlerLocked(requiresNonZeroSignal, vpioEnabled, tapHandler);
    stepStart = uptime();
    auto undoTapAndVoiceProcessing = [&] {
        enterLocked(Phase::teardown);
        try {
            catchingObjCException([&] { engine->removeTap(); });
        } catch (const std::exception&) {
        }
        try {
            catchingObjCException([&] { engine->setVoiceProcessingEnabled(false); });
        } catch (const std::exception&) {
        }
    };
    try {
        catchingObjCException([&] {
            enterLocked(Phase::installTap);
            engine->installTap(bufferSize, std::nullopt, [handler](const platform::PcmBuffer& buffer, const platform::AudioTime& time) {
                handler->invoke(buffer, time);
            });
        });
    } catch (...) {
        const auto error = std::current_exception();
        noteErrorLocked(error);
        undoTapAndVoiceProcessing();
        replaceEngineAfterFailureLocked();
        throw;
    }
    const std::string installTapMilliseconds = micPlatformMilliseconds(stepStart, uptime());
    tapHandlerBox_ = handler;

    enterLocked(Phase::prepareEngine);
    try {
        catchingObjCException([&] { engine->prepare(); });
    } catch (const std::exception&) {
    }
    if (!startNow) {
        micPlatformLine(std::string("shared_mic_engine_prepare_timing vpio=") + micPlatformBool(vpioEnabled) +
                        " buffer_size=" + std::to_string(bufferSize) + " set_vpio_ms=" + setVPIOMilliseconds +
                        " output_format_ms=" + outputFormatMilliseconds + " install_tap_ms=" + installTapMilliseconds +
                        " total_ms=" + micPlatformMilliseconds(totalStart, uptime()));
        return;
    }

    handler->beginStartupMonitoring();
    installConfigurationChangeObserverLocked();
    installRouteChangeObserversLocked();
    const std::uint64_t reference = configurationGeneration();
    enterLocked(Phase::startEngine);
    stepStart = uptime();
    try {
        catchingObjCException([&] { engine->start(); });
    } catch (...) {
        const auto error = std::current_exception();
        noteErrorLocked(error);
        undoTapAndVoiceProcessing();
        replaceEngineAfterFailureLocked();
        throw;
    }
    const std::string engineStartMilliseconds = micPlatformMilliseconds(stepStart, uptime());

    enterLocked(Phase::firstBuffer);
    try {
        waitForStartupReadinessLocked(*handler, cancellationGeneration);
    } catch (...) {
        failAttemptLocked(std::current_exception());
        throw;
    }
    enterLocked(Phase::validateRoute);
    if (!validateAndCommitRunningLocked(*handler, reference, expectedDefaultInputGeneration)) {
        const auto error = AVAudioEngineMicrophonePlatformError::inputRouteChangedDuringStartup();
        failAttemptLocked(std::make_exception_ptr(error));
        throw error;
    }
    handler->endStartupTracking();
    armCallbackLivenessTimerLocked(handler);
    micPlatformLine(std::string("shared_mic_engine_start_timing vpio=") + micPlatformBool(vpioEnabled) + " buffer_size=" +
                    std::to_string(bufferSize) + " set_vpio_ms=" + setVPIOMilliseconds + " ducking_ms=" + duckingMilliseconds +
                    " output_format_ms=" + outputFormatMilliseconds + " install_tap_ms=" + installTapMilliseconds +
                    " audio_engine_start_ms=" + engineStartMilliseconds + " total_ms=" + micPlatformMilliseconds(totalStart, uptime()));
}

void AVAudioEngineMicrophonePlatform::waitForStartupReadinessLocked(MutableMicrophoneTapHandler& tapHandler,
                                                                    std::uint64_t cancellationGeneration) {
    const std::uint64_t deadline = uptime() + micPlatformNanoseconds(configuration_.startupReadinessTimeout);
    const auto poll = micPlatformDuration(configuration_.startupReadinessPollInterval);
    for (;;) {
        const bool beforeDeadline = uptime() < deadline;
        if (startupCancellationGeneration_.load() != cancellationGeneration) {
            throw AVAudioEngineMicrophonePlatformError::startupCancelled();
        }
        if (tapHandler.receivedUsableBuffer()) {
            logSignalSnapshotLocked(tapHandler, "startup_ready");
            return;
        }
        if (!beforeDeadline) break;
        clock_->sleep(poll);
    }
    logSignalSnapshotLocked(tapHandler, "startup_timeout");
    throw AVAudioEngineMicrophonePlatformError::initialReadinessTimedOut();
}

bool AVAudioEngineMicrophonePlatform::validateAndCommitRunningLocked(MutableMicrophoneTapHandler& tapHandler,
                                                                     std::uint64_t referenceGeneration,
                                                                     std::optional<std::uint64_t> expectedDefaultInputGeneration) {
    const std::uint64_t generation = tapHandler.latestUsableBufferConfigurationGeneration().value_or(referenceGeneration);
    std::scoped_lock lock(generations_->configurationMutex, generations_->defaultInputMutex);
    const bool valid = generation == generations_->configuration &&
                       (!expectedDefaultInputGeneration || *expectedDefaultInputGeneration == generations_->defaultInput);
    if (valid) running_ = true;
    return valid;
}

void AVAudioEngineMicrophonePlatform::recordCommittedConfigurationLocked(const std::optional<MeetingInputDeviceAttempt>& attempt,
                                                                         const std::optional<Attempts>& route) {
    committedInputSampleRate_ = 0;
    committedInputChannelCount_ = 0;
    if (tapHandlerBox_) {
        if (const auto format = tapHandlerBox_->firstUsableBufferFormat(); format && format->first > 0) {
            committedInputSampleRate_ = format->first;
            committedInputChannelCount_ = format->second;
        }
    }
    committedRouteSnapshot_ = route;
    committedAttempt_ = attempt;
}

void AVAudioEngineMicrophonePlatform::clearPreparedAndCommittedLocked() {
    cancelLivenessTimerLocked();
    prepared_ = false;
    preparedRouteSnapshot_.reset();
    preparedInputConfiguration_.reset();
    preparedConfigurationGeneration_ = 0;
    committedInputSampleRate_ = 0;
    committedInputChannelCount_ = 0;
    committedRouteSnapshot_.reset();
    committedAttempt_.reset();
}

void AVAudioEngineMicrophonePlatform::tearDownLocked(bool preserveRouteObservation) {
    enterLocked(Phase::teardown);
    const std::uint32_t crashAttempt = crashAttemptLocked();
    if (!activeLifecycleDiagnosticsLocked_) {
        recordCrashTeardownLocked(CrashAudioContext::Phase::teardown, crashAttempt, CrashAudioContext::Reason::none);
    }
    clearPreparedAndCommittedLocked();
    if (tapHandlerBox_) {
        logSignalSnapshotLocked(*tapHandlerBox_, "teardown");
        tapHandlerBox_->detach();
    }
    tapHandlerBox_.reset();
    removeConfigurationChangeObserverLocked();
    if (!preserveRouteObservation) removeRouteChangeObserversLocked();
    if (!configuration_.engineStarter && audioEngine_) {
        const auto engine = audioEngine_;
        const auto reason = CrashAudioContext::Reason::none;
        recordCrashTeardownLocked(CrashAudioContext::Phase::removeTap, crashAttempt, reason);
        try {
            catchingObjCException([&] { engine->removeTap(); });
        } catch (const std::exception&) {
        }
        recordCrashTeardownLocked(CrashAudioContext::Phase::stopEngine, crashAttempt, reason);
        try {
            catchingObjCException([&] { engine->stop(); });
        } catch (const std::exception&) {
        }
        recordCrashTeardownLocked(CrashAudioContext::Phase::disableVoiceProcessing, crashAttempt, reason);
        try {
            catchingObjCException([&] { engine->setVoiceProcessingEnabled(false); });
        } catch (const std::exception&) {
        }
        recordCrashTeardownLocked(CrashAudioContext::Phase::replaceEngine, crashAttempt, reason);
    }
    audioEngine_.reset();
    running_ = false;
    lastSucceededAttemptLocked_.reset();
}

void AVAudioEngineMicrophonePlatform::replaceEngineAfterFailureLocked() {
    enterLocked(Phase::teardown);
    const std::uint32_t crashAttempt = crashAttemptLocked();
    const auto reason = CrashAudioContext::Reason::failedAttempt;
    if (!activeLifecycleDiagnosticsLocked_) recordCrashTeardownLocked(CrashAudioContext::Phase::teardown, crashAttempt, reason);
    clearPreparedAndCommittedLocked();
    if (tapHandlerBox_) {
        logSignalSnapshotLocked(*tapHandlerBox_, "failed_attempt");
        tapHandlerBox_->detach();
    }
    tapHandlerBox_.reset();
    removeConfigurationChangeObserverLocked();
    recordCrashTeardownLocked(CrashAudioContext::Phase::stopEngine, crashAttempt, reason);
    if (const auto engine = audioEngine_) {
        try {
            catchingObjCException([&] { engine->stop(); });
        } catch (const std::exception&) {
        }
    }
    recordCrashTeardownLocked(CrashAudioContext::Phase::replaceEngine, crashAttempt, reason);
    audioEngine_.reset();
    running_ = false;
    lastSucceededAttemptLocked_.reset();
}

// ---------------------------------------------------------------- prewarm

void AVAudioEngineMicrophonePlatform::markPreparedLocked(const std::optional<MeetingInputDeviceAttempt>& attempt, bool vpioEnabled,
                                                         std::uint32_t bufferSize) {
    prepared_ = true;
    preparedAttempt_ = attempt;
    enterLocked(Phase::inputFormat);
    std::optional<platform::AudioFormat> format;
    try {
        auto& engine = engineLocked();
        format = catchingObjCException<platform::AudioFormat>([&] { return engine.outputFormat(); });
    } catch (const std::exception&) {
    }
    preparedInputConfiguration_ = InputConfigurationSnapshot::from(format);
    preparedVPIO_ = vpioEnabled;
    preparedBufferSize_ = bufferSize;
    installConfigurationChangeObserverLocked();
    preparedConfigurationGeneration_ = configurationGeneration();
    installRouteChangeObserversLocked();
}

bool AVAudioEngineMicrophonePlatform::goPreparedLocked(const MicrophoneTapHandler& tapHandler,
                                                       std::optional<std::uint64_t> expectedDefaultInputGeneration,
                                                       std::uint64_t cancellationGeneration) {
    if (configurationGeneration() != preparedConfigurationGeneration_) {
        micPlatformLine("shared_mic_engine_prepared_discarded reason=configuration_changed");
        tearDownLocked(false);
        return false;
    }
    if (!tapHandlerBox_) {
        micPlatformLine("shared_mic_engine_prepared_discarded reason=missing_tap_handler");
        tearDownLocked(false);
        return false;
    }
    const auto handler = tapHandlerBox_;
    handler->setTarget(tapHandler);
    handler->beginStartupMonitoring();
    enterLocked(Phase::startEngine);
    const std::uint64_t start = uptime();
    try {
        if (configuration_.engineStarter) {
            configuration_.engineStarter(engineLocked(), preparedVPIO_, preparedBufferSize_,
                                         [handler](const platform::PcmBuffer& buffer, const platform::AudioTime& time) {
                                             handler->invoke(buffer, time);
                                         });
        } else {
            auto& engine = engineLocked();
            catchingObjCException([&] { engine.start(); });
        }
    } catch (...) {
        failAttemptLocked(std::current_exception());
        return false;
    }
    const std::string startMilliseconds = micPlatformMilliseconds(start, uptime());
    enterLocked(Phase::firstBuffer);
    try {
        waitForStartupReadinessLocked(*handler, cancellationGeneration);
    } catch (...) {
        const auto error = std::current_exception();
        noteErrorLocked(error);
        const bool cancelled = isMicrophonePlatformError(error, PlatformErrorKind::startupCancelled);
        micPlatformLine(std::string("shared_mic_engine_prepared_discarded reason=") + (cancelled ? "cancelled" : "no_first_buffer"));
        replaceEngineAfterFailureLocked();
        if (cancelled) throw;
        return false;
    }
    enterLocked(Phase::validateRoute);
    if (!validateAndCommitRunningLocked(*handler, preparedConfigurationGeneration_, expectedDefaultInputGeneration)) {
        noteErrorLocked(std::make_exception_ptr(AVAudioEngineMicrophonePlatformError::inputRouteChangedDuringStartup()));
        micPlatformLine("shared_mic_engine_prepared_discarded reason=configuration_changed_during_start");
        tearDownLocked(false);
        return false;
    }
    handler->endStartupTracking();
    prepared_ = false;
    preparedRouteSnapshot_.reset();
    preparedInputConfiguration_.reset();
    installConfigurationChangeObserverLocked();
    installRouteChangeObserversLocked();
    armCallbackLivenessTimerLocked(handler);
    micPlatformLine("shared_mic_engine_started_from_prepared audio_engine_start_ms=" + startMilliseconds);
    return true;
}

// ---------------------------------------------------------------- observers

void AVAudioEngineMicrophonePlatform::installConfigurationChangeObserverLocked() {
    if (configurationObservedEngine_) return;
    const auto engine = (engineLocked(), audioEngine_);
    const std::weak_ptr<Generations> generations = generations_;
    const std::weak_ptr<SerialQueue> queue = queue_;
    const std::weak_ptr<AVAudioEngineMicrophonePlatform> weakSelf = weak_from_this();
    const std::weak_ptr<platform::AudioEngine> weakEngine = engine;
    // Runs on the posting thread: only the counter moves here, the rest on the queue.
    engine->setConfigurationChangeHandler([generations, queue, weakSelf, weakEngine] {
        const auto counters = generations.lock();
        const auto target = queue.lock();
        if (!counters || !target) return;
        {
            std::lock_guard lock(counters->configurationMutex);
            ++counters->configuration;
        }
        target->async([weakSelf, weakEngine] {
            const auto self = weakSelf.lock();
            const auto changed = weakEngine.lock();
            if (self && changed) self->handleConfigurationChangeLocked(changed);
        });
    });
    configurationObservedEngine_ = engine;
}

void AVAudioEngineMicrophonePlatform::removeConfigurationChangeObserverLocked() {
    if (!configurationObservedEngine_) return;
    configurationObservedEngine_->setConfigurationChangeHandler({});
    configurationObservedEngine_.reset();
}

void AVAudioEngineMicrophonePlatform::installRouteChangeObserversLocked() {
    if (defaultInputListener_) return;
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(coalescerMutex_);
        generation = coalescer_.generation;
    }
    const std::weak_ptr<SerialQueue> routeQueue = routeListenerQueue_;
    const std::weak_ptr<AVAudioEngineMicrophonePlatform> weakSelf = weak_from_this();
    listenerBackend_ = platform::audioCaptureBackend();
    defaultInputListener_ = listenerBackend_->addDefaultInputListener([routeQueue, weakSelf, generation] {
        if (const auto queue = routeQueue.lock()) {
            queue->async([weakSelf, generation] {
                if (const auto self = weakSelf.lock()) self->defaultInputChanged(generation);
            });
        }
    });
}

void AVAudioEngineMicrophonePlatform::removeRouteChangeObserversLocked() {
    {
        std::lock_guard lock(coalescerMutex_);
        ++coalescer_.generation;
        coalescer_.pendingCount = 0;
        coalescer_.deliveryScheduled = false;
    }
    if (defaultInputListener_ && listenerBackend_) listenerBackend_->removeDefaultInputListener(*defaultInputListener_);
    defaultInputListener_.reset();
    listenerBackend_.reset();
}

void AVAudioEngineMicrophonePlatform::defaultInputChanged(std::uint64_t listenerGeneration) {
    std::lock_guard lock(coalescerMutex_);
    if (coalescer_.generation != listenerGeneration) return;
    {
        std::lock_guard counterLock(generations_->defaultInputMutex);
        ++generations_->defaultInput;
    }
    ++coalescer_.pendingCount;
    if (coalescer_.deliveryScheduled) return;
    coalescer_.deliveryScheduled = true;
    const std::weak_ptr<AVAudioEngineMicrophonePlatform> weakSelf = weak_from_this();
    timers_.schedule(routeListenerQueue_, "default_input_coalescing", micPlatformDuration(configuration_.defaultInputCoalescing),
                     [weakSelf, listenerGeneration] {
                         if (const auto self = weakSelf.lock()) self->deliverDefaultInputChange(listenerGeneration);
                     });
}

void AVAudioEngineMicrophonePlatform::deliverDefaultInputChange(std::uint64_t listenerGeneration) {
    std::uint64_t count = 0;
    {
        std::lock_guard lock(coalescerMutex_);
        if (coalescer_.generation != listenerGeneration || !coalescer_.deliveryScheduled) return;
        count = coalescer_.pendingCount;
        coalescer_.pendingCount = 0;
        coalescer_.deliveryScheduled = false;
    }
    AudioCaptureDiagnostics::appendAsync("audio_default_input_changed notifications=" + std::to_string(count) + " " +
                                             AudioCaptureDiagnostics::defaultInputDeviceSummary(),
                                         Observability::currentCaptureCorrelation());
    NotificationCenter::defaultCenter().post(AppNotifications::tolvaneMicrophoneSelectionDidChange);
    const std::weak_ptr<AVAudioEngineMicrophonePlatform> weakSelf = weak_from_this();
    queue_->async([weakSelf, listenerGeneration] {
        const auto self = weakSelf.lock();
        if (!self) return;
        {
            std::lock_guard lock(self->coalescerMutex_);
            if (self->coalescer_.generation != listenerGeneration) return;
        }
        self->refreshActiveTapSignalPolicyLocked();
        if (self->recoveryRetryPending_ && self->activeStartRequestLocked_ && !self->running_) {
            self->scheduleRecoveryRetryLocked(self->recoveryEpisodeGeneration_, self->configuration_.recoveryRouteChangeDebounce,
                                              "route_change");
        }
    });
}

bool AVAudioEngineMicrophonePlatform::engineRunsLocked(platform::AudioEngine& engine) {
    if (configuration_.engineRunningProbe) return configuration_.engineRunningProbe(engine);
    try {
        return catchingObjCException<bool>([&] { return engine.isRunning(); });
    } catch (const std::exception&) {
        return false;
    }
}

void AVAudioEngineMicrophonePlatform::handleConfigurationChangeLocked(const std::shared_ptr<platform::AudioEngine>& engine) {
    if (engine != audioEngine_) return;
    const bool engineRuns = engineRunsLocked(*engine);
    std::optional<platform::AudioFormat> format;
    if (prepared_ || engineRuns) {
        try {
            format = catchingObjCException<platform::AudioFormat>([&] { return engine->outputFormat(); });
        } catch (const std::exception&) {
        }
    }
    const double sampleRate = format ? format->sampleRate : 0;
    const std::uint32_t channels = format ? format->channelCount : 0;
    micPlatformLine("shared_mic_engine_configuration_changed sr=" + numberText(sampleRate) + " ch=" + std::to_string(channels) +
                    " isRunning=" + micPlatformBool(running_) + " engine_is_running=" + micPlatformBool(engineRuns) + " " +
                    AudioCaptureDiagnostics::defaultInputDeviceSummary());
    logger_.info("shared_mic_engine_configuration_changed",
                 {{"sr", sampleRate}, {"ch", channels}, {"isRunning", running_}, {"engine_is_running", engineRuns}});
    refreshActiveTapSignalPolicyLocked();

    auto notBluetooth = [this](const std::optional<MeetingInputDeviceAttempt>& attempt) {
        return attempt && attempt->deviceID() && bluetoothState(*attempt->deviceID()) == std::optional<bool>(false);
    };
    if (prepared_ && buildAttempts() == preparedRouteSnapshot_ && notBluetooth(preparedAttempt_) && preparedInputConfiguration_ &&
        preparedInputConfiguration_ == InputConfigurationSnapshot::from(format)) {
        preparedConfigurationGeneration_ = configurationGeneration();
        micPlatformLine("shared_mic_engine_configuration_change_ignored reason=unchanged_prepared_setup");
        return;
    }
    if (!prepared_ && engineRuns && running_ && notBluetooth(committedAttempt_) && committedInputSampleRate_ > 0 && format &&
        format->sampleRate == committedInputSampleRate_ && format->channelCount == committedInputChannelCount_ &&
        buildAttempts() == committedRouteSnapshot_) {
        micPlatformLine("shared_mic_engine_configuration_change_ignored reason=unchanged_running_route");
        return;
    }
    callbackQueue_->async([] { NotificationCenter::defaultCenter().post(AppNotifications::tolvaneMicrophoneSelectionDidChange); });
    if (prepared_) {
        micPlatformLine("shared_mic_engine_prepared_discarded reason=configuration_changed");
        tearDownLocked(false);
        installRouteChangeObserversLocked();
        return;
    }
    recoverFromConfigurationChangeLocked(engine);
}

// ---------------------------------------------------------------- recovery

void AVAudioEngineMicrophonePlatform::recoverFromConfigurationChangeLocked(const std::shared_ptr<platform::AudioEngine>& engine) {
    if (!running_ || engine != audioEngine_) return;
    if (engineRunsLocked(*engine)) return;  // reconfigured in place: the tap keeps delivering
    if (activeStartRequestLocked_) recoverAfterLivenessFailureLocked("configuration_change");
}

void AVAudioEngineMicrophonePlatform::recoverAfterLivenessFailureLocked(const std::string& trigger) {
    if (recoveryProbationGeneration_ && *recoveryProbationGeneration_ == recoveryEpisodeGeneration_) {
        recoveryProbationGeneration_.reset();
        recoveryProbationStartedAt_.reset();
        tearDownLocked(true);
        scheduleNextRecoveryRetryLocked(recoveryEpisodeGeneration_);
        return;
    }
    ++recoveryEpisodeGeneration_;
    ++recoveryScheduleGeneration_;
    nextRecoveryRetryIndex_ = 0;
    recoveryAttemptCount_ = 0;
    recoveryRetryPending_ = false;
    terminalRecoveryGeneration_.reset();
    recoveryProbationGeneration_.reset();
    recoveryProbationStartedAt_.reset();
    attemptRecoveryLocked(recoveryEpisodeGeneration_, trigger);
}

void AVAudioEngineMicrophonePlatform::scheduleNextRecoveryRetryLocked(std::uint64_t episodeGeneration) {
    if (episodeGeneration != recoveryEpisodeGeneration_ || !activeStartRequestLocked_ || running_) return;
    if (nextRecoveryRetryIndex_ >= configuration_.recoveryRetryDelays.size()) {
        exhaustRecoveryLocked(episodeGeneration);
        return;
    }
    const Seconds delay = configuration_.recoveryRetryDelays[nextRecoveryRetryIndex_];
    ++nextRecoveryRetryIndex_;
    scheduleRecoveryRetryLocked(episodeGeneration, delay, "backoff");
}

void AVAudioEngineMicrophonePlatform::scheduleRecoveryRetryLocked(std::uint64_t episodeGeneration, Seconds delay,
                                                                  const std::string& trigger) {
    const std::uint64_t schedule = ++recoveryScheduleGeneration_;
    recoveryRetryPending_ = true;
    micPlatformLine("shared_mic_engine_config_change_recovery_scheduled retry=" + std::to_string(nextRecoveryRetryIndex_) +
                    " delay_s=" + numberText(delay.count()) + " trigger=" + trigger);
    const std::weak_ptr<AVAudioEngineMicrophonePlatform> weakSelf = weak_from_this();
    timers_.schedule(queue_, "shared_mic_recovery_retry", micPlatformDuration(delay), [weakSelf, episodeGeneration, schedule, trigger] {
        const auto self = weakSelf.lock();
        if (!self) return;
        if (episodeGeneration != self->recoveryEpisodeGeneration_ || schedule != self->recoveryScheduleGeneration_ ||
            !self->recoveryRetryPending_ || !self->activeStartRequestLocked_ || self->running_) {
            return;
        }
        self->recoveryRetryPending_ = false;
        self->attemptRecoveryLocked(episodeGeneration, trigger);
    });
}

void AVAudioEngineMicrophonePlatform::attemptRecoveryLocked(std::uint64_t episodeGeneration, const std::string& trigger) {
    if (episodeGeneration != recoveryEpisodeGeneration_ || !activeStartRequestLocked_) return;
    const std::int64_t attempt = ++recoveryAttemptCount_;
    micPlatformLine("shared_mic_engine_config_change_recovery_attempt attempt=" + std::to_string(attempt) + " trigger=" + trigger);
    logger_.info("shared_mic_engine_config_change_recovery_attempt", {{"attempt", attempt}, {"trigger", trigger}});
    const StartRequest request = *activeStartRequestLocked_;
    const auto diagnostics = makeDiagnostics(AudioEngineLifecycleSnapshot::Operation::recovery, request.vpioEnabled, request.bufferSize);
    activeLifecycleDiagnosticsLocked_ = diagnostics;
    diagnostics->recordCrashRecovery(CrashAudioContext::reasonFromTrigger(trigger));
    try {
        configureAndStartLocked(request.vpioEnabled, request.bufferSize, request.tapHandler, true, std::nullopt, true);
        completeRecoveryLocked(episodeGeneration, attempt, trigger);
        enterLocked(Phase::ready);
        diagnostics->finish();
    } catch (...) {
        const auto error = std::current_exception();
        diagnostics->finish(error);
        if (isMicrophonePlatformError(error, PlatformErrorKind::startupCancelled)) {
            micPlatformLine("shared_mic_engine_config_change_recovery_cancelled attempt=" + std::to_string(attempt) + " trigger=" + trigger);
        } else {
            micPlatformLine("shared_mic_engine_config_change_recovery_failed attempt=" + std::to_string(attempt) + " trigger=" + trigger +
                            " " + AudioCaptureDiagnostics::errorFields(error));
            logger_.error("shared_mic_engine_config_change_recovery_failed",
                          {{"attempt", attempt},
                           {"trigger", trigger},
                           {"error_type", TelemetryErrorClassifier::classify(error)},
                           {"error_detail", platform::privateValue(describeError(error))}});
            installRouteChangeObserversLocked();
            scheduleNextRecoveryRetryLocked(episodeGeneration);
        }
    }
    activeLifecycleDiagnosticsLocked_.reset();
}

void AVAudioEngineMicrophonePlatform::completeRecoveryLocked(std::uint64_t episodeGeneration, std::int64_t attempt,
                                                             const std::string& trigger) {
    if (episodeGeneration != recoveryEpisodeGeneration_ || !activeStartRequestLocked_ || !running_) return;
    ++recoveryScheduleGeneration_;
    recoveryRetryPending_ = false;
    terminalRecoveryGeneration_.reset();
    recoveryProbationGeneration_ = episodeGeneration;
    recoveryProbationStartedAt_ = uptime();
    micPlatformLine("shared_mic_engine_config_change_recovery_ready attempt=" + std::to_string(attempt) + " trigger=" + trigger);
    logger_.info("shared_mic_engine_config_change_recovery_ready", {{"attempt", attempt}, {"trigger", trigger}});
}

void AVAudioEngineMicrophonePlatform::completeRecoveryProbationIfHealthyLocked(std::uint64_t nowUptimeNanoseconds) {
    if (!recoveryProbationGeneration_ || *recoveryProbationGeneration_ != recoveryEpisodeGeneration_ || !recoveryProbationStartedAt_) {
        return;
    }
    const std::uint64_t started = *recoveryProbationStartedAt_;
    const std::uint64_t elapsed = nowUptimeNanoseconds >= started ? nowUptimeNanoseconds - started : 0;
    if (elapsed < micPlatformNanoseconds(configuration_.recoveryProbation)) return;
    recoveryProbationGeneration_.reset();
    recoveryProbationStartedAt_.reset();
    ++recoveryScheduleGeneration_;
    nextRecoveryRetryIndex_ = 0;
    recoveryAttemptCount_ = 0;
    recoveryRetryPending_ = false;
    terminalRecoveryGeneration_.reset();
    micPlatformLine("shared_mic_engine_config_change_recovery_succeeded episode=" + std::to_string(recoveryEpisodeGeneration_));
    logger_.info("shared_mic_engine_config_change_recovery_succeeded", {{"episode", recoveryEpisodeGeneration_}});
}

void AVAudioEngineMicrophonePlatform::exhaustRecoveryLocked(std::uint64_t episodeGeneration) {
    if (episodeGeneration != recoveryEpisodeGeneration_ || running_) return;
    activeStartRequestLocked_.reset();
    ++recoveryScheduleGeneration_;
    recoveryRetryPending_ = false;
    terminalRecoveryGeneration_ = episodeGeneration;
    recoveryProbationGeneration_.reset();
    recoveryProbationStartedAt_.reset();
    removeConfigurationChangeObserverLocked();
    removeRouteChangeObserversLocked();
    micPlatformLine("shared_mic_engine_config_change_recovery_exhausted attempts=" + std::to_string(recoveryAttemptCount_));
    logger_.error("shared_mic_engine_config_change_recovery_exhausted", {{"attempts", recoveryAttemptCount_}});
    if (!unexpectedStopHandlerLocked_) return;
    const std::weak_ptr<AVAudioEngineMicrophonePlatform> weakSelf = weak_from_this();
    callbackQueue_->async([weakSelf, episodeGeneration] {
        const auto self = weakSelf.lock();
        if (!self) return;
        std::function<void()> handler;
        self->queue_->sync([&] {
            if (episodeGeneration == self->recoveryEpisodeGeneration_ && self->terminalRecoveryGeneration_ == episodeGeneration &&
                !self->activeStartRequestLocked_ && !self->running_) {
                handler = self->unexpectedStopHandlerLocked_;
            }
        });
        if (handler) handler();
    });
}

void AVAudioEngineMicrophonePlatform::cancelRecoveryLocked(bool clearActiveRequest) {
    ++recoveryEpisodeGeneration_;
    ++recoveryScheduleGeneration_;
    nextRecoveryRetryIndex_ = 0;
    recoveryAttemptCount_ = 0;
    recoveryRetryPending_ = false;
    terminalRecoveryGeneration_.reset();
    recoveryProbationGeneration_.reset();
    recoveryProbationStartedAt_.reset();
    if (clearActiveRequest) activeStartRequestLocked_.reset();
}

// ---------------------------------------------------------------- liveness

void AVAudioEngineMicrophonePlatform::armCallbackLivenessTimerLocked(const std::shared_ptr<MutableMicrophoneTapHandler>& tapHandler) {
    const std::uint64_t generation = ++livenessTimerGeneration_;
    scheduleLivenessTickLocked(generation, tapHandler,
                               std::min(configuration_.callbackStallTimeout, configuration_.invalidBufferTimeout));
}

void AVAudioEngineMicrophonePlatform::scheduleLivenessTickLocked(std::uint64_t timerGeneration,
                                                                 const std::weak_ptr<MutableMicrophoneTapHandler>& tapHandler,
                                                                 Seconds delay) {
    const std::weak_ptr<AVAudioEngineMicrophonePlatform> weakSelf = weak_from_this();
    timers_.schedule(queue_, "shared_mic_callback_liveness", micPlatformDuration(delay), [weakSelf, timerGeneration, tapHandler] {
        const auto self = weakSelf.lock();
        const auto handler = tapHandler.lock();
        if (!self || !handler || timerGeneration != self->livenessTimerGeneration_) return;
        self->scheduleLivenessTickLocked(timerGeneration, tapHandler, self->configuration_.callbackStallCheckInterval);
        self->checkCallbackLivenessLocked(handler);
    });
}

void AVAudioEngineMicrophonePlatform::checkCallbackLivenessLocked(const std::shared_ptr<MutableMicrophoneTapHandler>& tapHandler) {
    if (!running_ || !activeStartRequestLocked_ || recoveryRetryPending_ || tapHandler != tapHandlerBox_) return;
    const std::uint64_t now = uptime();
    if (const auto event = tapHandler->takeSignalDiagnosticEvent()) logSignalSnapshotLocked(*tapHandler, *event);
    const auto view = tapHandler->livenessView();
    std::optional<std::string> trigger;
    std::uint64_t span = 0;
    if (view.monitoringCallbacks) {
        const auto& last = view.lastCallbackUptimeNanoseconds;
        const auto& invalidSince = view.invalidBuffersSinceUptimeNanoseconds;
        if (invalidSince && last && *last >= *invalidSince &&
            *last - *invalidSince >= micPlatformNanoseconds(configuration_.invalidBufferTimeout)) {
            trigger = "invalid_buffers";
            span = *last - *invalidSince;
        } else if (last && now >= *last && now - *last >= micPlatformNanoseconds(configuration_.callbackStallTimeout)) {
            trigger = "callback_stall";
            span = now - *last;
        }
    }
    if (!trigger) {
        completeRecoveryProbationIfHealthyLocked(now);
        return;
    }
    const bool engineRuns = audioEngine_ && engineRunsLocked(*audioEngine_);
    if (*trigger == "invalid_buffers") {
        micPlatformLine("shared_mic_engine_invalid_buffers invalid_buffer_s=" + micPlatformSeconds(span) +
                        " engine_is_running=" + micPlatformBool(engineRuns));
        logger_.error("shared_mic_engine_invalid_buffers",
                      {{"invalid_buffer_s", static_cast<double>(span) / 1e9}, {"engine_is_running", engineRuns}});
    } else {
        micPlatformLine("shared_mic_engine_callback_stalled callback_gap_s=" + micPlatformSeconds(span) +
                        " engine_is_running=" + micPlatformBool(engineRuns));
        logger_.error("shared_mic_engine_callback_stalled",
                      {{"callback_gap_s", static_cast<double>(span) / 1e9}, {"engine_is_running", engineRuns}});
    }
    logSignalSnapshotLocked(*tapHandler, *trigger);
    cancelLivenessTimerLocked();
    recoverAfterLivenessFailureLocked(*trigger);
}

void AVAudioEngineMicrophonePlatform::refreshActiveTapSignalPolicyLocked() {
    if (!tapHandlerBox_ || !lastSucceededAttemptLocked_) return;
    std::optional<bool> bluetooth;
    if (const auto explicitDevice = lastSucceededAttemptLocked_->explicitDeviceID()) {
        bluetooth = bluetoothState(*explicitDevice);
    } else if (const auto attempts = buildAttempts()) {
        const auto implicitAttempt = std::ranges::find_if(*attempts, [](const auto& candidate) { return candidate.usesImplicitSystemDefault(); });
        if (implicitAttempt != attempts->end() && implicitAttempt->deviceID()) bluetooth = bluetoothState(*implicitAttempt->deviceID());
    }
    const bool required = bluetooth.value_or(true);
    if (tapHandlerBox_->setRequiresNonZeroSignal(required)) {
        micPlatformLine(std::string("shared_mic_engine_startup_signal_policy_changed requires_nonzero=") + micPlatformBool(required));
    }
}

}  // namespace tolvane
