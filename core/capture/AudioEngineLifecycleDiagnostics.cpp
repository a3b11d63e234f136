#include "core/capture/AudioEngineLifecycleDiagnostics.hpp"

#include "base/UUID.hpp"
#include "core/capture/AudioCaptureDiagnostics.hpp"
#include "core/crash/TLVCrashContext.hpp"
#include "core/foundation/Observability.hpp"
#include "core/telemetry/Telemetry.hpp"
#include "core/telemetry/TelemetryErrorClassifier.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <vector>

namespace tolvane {

namespace {

using Snapshot = AudioEngineLifecycleSnapshot;

constexpr std::array<std::string_view, 3> kAcceptedRouteSources = {"selected", "system_default", "built_in"};
constexpr std::array<std::string_view, 15> kAcceptedTransports = {
    "none",          "built-in",           "bluetooth",           "bluetooth-le",           "usb",
    "aggregate",     "virtual",            "unknown",             "aggregate-built-in",     "aggregate-bluetooth",
    "aggregate-bluetooth-le", "aggregate-usb", "aggregate-aggregate", "aggregate-virtual", "aggregate-unknown"};

std::uint64_t lifecycleSaturatingAdd(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::uint64_t lifecycleSince(std::uint64_t later, std::uint64_t earlier) { return later > earlier ? later - earlier : 0; }

std::int64_t lifecycleMilliseconds(std::uint64_t nanoseconds) { return static_cast<std::int64_t>(nanoseconds / 1'000'000); }

std::string lifecycleBool(bool value) { return value ? "true" : "false"; }

// The platform's own start cancellation counts as a cancellation too.
bool isLifecycleCancellation(const std::exception_ptr& error) {
    if (isCancellation(error)) return true;
    try {
        std::rethrow_exception(error);
    } catch (const Error& known) {
        return known.caseName() == "startupCancelled";
    } catch (...) {
        return false;
    }
}

CrashAudioContext::Operation crashOperationOf(Snapshot::Operation operation) {
    switch (operation) {
        case Snapshot::Operation::start: return CrashAudioContext::Operation::start;
        case Snapshot::Operation::prepare: return CrashAudioContext::Operation::prepare;
        case Snapshot::Operation::recovery: return CrashAudioContext::Operation::recovery;
        case Snapshot::Operation::stop: return CrashAudioContext::Operation::stop;
    }
    return CrashAudioContext::Operation::start;
}

CrashAudioContext::Phase crashPhaseOf(Snapshot::Phase phase) {
    // The breadcrumb numbers are the lifecycle numbers plus one (0 is none).
    return static_cast<CrashAudioContext::Phase>(static_cast<std::uint8_t>(phase) + 1);
}

}  // namespace

// ---------------------------------------------------------------- snapshot

std::map<std::string, std::string> AudioEngineLifecycleSnapshot::props() const {
    std::map<std::string, std::string> result{
        {"attempt_id", attemptID},
        {"operation", std::string(rawValue(operation))},
        {"outcome", std::string(rawValue(outcome))},
        {"phase", std::string(rawValue(phase))},
        {"elapsed_ms", std::to_string(elapsedMilliseconds)},
        {"phase_ms", std::to_string(phaseMilliseconds)},
        {"attempt_count", std::to_string(attemptCount)},
        {"prepared", lifecycleBool(prepared)},
        {"vpio", lifecycleBool(vpioEnabled)},
        {"buffer_size", std::to_string(bufferSize)},
        {"route_source", routeSource},
        {"transport", transport},
        {"was_slow", lifecycleBool(wasSlow)},
    };
    if (lastErrorType) result["last_error_type"] = *lastErrorType;
    if (lastErrorPhase) result["last_error_phase"] = std::string(rawValue(*lastErrorPhase));
    if (scope) result["scope"] = std::string(rawValue(*scope));
    if (workflowID) result["workflow_id"] = *workflowID;
    if (consumer) result["consumer"] = *consumer;
    for (const auto& [visited, milliseconds] : phaseDurationsMilliseconds) {
        result["phase_" + std::string(rawValue(visited)) + "_ms"] = std::to_string(milliseconds);
    }
    return result;
}

std::string AudioEngineLifecycleSnapshot::localLogLine() const {
    std::vector<std::string> fields;
    for (const auto& [key, value] : props()) fields.push_back(key + "=" + value);
    std::sort(fields.begin(), fields.end());
    std::string line = "audio_engine_lifecycle";
    for (const auto& field : fields) line += " " + field;
    return line;
}

// ---------------------------------------------------------------- diagnostics

std::shared_ptr<AudioEngineLifecycleDiagnostics> AudioEngineLifecycleDiagnostics::make(Configuration configuration) {
    const bool schedule = configuration.automaticallySchedule;
    std::shared_ptr<AudioEngineLifecycleDiagnostics> made(new AudioEngineLifecycleDiagnostics(std::move(configuration)));
    if (schedule) made->startTimer();
    return made;
}

AudioEngineLifecycleDiagnostics::AudioEngineLifecycleDiagnostics(Configuration configuration)
    : attemptID_(UUID().lowercasedString()),
      operation_(configuration.operation),
      scope_(configuration.scope),
      vpioEnabled_(configuration.vpioEnabled),
      bufferSize_(configuration.bufferSize),
      crashAttemptToken_(configuration.scope ? 0 : static_cast<std::uint32_t>(TLVNextCrashAttempt())),
      clock_(configuration.clock ? std::move(configuration.clock) : Clock::system()),
      startedAt_(clock_->uptimeNanoseconds()),
      slowThresholdNanoseconds_(static_cast<std::uint64_t>(std::max<std::int64_t>(0, configuration.slowThreshold.count()))),
      automaticallySchedule_(configuration.automaticallySchedule),
      crashSink_(configuration.crashSink ? std::move(configuration.crashSink)
                                         : CrashSink([](const CrashAudioContext::Record& record) {
                                               if (record.attempt != 0 || record.kind == CrashAudioContext::Kind::workflowChange) {
                                                   (void)TLVRecordCrashBreadcrumb(record.packed());
                                               }
                                           })),
      sink_(configuration.sink ? std::move(configuration.sink) : SnapshotSink(&sendToDiagnosticsAndTelemetry)) {
    if (const auto correlation = Observability::currentCaptureCorrelation()) {
        consumer_ = std::string(rawValue(correlation->consumer));
        if (UUID::fromString(correlation->workflowID)) workflowID_ = correlation->workflowID;
    }
    state_.phaseStartedAt = startedAt_;
    state_.latestTime = startedAt_;
}

AudioEngineLifecycleDiagnostics::~AudioEngineLifecycleDiagnostics() {
    std::unique_ptr<TimerSource::Timer> timer;
    {
        std::lock_guard lock(timerMutex_);
        timer = std::move(timer_);
    }
    if (timer) timer->cancel();
}

void AudioEngineLifecycleDiagnostics::startTimer() {
    auto timer = clock_->start("audio_engine_lifecycle_slow", std::chrono::nanoseconds(static_cast<std::int64_t>(
                                   std::min<std::uint64_t>(slowThresholdNanoseconds_, std::numeric_limits<std::int64_t>::max()))),
                               [weak = weak_from_this()] {
                                   if (const auto self = weak.lock()) self->reportSlowness();
                               });
    std::lock_guard lock(timerMutex_);
    timer_ = std::move(timer);
}

void AudioEngineLifecycleDiagnostics::reportSlowness() {
    const std::uint64_t now = clock_->uptimeNanoseconds();
    std::lock_guard lock(mutex_);
    if (state_.finished || state_.reportedSlow) return;
    state_.latestTime = std::max(state_.latestTime, now);
    if (lifecycleSince(state_.latestTime, startedAt_) < slowThresholdNanoseconds_) return;
    state_.reportedSlow = true;
    emitLocked(snapshotLocked(state_.latestTime, Outcome::slow, true));
}

void AudioEngineLifecycleDiagnostics::enter(Phase phase) {
    const std::uint64_t now = clock_->uptimeNanoseconds();
    std::lock_guard lock(mutex_);
    if (state_.finished) return;
    state_.latestTime = std::max(state_.latestTime, now);
    if (phase == state_.phase) return;
    auto& closed = state_.phaseDurations[state_.phase];
    closed = lifecycleSaturatingAdd(closed, lifecycleSince(state_.latestTime, state_.phaseStartedAt));
    state_.phase = phase;
    state_.phaseStartedAt = state_.latestTime;
    if (phase == Phase::queueWait) return;
    state_.crashHasNativeProgress = true;
    sendBreadcrumbLocked(CrashAudioContext::Kind::phase, crashPhaseOf(phase), CrashAudioContext::Outcome::pending,
                         CrashAudioContext::Reason::none);
}

void AudioEngineLifecycleDiagnostics::beginAttempt(std::string_view source, std::string_view transport, bool prepared) {
    const bool knownSource = std::ranges::find(kAcceptedRouteSources, source) != kAcceptedRouteSources.end();
    const std::string routeSource = knownSource ? std::string(source) : "unknown";
    const std::string safe = safeTransport(transport);
    std::lock_guard lock(mutex_);
    if (state_.finished) return;
    if (state_.attemptCount < std::numeric_limits<std::int64_t>::max()) ++state_.attemptCount;
    state_.routeSource = routeSource;
    state_.transport = safe;
    state_.prepared = prepared;
    state_.crashTransport = CrashAudioContext::transportFromLabel(safe);
    state_.crashHasNativeProgress = true;
    sendBreadcrumbLocked(CrashAudioContext::Kind::attempt, currentCrashPhaseLocked(), CrashAudioContext::Outcome::pending,
                         CrashAudioContext::Reason::none);
}

void AudioEngineLifecycleDiagnostics::noteError(const std::exception_ptr& error) {
    const std::string type = TelemetryErrorClassifier::classify(error);
    std::lock_guard lock(mutex_);
    if (state_.finished) return;
    state_.lastErrorType = type;
    state_.lastErrorPhase = state_.phase;
}

void AudioEngineLifecycleDiagnostics::finish(const std::exception_ptr& error) {
    const std::uint64_t now = clock_->uptimeNanoseconds();
    Outcome outcome = Outcome::success;
    std::optional<std::string> type;
    if (error) {
        type = TelemetryErrorClassifier::classify(error);
        outcome = isLifecycleCancellation(error) ? Outcome::cancelled : Outcome::failure;
    }
    {
        std::lock_guard lock(mutex_);
        if (!state_.finished) {
            state_.latestTime = std::max(state_.latestTime, now);
            state_.finished = true;
            if (state_.crashHasNativeProgress) {
                const auto crashOutcome = outcome == Outcome::success   ? CrashAudioContext::Outcome::success
                                          : outcome == Outcome::failure ? CrashAudioContext::Outcome::failure
                                                                        : CrashAudioContext::Outcome::cancelled;
                sendBreadcrumbLocked(CrashAudioContext::Kind::finish, currentCrashPhaseLocked(), crashOutcome,
                                     CrashAudioContext::Reason::none);
            }
            if (type && !state_.lastErrorType) {
                state_.lastErrorType = type;
                state_.lastErrorPhase = state_.phase;
            }
            bool emit = false;
            bool wasSlow = false;
            if (state_.reportedSlow) {
                emit = wasSlow = true;
            } else {
                const bool slow = lifecycleSince(state_.latestTime, startedAt_) >= slowThresholdNanoseconds_;
                if (slow) {
                    emit = wasSlow = true;
                } else if (!scope_) {
                    emit = operation_ == Operation::start || operation_ == Operation::recovery;
                }
            }
            if (emit) emitLocked(snapshotLocked(state_.latestTime, outcome, wasSlow));
        }
    }
    std::unique_ptr<TimerSource::Timer> timer;
    {
        std::lock_guard lock(timerMutex_);
        timer = std::move(timer_);
    }
    if (timer) timer->cancel();
}

void AudioEngineLifecycleDiagnostics::recordCrashTeardown(CrashAudioContext::Phase phase, CrashAudioContext::Reason reason) {
    std::lock_guard lock(mutex_);
    if (state_.finished) return;
    state_.crashHasNativeProgress = true;
    sendBreadcrumbLocked(CrashAudioContext::Kind::teardown, phase, CrashAudioContext::Outcome::pending, reason);
}

void AudioEngineLifecycleDiagnostics::recordCrashRecovery(CrashAudioContext::Reason reason) {
    std::lock_guard lock(mutex_);
    if (state_.finished) return;
    state_.crashHasNativeProgress = true;
    sendBreadcrumbLocked(CrashAudioContext::Kind::recovery, currentCrashPhaseLocked(), CrashAudioContext::Outcome::pending,
                         reason);
}

void AudioEngineLifecycleDiagnostics::waitForEmissions() { emissionQueue_.sync([] {}); }

std::string AudioEngineLifecycleDiagnostics::safeTransport(std::string_view label) {
    return std::ranges::find(kAcceptedTransports, label) != kAcceptedTransports.end() ? std::string(label) : "unknown";
}

void AudioEngineLifecycleDiagnostics::sendToDiagnosticsAndTelemetry(const AudioEngineLifecycleSnapshot& snapshot) {
    AudioCaptureDiagnostics::appendAsync(snapshot.localLogLine(), std::nullopt);
    Telemetry::send(TelemetryEventSpec::AudioEngineLifecycle{telemetry::AudioEngineLifecycleSnapshot{snapshot.props()}});
}

void AudioEngineLifecycleDiagnostics::sendBreadcrumbLocked(CrashAudioContext::Kind kind, CrashAudioContext::Phase phase,
                                                           CrashAudioContext::Outcome outcome,
                                                           CrashAudioContext::Reason reason) {
    if (scope_ || crashAttemptToken_ == 0) return;
    CrashAudioContext::Record record;
    record.kind = kind;
    record.operation = crashOperationOf(operation_);
    record.phase = phase;
    record.transport = state_.crashTransport;
    record.outcome = outcome;
    record.reason = reason;
    record.registeredConsumers = 0;
    record.attempt = crashAttemptToken_;
    crashSink_(record);
}

CrashAudioContext::Phase AudioEngineLifecycleDiagnostics::currentCrashPhaseLocked() const {
    return state_.phase == Phase::queueWait ? CrashAudioContext::Phase::none : crashPhaseOf(state_.phase);
}

AudioEngineLifecycleSnapshot AudioEngineLifecycleDiagnostics::snapshotLocked(std::uint64_t at, Outcome outcome,
                                                                             bool wasSlow) const {
    AudioEngineLifecycleSnapshot snapshot;
    snapshot.attemptID = attemptID_;
    snapshot.operation = operation_;
    snapshot.scope = scope_;
    snapshot.outcome = outcome;
    snapshot.phase = state_.phase;
    snapshot.elapsedMilliseconds = lifecycleMilliseconds(lifecycleSince(at, startedAt_));
    snapshot.phaseMilliseconds = lifecycleMilliseconds(lifecycleSince(at, state_.phaseStartedAt));
    snapshot.attemptCount = state_.attemptCount;
    snapshot.prepared = state_.prepared;
    snapshot.vpioEnabled = vpioEnabled_;
    snapshot.bufferSize = bufferSize_;
    snapshot.routeSource = state_.routeSource;
    snapshot.transport = state_.transport;
    snapshot.lastErrorType = state_.lastErrorType;
    snapshot.lastErrorPhase = state_.lastErrorPhase;
    snapshot.wasSlow = wasSlow;
    auto durations = state_.phaseDurations;
    auto& current = durations[state_.phase];
    current = lifecycleSaturatingAdd(current, lifecycleSince(at, state_.phaseStartedAt));
    for (const auto& [phase, nanoseconds] : durations) snapshot.phaseDurationsMilliseconds[phase] = lifecycleMilliseconds(nanoseconds);
    snapshot.workflowID = workflowID_;
    snapshot.consumer = consumer_;
    return snapshot;
}

void AudioEngineLifecycleDiagnostics::emitLocked(AudioEngineLifecycleSnapshot snapshot) {
    emissionQueue_.async([sink = sink_, snapshot = std::move(snapshot)] { sink(snapshot); });
}

}  // namespace tolvane
