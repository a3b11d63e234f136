#pragma once
// Follows one lifecycle operation of the microphone engine (a start, a
// prepare, a recovery or a stop) from its request to its end: the phase it is
// in and how long each phase took, device attempts, route source, transport
// and the recorded error. It reports an `AudioEngineLifecycleSnapshot` when
// the operation ends (every start and recovery, any slow operation) and once
// when it passes its slowness threshold while still running. Each snapshot
// becomes one "audio_engine_lifecycle" diagnostics log line and one
// telemetry event. Objects without a scope also leave crash breadcrumbs.
//
//     auto diagnostics = AudioEngineLifecycleDiagnostics::make({.operation = Operation::start, .bufferSize = 4096});
//     diagnostics->enter(Phase::setDevice);
//     diagnostics->beginAttempt("selected", "usb", false);
//     diagnostics->finish();          // or finish(std::current_exception())
//
// Made as a `std::shared_ptr`; the slowness timer holds it weakly. Any thread
// may call anything; snapshots reach the sink on the object's own emission
// queue, in order. Everything after the first `finish` is ignored.

#include "base/Clock.hpp"
#include "base/EnumTable.hpp"
#include "base/SerialQueue.hpp"
#include "core/crash/CrashAudioContext.hpp"

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tolvane {

struct AudioEngineLifecycleSnapshot {
    enum class Operation { start, prepare, recovery, stop };
    friend constexpr auto enumTable(Operation) {
        using enum Operation;
        return enumRawValues<Operation>({{start, "start"}, {prepare, "prepare"}, {recovery, "recovery"}, {stop, "stop"}});
    }
    enum class Scope { sharedSubscriptionQueue };
    friend constexpr auto enumTable(Scope) {
        return enumRawValues<Scope>({{Scope::sharedSubscriptionQueue, "shared_subscription_queue"}});
    }
    enum class Outcome { success, failure, cancelled, slow };
    friend constexpr auto enumTable(Outcome) {
        using enum Outcome;
        return enumRawValues<Outcome>({{success, "success"}, {failure, "failure"}, {cancelled, "cancelled"}, {slow, "slow"}});
    }
    enum class Phase {
        queueWait,
        routeResolution,
        setDevice,
        inputNode,
        voiceProcessing,
        ducking,
        inputFormat,
        installTap,
        prepareEngine,
        startEngine,
        firstBuffer,
        validateRoute,
        teardown,
        ready,
    };
    friend constexpr auto enumTable(Phase) {
        using enum Phase;
        return enumRawValues<Phase>({
            {queueWait, "queue_wait"},
            {routeResolution, "route_resolution"},
            {setDevice, "set_device"},
            {inputNode, "input_node"},
            {voiceProcessing, "voice_processing"},
            {ducking, "ducking"},
            {inputFormat, "input_format"},
            {installTap, "install_tap"},
            {prepareEngine, "prepare_engine"},
            {startEngine, "start_engine"},
            {firstBuffer, "first_buffer"},
            {validateRoute, "validate_route"},
            {teardown, "teardown"},
            {ready, "ready"},
        });
    }

    std::string attemptID;
    Operation operation = Operation::start;
    std::optional<Scope> scope;
    Outcome outcome = Outcome::success;
    Phase phase = Phase::queueWait;
    std::int64_t elapsedMilliseconds = 0;
    std::int64_t phaseMilliseconds = 0;
    std::int64_t attemptCount = 0;
    bool prepared = false;
    bool vpioEnabled = false;
    std::uint32_t bufferSize = 0;
    std::string routeSource;
    std::string transport;
    std::optional<std::string> lastErrorType;
    std::optional<Phase> lastErrorPhase;
    bool wasSlow = false;
    std::map<Phase, std::int64_t> phaseDurationsMilliseconds;
    std::optional<std::string> workflowID;
    std::optional<std::string> consumer;

    // The telemetry properties (and the fields of the log line).
    [[nodiscard]] std::map<std::string, std::string> props() const;
    // "audio_engine_lifecycle " and every "key=value" of `props`, sorted, blank-separated.
    [[nodiscard]] std::string localLogLine() const;

    bool operator==(const AudioEngineLifecycleSnapshot&) const = default;
};

class AudioEngineLifecycleDiagnostics : public std::enable_shared_from_this<AudioEngineLifecycleDiagnostics> {
public:
    using Operation = AudioEngineLifecycleSnapshot::Operation;
    using Scope = AudioEngineLifecycleSnapshot::Scope;
    using Outcome = AudioEngineLifecycleSnapshot::Outcome;
    using Phase = AudioEngineLifecycleSnapshot::Phase;
    using SnapshotSink = std::function<void(const AudioEngineLifecycleSnapshot&)>;
    using CrashSink = std::function<void(const CrashAudioContext::Record&)>;

    struct Configuration {
        Operation operation = Operation::start;
        std::optional<Scope> scope{};
        bool vpioEnabled = false;
        std::uint32_t bufferSize = 0;
        std::chrono::nanoseconds slowThreshold = std::chrono::seconds(5);
        // The monotonic clock and the slowness timer; the system clock when null.
        std::shared_ptr<Clock> clock{};
        // Without scheduling, slowness is judged only at `finish`.
        bool automaticallySchedule = true;
        // Null: breadcrumbs go to the crash context.
        CrashSink crashSink{};
        // Null: the diagnostics log line and the telemetry event.
        SnapshotSink sink{};
    };

    [[nodiscard]] static std::shared_ptr<AudioEngineLifecycleDiagnostics> make(Configuration configuration);
    ~AudioEngineLifecycleDiagnostics();
    AudioEngineLifecycleDiagnostics(const AudioEngineLifecycleDiagnostics&) = delete;
    AudioEngineLifecycleDiagnostics& operator=(const AudioEngineLifecycleDiagnostics&) = delete;

    void enter(Phase phase);
    // `source`: "selected", "system_default" or "built_in" (else "unknown");
    // `transport`: a log-safe transport label (else "unknown").
    void beginAttempt(std::string_view source, std::string_view transport, bool prepared);
    void noteError(const std::exception_ptr& error);
    // No error means success; a cancellation gives "cancelled".
    void finish(const std::exception_ptr& error = nullptr);
    void recordCrashTeardown(CrashAudioContext::Phase phase, CrashAudioContext::Reason reason);
    void recordCrashRecovery(CrashAudioContext::Reason reason);

    [[nodiscard]] const std::string& attemptID() const { return attemptID_; }
    [[nodiscard]] std::uint32_t crashAttemptToken() const { return crashAttemptToken_; }
    // Waits until every snapshot produced so far has reached the sink.
    void waitForEmissions();

    // The accepted transport label, else "unknown".
    [[nodiscard]] static std::string safeTransport(std::string_view label);
    // The default sink: the diagnostics log line (asynchronously) and the telemetry event.
    static void sendToDiagnosticsAndTelemetry(const AudioEngineLifecycleSnapshot& snapshot);

private:
    struct State {
        Phase phase = Phase::queueWait;
        std::uint64_t phaseStartedAt = 0;
        std::uint64_t latestTime = 0;
        std::map<Phase, std::uint64_t> phaseDurations;
        std::int64_t attemptCount = 0;
        bool prepared = false;
        std::string routeSource = "unknown";
        std::string transport = "unknown";
        CrashAudioContext::Transport crashTransport = CrashAudioContext::Transport::unknown;
        bool crashHasNativeProgress = false;
        std::optional<std::string> lastErrorType;
        std::optional<Phase> lastErrorPhase;
        bool reportedSlow = false;
        bool finished = false;
    };

    explicit AudioEngineLifecycleDiagnostics(Configuration configuration);
    void startTimer();
    void reportSlowness();
    void sendBreadcrumbLocked(CrashAudioContext::Kind kind, CrashAudioContext::Phase phase,
                              CrashAudioContext::Outcome outcome, CrashAudioContext::Reason reason);
    [[nodiscard]] CrashAudioContext::Phase currentCrashPhaseLocked() const;
    [[nodiscard]] AudioEngineLifecycleSnapshot snapshotLocked(std::uint64_t at, Outcome outcome, bool wasSlow) const;
    void emitLocked(AudioEngineLifecycleSnapshot snapshot);

    const std::string attemptID_;
    const Operation operation_;
    const std::optional<Scope> scope_;
    const bool vpioEnabled_;
    const std::uint32_t bufferSize_;
    std::optional<std::string> workflowID_;
    std::optional<std::string> consumer_;
    const std::uint32_t crashAttemptToken_;
    const std::shared_ptr<Clock> clock_;
    const std::uint64_t startedAt_;
    const std::uint64_t slowThresholdNanoseconds_;
    const bool automaticallySchedule_;
    const CrashSink crashSink_;
    const SnapshotSink sink_;

    mutable std::mutex mutex_;  // guards `state_`; the crash sink runs inside it, the snapshot sink never
    State state_;
    std::mutex timerMutex_;  // guards `timer_`, which is cancelled outside `mutex_`
    std::unique_ptr<TimerSource::Timer> timer_;
    SerialQueue emissionQueue_{"com.tolvane.audio-engine-lifecycle-diagnostics.emit", QualityOfService::utility};
};

}  // namespace tolvane
