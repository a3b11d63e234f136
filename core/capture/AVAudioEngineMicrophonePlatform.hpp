#pragma once
// The process's microphone engine platform over the capture layer's audio
// engines: opens the microphone on one of an ordered list of device attempts
// (or the system default without a builder), switches voice processing,
// installs one tap whose buffers go through a `MutableMicrophoneTapHandler`,
// waits for a first usable buffer before a start succeeds, and tears the
// engine down again. It also prewarms (prepare, then a fast start from the
// prepared engine), keeps a running engine alive (configuration changes, a
// liveness check every second, recovery with backoff and probation) and
// follows the default input (listener bursts coalesced into one
// "audio_default_input_changed" line and one
// `tolvaneMicrophoneSelectionDidChange` notification).
//
// All engine state lives on the queue "com.tolvane.shared-mic-platform"; the
// public operations run synchronously on it and stop the process when called
// from it. Every delay runs on the injected clock. An engine object is never
// started again once torn down: every teardown makes the next use build a new
// one.
//
//     auto platform = AVAudioEngineMicrophonePlatform::make();
//     platform->configureAndStart(false, 4096, [](const platform::PcmBuffer& buffer, const platform::AudioTime&) {...});
//     platform->stopEngine();

#include "base/Clock.hpp"
#include "base/SerialQueue.hpp"
#include "core/capture/AudioEngineLifecycleDiagnostics.hpp"
#include "core/capture/CaptureQueueTimers.hpp"
#include "core/capture/MeetingInputDeviceAttempt.hpp"
#include "core/capture/MicrophoneEnginePlatform.hpp"
#include "core/capture/MutableMicrophoneTapHandler.hpp"
#include "platform/capture/AudioCapture.hpp"
#include "platform/log/Logger.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tolvane {

class AVAudioEngineMicrophonePlatform final : public MicrophoneEnginePlatform,
                                              public std::enable_shared_from_this<AVAudioEngineMicrophonePlatform> {
public:
    using Seconds = std::chrono::duration<double>;
    using Attempts = std::vector<MeetingInputDeviceAttempt>;

    struct Configuration {
        // Builds the attempt list afresh for every start, prewarm and route
        // comparison; null: every start follows the system default input.
        std::function<Attempts()> deviceAttemptsBuilder{};
        // Points an engine's input at a device; false when refused. Null: the
        // device manager's `setInputDevice`.
        std::function<bool(platform::AudioDeviceID, platform::AudioEngine&)> inputDeviceSetter{};
        std::vector<Seconds> recoveryRetryDelays{Seconds(0.5), Seconds(1), Seconds(2), Seconds(4), Seconds(8), Seconds(16)};
        Seconds recoveryRouteChangeDebounce{0.5};
        Seconds startupReadinessTimeout{1.0};
        Seconds startupReadinessPollInterval{0.001};
        // True: Bluetooth; false: not; absent: unknown. Null: the device manager's.
        std::function<std::optional<bool>(platform::AudioDeviceID)> bluetoothInputState{};
        // The uptime of the tap handler, the liveness check and probation, and
        // every delay; the system clock when null.
        std::shared_ptr<Clock> clock{};
        Seconds callbackStallTimeout{5.0};
        Seconds invalidBufferTimeout{2.0};
        Seconds callbackStallCheckInterval{1.0};
        Seconds recoveryProbation{5.0};
        Seconds defaultInputCoalescing{0.1};
        // One diagnostics operation per start, prepare, recovery or stop;
        // null: a new `AudioEngineLifecycleDiagnostics` on the clock.
        std::function<std::shared_ptr<AudioEngineLifecycleDiagnostics>(AudioEngineLifecycleSnapshot::Operation, bool,
                                                                       std::uint32_t)>
            lifecycleDiagnosticsFactory{};
        // Replaces the engine's running flag in configuration-change handling.
        std::function<bool(platform::AudioEngine&)> engineRunningProbe{};
        // Replaces the engine setup (voice processing, format, tap, start) by
        // one call; teardown then only replaces the engine object.
        std::function<void(platform::AudioEngine&, bool, std::uint32_t, MicrophoneTapHandler)> engineStarter{};
    };

    [[nodiscard]] static std::shared_ptr<AVAudioEngineMicrophonePlatform> make();
    [[nodiscard]] static std::shared_ptr<AVAudioEngineMicrophonePlatform> make(Configuration configuration);
    ~AVAudioEngineMicrophonePlatform() override;
    AVAudioEngineMicrophonePlatform(const AVAudioEngineMicrophonePlatform&) = delete;
    AVAudioEngineMicrophonePlatform& operator=(const AVAudioEngineMicrophonePlatform&) = delete;

    [[nodiscard]] bool isEngineRunning() override;
    [[nodiscard]] std::optional<platform::AudioFormat> inputFormat() override;
    void configureAndStart(bool vpioEnabled, std::uint32_t bufferSize, MicrophoneTapHandler tapHandler) override;
    void stopEngine() override;
    void prepare(bool vpioEnabled, std::uint32_t bufferSize, MicrophoneTapHandler tapHandler) override;
    void setUnexpectedStopHandler(std::function<void()> handler) override;

    // The attempt the running engine uses; absent when not running.
    [[nodiscard]] std::optional<MeetingInputDeviceAttempt> lastSucceededAttempt();
    // Waits until the platform's queues have run what was submitted so far
    // (for tests; not on those queues).
    void drainQueues();

    // The prewarmable prefix of an attempt list: its first attempt when it
    // names a device known not to be Bluetooth, else nothing.
    [[nodiscard]] static Attempts prewarmAttemptPrefix(
        const Attempts& attempts, const std::function<std::optional<bool>(platform::AudioDeviceID)>& bluetoothInputState);

private:
    struct StartRequest {
        bool vpioEnabled = false;
        std::uint32_t bufferSize = 0;
        MicrophoneTapHandler tapHandler;
    };
    struct InputConfigurationSnapshot {
        double sampleRate = 0;
        std::uint32_t channelCount = 0;
        platform::AudioCommonFormat commonFormat = platform::AudioCommonFormat::pcmFormatFloat32;
        bool isInterleaved = false;
        bool operator==(const InputConfigurationSnapshot&) const = default;
        static std::optional<InputConfigurationSnapshot> from(const std::optional<platform::AudioFormat>& format);
    };
    // The configuration and default-input counters, shared with the
    // callbacks that advance them on other threads.
    struct Generations {
        std::mutex configurationMutex;  // taken before defaultInputMutex when both are held
        std::uint64_t configuration = 0;
        std::mutex defaultInputMutex;
        std::uint64_t defaultInput = 0;
    };
    struct Coalescer {
        std::uint64_t pendingCount = 0;
        bool deliveryScheduled = false;
        std::uint64_t generation = 0;
    };

    explicit AVAudioEngineMicrophonePlatform(Configuration configuration);
    void checkNotOnQueue(const char* accessor) const;

    // ---- on queue_
    platform::AudioEngine& engineLocked();
    void configureAndStartLocked(bool vpioEnabled, std::uint32_t bufferSize, const MicrophoneTapHandler& tapHandler,
                                 bool startNow, const std::optional<Attempts>& attemptsOverride, bool preserveRouteObservation);
    void startConfiguredEngineLocked(bool vpioEnabled, std::uint32_t bufferSize, const MicrophoneTapHandler& tapHandler,
                                     bool startNow, bool requiresNonZeroSignal,
                                     std::optional<std::uint64_t> expectedDefaultInputGeneration,
                                     std::uint64_t cancellationGeneration);
    void startEngineLocked(bool vpioEnabled, std::uint32_t bufferSize, const MicrophoneTapHandler& tapHandler, bool startNow,
                           bool requiresNonZeroSignal, std::optional<std::uint64_t> expectedDefaultInputGeneration,
                           std::uint64_t cancellationGeneration);
    std::shared_ptr<MutableMicrophoneTapHandler> makeTapHandlerLocked(bool requiresNonZeroSignal, bool vpioEnabled,
                                                                       const MicrophoneTapHandler& tapHandler);
    void waitForStartupReadinessLocked(MutableMicrophoneTapHandler& tapHandler, std::uint64_t cancellationGeneration);
    // Sets `running_` when the start is valid; answers whether it was.
    bool validateAndCommitRunningLocked(MutableMicrophoneTapHandler& tapHandler, std::uint64_t referenceGeneration,
                                        std::optional<std::uint64_t> expectedDefaultInputGeneration);
    void recordCommittedConfigurationLocked(const std::optional<MeetingInputDeviceAttempt>& attempt,
                                            const std::optional<Attempts>& route);
    void tearDownLocked(bool preserveRouteObservation);
    void replaceEngineAfterFailureLocked();
    void recordCrashTeardownLocked(CrashAudioContext::Phase phase, std::uint32_t fallbackAttempt, CrashAudioContext::Reason reason);
    std::uint32_t crashAttemptLocked();
    void failAttemptLocked(const std::exception_ptr& error);
    void clearPreparedAndCommittedLocked();
    [[nodiscard]] std::shared_ptr<AudioEngineLifecycleDiagnostics> makeDiagnostics(AudioEngineLifecycleSnapshot::Operation operation,
                                                                                   bool vpioEnabled, std::uint32_t bufferSize) const;
    void enterLocked(AudioEngineLifecycleSnapshot::Phase phase);
    void noteErrorLocked(const std::exception_ptr& error);
    void logSignalSnapshotLocked(MutableMicrophoneTapHandler& tapHandler, const std::string& reason);

    // Prewarm.
    void markPreparedLocked(const std::optional<MeetingInputDeviceAttempt>& attempt, bool vpioEnabled, std::uint32_t bufferSize);
    bool goPreparedLocked(const MicrophoneTapHandler& tapHandler, std::optional<std::uint64_t> expectedDefaultInputGeneration,
                          std::uint64_t cancellationGeneration);

    // Observers and recovery.
    void installConfigurationChangeObserverLocked();
    void removeConfigurationChangeObserverLocked();
    void installRouteChangeObserversLocked();
    void removeRouteChangeObserversLocked();
    void handleConfigurationChangeLocked(const std::shared_ptr<platform::AudioEngine>& engine);
    void recoverFromConfigurationChangeLocked(const std::shared_ptr<platform::AudioEngine>& engine);
    void recoverAfterLivenessFailureLocked(const std::string& trigger);
    void attemptRecoveryLocked(std::uint64_t episodeGeneration, const std::string& trigger);
    void scheduleNextRecoveryRetryLocked(std::uint64_t episodeGeneration);
    void scheduleRecoveryRetryLocked(std::uint64_t episodeGeneration, Seconds delay, const std::string& trigger);
    void completeRecoveryLocked(std::uint64_t episodeGeneration, std::int64_t attempt, const std::string& trigger);
    void completeRecoveryProbationIfHealthyLocked(std::uint64_t nowUptimeNanoseconds);
    void exhaustRecoveryLocked(std::uint64_t episodeGeneration);
    void cancelRecoveryLocked(bool clearActiveRequest);
    bool engineRunsLocked(platform::AudioEngine& engine);

    // Liveness.
    void armCallbackLivenessTimerLocked(const std::shared_ptr<MutableMicrophoneTapHandler>& tapHandler);
    void scheduleLivenessTickLocked(std::uint64_t timerGeneration, const std::weak_ptr<MutableMicrophoneTapHandler>& tapHandler,
                                    Seconds delay);
    void cancelLivenessTimerLocked() { ++livenessTimerGeneration_; }
    void checkCallbackLivenessLocked(const std::shared_ptr<MutableMicrophoneTapHandler>& tapHandler);
    void refreshActiveTapSignalPolicyLocked();

    // Route listener (on routeListenerQueue_).
    void defaultInputChanged(std::uint64_t listenerGeneration);
    void deliverDefaultInputChange(std::uint64_t listenerGeneration);

    [[nodiscard]] std::optional<Attempts> buildAttempts() const;
    [[nodiscard]] std::optional<bool> bluetoothState(platform::AudioDeviceID device) const;
    [[nodiscard]] std::uint64_t uptime() const { return clock_->uptimeNanoseconds(); }
    [[nodiscard]] std::uint64_t configurationGeneration() const;
    [[nodiscard]] std::uint64_t defaultInputGeneration() const;

    const Configuration configuration_;
    const std::shared_ptr<Clock> clock_;
    const platform::Logger logger_;
    const std::shared_ptr<SerialQueue> queue_;
    const std::shared_ptr<SerialQueue> routeListenerQueue_;
    const std::shared_ptr<SerialQueue> callbackQueue_;
    CaptureQueueTimers timers_;
    const std::shared_ptr<Generations> generations_;

    // ---- confined to queue_
    std::shared_ptr<AudioEngineLifecycleDiagnostics> activeLifecycleDiagnosticsLocked_;
    std::shared_ptr<platform::AudioEngine> audioEngine_;  // null: the next use builds a new engine
    bool running_ = false;
    std::optional<MeetingInputDeviceAttempt> lastSucceededAttemptLocked_;
    double committedInputSampleRate_ = 0;
    std::uint32_t committedInputChannelCount_ = 0;
    std::optional<Attempts> committedRouteSnapshot_;
    std::optional<MeetingInputDeviceAttempt> committedAttempt_;
    std::shared_ptr<platform::AudioEngine> configurationObservedEngine_;
    std::optional<platform::AudioCaptureBackend::ListenerID> defaultInputListener_;
    std::shared_ptr<platform::AudioCaptureBackend> listenerBackend_;
    std::optional<StartRequest> activeStartRequestLocked_;
    std::uint64_t recoveryEpisodeGeneration_ = 0;
    std::uint64_t recoveryScheduleGeneration_ = 0;
    std::size_t nextRecoveryRetryIndex_ = 0;
    std::int64_t recoveryAttemptCount_ = 0;
    bool recoveryRetryPending_ = false;
    std::optional<std::uint64_t> terminalRecoveryGeneration_;
    std::optional<std::uint64_t> recoveryProbationGeneration_;
    std::optional<std::uint64_t> recoveryProbationStartedAt_;
    std::function<void()> unexpectedStopHandlerLocked_;
    std::uint64_t livenessTimerGeneration_ = 0;
    bool prepared_ = false;
    std::optional<MeetingInputDeviceAttempt> preparedAttempt_;
    std::optional<Attempts> preparedRouteSnapshot_;
    std::optional<InputConfigurationSnapshot> preparedInputConfiguration_;
    bool preparedVPIO_ = false;
    std::uint32_t preparedBufferSize_ = 0;
    std::uint64_t preparedConfigurationGeneration_ = 0;
    std::shared_ptr<MutableMicrophoneTapHandler> tapHandlerBox_;

    // ---- under their own locks
    mutable std::mutex coalescerMutex_;
    Coalescer coalescer_;
    std::atomic<std::uint64_t> startupCancellationGeneration_{0};
};

}  // namespace tolvane
