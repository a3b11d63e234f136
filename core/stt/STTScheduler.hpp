#pragma once
// The speech job scheduler: the one object between every caller of speech
// recognition and the speech runtime.
//
// - Jobs go into two slots: the interactive slot runs dictation, the
//   background slot runs meeting finalisation, then live meeting chunks, then
//   file transcriptions (arrival order within each kind). Each slot runs one
//   job at a time; the two slots run side by side, except that at most one
//   job on the Cohere engine runs at a time across both.
// - At most `meetingLiveChunkBacklogLimit` live meeting chunks wait; a newer
//   one pushes the oldest waiting chunk out with
//   `STTSchedulerError::droppedDueToBackpressure`.
// - Beside the slots it keeps at most one live dictation session (which holds
//   back the interactive slot), at most one dictation preview, and the open
//   engine sessions (leases). An engine or variant switch runs only when none
//   of these exists and no job is queued or running.
// - While a switch or cache clearing runs, and for good from `shutdown()` on,
//   new work is refused with `STTSchedulerError::unavailable`.
// - Runtime calls that stop, clear or switch something run under a watchdog
//   that reports "stt_runtime_unhealthy" to telemetry when they take longer
//   than `runtimeOperationWatchdogTimeout`; it never cancels anything.
//
// Every request is answered exactly once: with the runtime's result, the
// runtime's error, `CancellationError`, or an `STTSchedulerError`.
//
// Locking: one mutex guards all state. Every wait (for the runtime, a job, a
// preview, a switch, a live session) happens with it released, and the state
// is read again afterwards. A caller's cancellation reaches its job only
// through a stop callback that posts the cancel as background work.
//
//     auto scheduler = STTScheduler::make({.runtime = runtime});
//     STTResult result = scheduler->transcribe(path, STTJobKind::fileTranscription, stop);

#include "base/OneShot.hpp"
#include "base/Task.hpp"
#include "base/UUID.hpp"
#include "core/stt/STTResult.hpp"
#include "core/stt/STTRuntimeProtocol.hpp"
#include "base/Clock.hpp"
#include "core/stt/STTTranscribing.hpp"

#include "platform/log/Logger.hpp"

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tolvane {

class STTScheduler final : public SpeechEngineRoutedTranscribing,
                           public SpeechEngineTelemetryAttributing,
                           public STTRuntimeManaging,
                           public STTLiveDictationTranscribing,
                           public STTDictationPreviewTranscribing,
                           public SpeechEngineSwitching,
                           public SpeechEngineSwitchAvailabilityProviding,
                           public SpeechEngineSessionManaging,
                           public SpeechEngineRoutedWarmUpManaging,
                           public std::enable_shared_from_this<STTScheduler> {
public:
    struct Configuration {
        std::shared_ptr<STTRuntimeProtocol> runtime;
        // Most pending live meeting chunks; below 1 counts as 1.
        std::int64_t meetingLiveChunkBacklogLimit = 120;
        std::chrono::milliseconds runtimeOperationWatchdogTimeout = std::chrono::seconds(30);
        // How long a bounded cancel waits for a cancelled preview to end.
        std::chrono::milliseconds dictationPreviewDrainTimeout = std::chrono::seconds(2);
        // None: timers on the base `Watchdog`.
        std::shared_ptr<TimerSource> timers;
    };

    // A missing runtime is a programming error that stops the process.
    [[nodiscard]] static std::shared_ptr<STTScheduler> make(Configuration configuration);
    ~STTScheduler() override;
    STTScheduler(const STTScheduler&) = delete;
    STTScheduler& operator=(const STTScheduler&) = delete;

    // ---------------------------------------------------------------- jobs

    using SpeechEngineRoutedTranscribing::transcribe;
    // Runs on the runtime's current engine selection, read when the call arrives.
    STTResult transcribe(const std::string& audioPath, STTJobKind job, const STTProgressCallback& onProgress,
                         std::stop_token stop) override;
    // Runs on `speechEngine`, fixed for the job's life.
    STTResult transcribe(const std::string& audioPath, STTJobKind job, const SpeechEngineSelection& speechEngine,
                         const STTProgressCallback& onProgress, std::stop_token stop) override;

    // The runtime's answers, unchanged.
    [[nodiscard]] SpeechEngineSelection currentSpeechEngineSelection();
    std::optional<SpeechEngineTelemetryAttribution> currentSpeechEngineTelemetryAttribution() override;

    // A job is being admitted, queued or running, or a live dictation session
    // exists. Previews, engine sessions and switches do not count.
    [[nodiscard]] bool hasQueuedOrRunningJobs() const;

    // ---------------------------------------------------------------- runtime management

    using STTRuntimeManaging::warmUp;
    // Warm-up and readiness pass straight through to the runtime, unchecked.
    void warmUp(const STTStatusCallback& onProgress, std::stop_token stop) override;
    void warmUp(const SpeechEngineSelection& speechEngine, const STTStatusCallback& onProgress,
                std::stop_token stop) override;
    void backgroundWarmUp() override;
    STTWarmUpObservation observeWarmUpProgress() override;
    void removeWarmUpObserver(const UUID& id) override;
    bool isReady() override;
    bool isReady(const SpeechEngineSelection& speechEngine) override;

    // Refuses new work, waits for a running switch, drains the preview,
    // cancels pending jobs, ends the live session, cancels and waits for the
    // running jobs, then clears the runtime's caches and admits work again.
    void clearModelCache() override;
    // As cache clearing, then shuts the runtime down. Admission stays closed
    // for good, also against a cache clearing or switch that ends later.
    void shutdown() override;

    // ---------------------------------------------------------------- live dictation

    // Throws `STTSchedulerError::unavailable` while admission is closed;
    // `STTError` engineBusy while a session, a preview or a dictation job
    // exists; `unsupportedEngine` when the current engine cannot stream.
    UUID beginLiveDictationTranscription(const STTPartialCallback& onPartial, std::stop_token stop) override;
    void appendLiveDictationSamples(std::span<const float> samples, const UUID& sessionID,
                                    std::stop_token stop) override;
    // Waits until the appends admitted before it have returned from the
    // runtime, so the last samples are part of the result.
    STTResult finishLiveDictationTranscription(const UUID& sessionID, std::stop_token stop) override;
    // Returns once the runtime has cancelled and every admitted append has returned.
    void cancelLiveDictationTranscription(const UUID& sessionID) override;

    // ---------------------------------------------------------------- dictation preview

    // Runs outside the slots, one at a time.
    STTResult transcribeDictationPreview(std::span<const float> samples, const SpeechEngineSelection& speechEngine,
                                         std::stop_token stop) override;
    // Cancels the preview and waits for it at most `dictationPreviewDrainTimeout`.
    void cancelDictationPreview() override;

    // ---------------------------------------------------------------- engine switching and sessions

    // Each throws `STTError` engineBusy unless the scheduler is idle (a
    // preview is cancelled first, with the bounded drain), and otherwise the
    // runtime's error.
    void setSpeechEngine(SpeechEnginePreference engine, std::stop_token stop) override;
    void setSpeechEngine(SpeechEnginePreference engine, const STTStatusCallback& onProgress,
                         std::stop_token stop) override;
    void setParakeetModelVariant(ParakeetModelVariant variant, const STTStatusCallback& onProgress,
                                 std::stop_token stop) override;
    void setNemotronModelVariant(NemotronModelVariant variant, const STTStatusCallback& onProgress,
                                 std::stop_token stop) override;

    SpeechEngineSwitchAvailability engineSwitchAvailability() override;
    // Waits for a running switch; from the call on, switches are refused
    // until the lease is ended.
    SpeechEngineLease beginSpeechEngineSession() override;
    void endSpeechEngineSession(const SpeechEngineLease& lease) override;

private:
    friend struct STTSchedulerTestAccess;

    enum class SchedulerSlot { interactive, background };
    static constexpr std::array<SchedulerSlot, 2> allSlots = {SchedulerSlot::interactive,
                                                               SchedulerSlot::background};

    struct ScheduledJob {
        UUID id;
        std::string audioPath;
        STTJobKind job = STTJobKind::dictation;
        SpeechEngineSelection speechEngine;
        std::uint64_t enqueueOrder = 0;
        STTProgressCallback onProgress;
    };

    struct SlotState {
        std::vector<ScheduledJob> pendingJobs;  // arrival order
        std::optional<ScheduledJob> currentJob;
        // Runs the current job on the runtime.
        std::shared_ptr<Task<STTResult>> currentExecutionTask;
        // Waits for the execution task, then answers the caller and frees the slot.
        std::shared_ptr<Task<void>> currentWaitTask;
        // The wait task of the last finished job. A wait task cannot join its
        // own thread, so the next one to finish (or the scheduler's end) does.
        std::shared_ptr<Task<void>> finishedWaitTask;
    };

    // Task handles taken out of a slot, released once the lock is dropped.
    struct RetiredTasks {
        std::shared_ptr<Task<STTResult>> execution;
        std::shared_ptr<Task<void>> wait;
    };

    struct LiveDictationSessionState {
        enum class Phase { active, finishing, cancelling };
        Phase phase = Phase::active;
        UUID id;
        bool operator==(const LiveDictationSessionState&) const = default;
    };

    struct DictationPreviewExecution {
        UUID id;
        std::shared_ptr<Task<STTResult>> task;
    };

    using Lock = std::unique_lock<std::mutex>;

    explicit STTScheduler(Configuration configuration);

    // Jobs.
    void enqueue(ScheduledJob job, const OneShot<STTResult>& reply, const std::stop_token& stop);
    SlotState& slotState(SchedulerSlot slot);
    [[nodiscard]] std::int64_t pendingMeetingLiveJobCount(const SlotState& state) const;
    std::optional<ScheduledJob> dropOldestPendingMeetingLiveJob(SlotState& state);
    void startNextJobIfNeeded(SchedulerSlot slot);
    std::optional<ScheduledJob> dequeueNextJob(SlotState& state);
    void awaitCurrentJobCompletion(const UUID& jobID, SchedulerSlot slot);
    RetiredTasks finishCurrentJob(const UUID& jobID, SchedulerSlot slot, const std::optional<STTResult>& result,
                                  const std::exception_ptr& error);
    void cancel(const UUID& jobID);
    void postCancel(const UUID& jobID);
    [[nodiscard]] bool acceptsNewJobs() const;
    [[nodiscard]] bool hasQueuedOrRunningJobsLocked() const;

    // Stopping work.
    void stopAllWork();
    void waitForSpeechEngineSwitchToEnd();
    void cancelAllPendingJobs();
    void cancelAndDrainRunningJobs();
    [[nodiscard]] std::unique_ptr<TimerSource::Timer> makeRuntimeWatchdog(const std::string& reason);

    // Live dictation.
    void setLiveDictationSession(std::optional<LiveDictationSessionState> session);
    void clearLiveDictationSessionIfOwnedBy(const UUID& sessionID);
    void cancelLiveDictationSessionIfNeeded();
    void waitForLiveDictationAppendsToDrain(Lock& lock);

    // Preview.
    bool cancelDictationPreviewIfNeeded();
    void cancelAndDrainDictationPreviewIfNeeded();
    bool waitForDictationPreviewDrain(const std::shared_ptr<Task<STTResult>>& task);
    void clearDictationPreviewExecution(const UUID& id);

    // Switching.
    void runSpeechEngineSwitch(const std::string& reason, std::function<void(std::stop_token)> body,
                               const std::stop_token& stop);

    const platform::Logger logger_;
    const std::shared_ptr<STTRuntimeProtocol> runtime_;
    const std::int64_t meetingLiveChunkBacklogLimit_;
    const std::chrono::milliseconds runtimeOperationWatchdogTimeout_;
    const std::chrono::milliseconds dictationPreviewDrainTimeout_;
    const std::shared_ptr<TimerSource> timers_;

    mutable std::mutex mutex_;  // guards everything below
    // Signalled when a live session ends, the append count reaches 0 or a switch ends.
    std::condition_variable changed_;

    std::uint64_t enqueueCounter_ = 0;
    std::unordered_map<UUID, OneShot<STTResult>> continuations_;
    std::array<SlotState, 2> slotStates_;
    // Ids cancelled while their call was still being admitted.
    std::unordered_set<UUID> cancelledJobIDs_;
    // Ids drawn by a call that has not reached `enqueue` yet: the only ids
    // a cancel may remember, so an answered id is never kept.
    std::unordered_set<UUID> admittingJobIDs_;
    // Calls of the first transcribe entry waiting for the runtime's selection.
    std::int64_t pendingJobAdmissionCount_ = 0;

    // Admission is open unless one of these three holds.
    bool hasShutDown_ = false;
    std::int64_t cacheClearsInProgress_ = 0;
    std::shared_ptr<Task<void>> speechEngineSwitchTask_;

    std::set<UUID> activeSpeechEngineSessionIDs_;
    std::optional<DictationPreviewExecution> dictationPreviewExecution_;
    std::optional<LiveDictationSessionState> liveDictationSession_;
    std::int64_t liveDictationAppendsInFlight_ = 0;
};

}  // namespace tolvane
