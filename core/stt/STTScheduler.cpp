#include "core/stt/STTScheduler.hpp"

#include "base/BackgroundTasks.hpp"
#include "base/Error.hpp"
#include "base/OneShotContinuation.hpp"
#include "core/stt/STTError.hpp"
#include "core/stt/STTSchedulerError.hpp"
#include "core/telemetry/Telemetry.hpp"

#include <algorithm>
#include <utility>

namespace tolvane {

namespace {

constexpr const char* previewDrainTimerLabel = "dictation_preview_drain";

// Within a slot a lower tier starts first.
int tier(STTJobKind job) {
    switch (job) {
        case STTJobKind::dictation: return 0;
        case STTJobKind::meetingFinalize: return 0;
        case STTJobKind::meetingLiveChunk: return 1;
        case STTJobKind::fileTranscription: return 2;
    }
    return 2;
}

// How a task ended: its value or its error.
struct Outcome {
    std::optional<STTResult> result;
    std::exception_ptr error;

    static Outcome of(Task<STTResult>& task) {
        Outcome outcome;
        try {
            outcome.result = task.wait();
        } catch (...) {
            outcome.error = std::current_exception();
        }
        return outcome;
    }

    STTResult get() const {
        if (error) std::rethrow_exception(error);
        return *result;
    }
};

void waitIgnoringOutcome(Task<STTResult>& task) {
    try {
        (void)task.wait();
    } catch (...) {
    }
}

}  // namespace

// ==================================================================== construction

std::shared_ptr<STTScheduler> STTScheduler::make(Configuration configuration) {
    if (!configuration.runtime) fatal("STTScheduler needs a runtime");
    return std::shared_ptr<STTScheduler>(new STTScheduler(std::move(configuration)));
}

STTScheduler::STTScheduler(Configuration configuration)
    : logger_("com.tolvane.core", "STTScheduler"),
      runtime_(std::move(configuration.runtime)),
      meetingLiveChunkBacklogLimit_(std::max<std::int64_t>(1, configuration.meetingLiveChunkBacklogLimit)),
      runtimeOperationWatchdogTimeout_(configuration.runtimeOperationWatchdogTimeout),
      dictationPreviewDrainTimeout_(configuration.dictationPreviewDrainTimeout),
      timers_(configuration.timers ? std::move(configuration.timers) : TimerSource::watchdogs()) {}

// Running jobs hold the scheduler, so none is left; the remaining task
// handles join their finished threads as the members go.
STTScheduler::~STTScheduler() = default;

// ==================================================================== jobs

STTResult STTScheduler::transcribe(const std::string& audioPath, STTJobKind job,
                                   const STTProgressCallback& onProgress, std::stop_token stop) {
    if (stop.stop_requested()) throw CancellationError();
    const UUID id;
    {
        std::lock_guard lock(mutex_);
        // Until the job is queued the call counts as queued work, so no
        // switch starts while it waits for the runtime's selection.
        ++pendingJobAdmissionCount_;
        admittingJobIDs_.insert(id);
    }
    // With the lock held; the count drops exactly once per call.
    auto endAdmission = [&] {
        --pendingJobAdmissionCount_;
        admittingJobIDs_.erase(id);
    };
    std::stop_callback onCancel(stop, [weak = weak_from_this(), id] {
        if (auto self = weak.lock()) self->postCancel(id);
    });

    SpeechEngineSelection selection;
    try {
        selection = runtime_->currentSpeechEngineSelection();
    } catch (...) {
        std::lock_guard lock(mutex_);
        endAdmission();
        cancelledJobIDs_.erase(id);
        throw;
    }

    OneShot<STTResult> reply;
    {
        std::lock_guard lock(mutex_);
        endAdmission();
        if (stop.stop_requested()) {
            cancelledJobIDs_.erase(id);
            throw CancellationError();
        }
        enqueue(ScheduledJob{id, audioPath, job, selection, enqueueCounter_++, onProgress}, reply, stop);
    }
    return reply.wait();
}

STTResult STTScheduler::transcribe(const std::string& audioPath, STTJobKind job,
                                   const SpeechEngineSelection& speechEngine, const STTProgressCallback& onProgress,
                                   std::stop_token stop) {
    const UUID id;
    if (stop.stop_requested()) throw CancellationError();
    OneShot<STTResult> reply;
    {
        std::lock_guard lock(mutex_);
        enqueue(ScheduledJob{id, audioPath, job, speechEngine, enqueueCounter_++, onProgress}, reply, stop);
    }
    // Installed after the job is queued: a stop requested in between runs
    // the callback at once.
    std::stop_callback onCancel(stop, [weak = weak_from_this(), id] {
        if (auto self = weak.lock()) self->postCancel(id);
    });
    return reply.wait();
}

// The bridge from a caller's stop request: it runs on the thread that
// requested stop, so it only posts the cancel and never takes the lock.
void STTScheduler::postCancel(const UUID& jobID) {
    BackgroundTasks::shared().run("speech job cancel", [weak = weak_from_this(), jobID] {
        if (auto self = weak.lock()) self->cancel(jobID);
    });
}

// With the lock held.
void STTScheduler::enqueue(ScheduledJob job, const OneShot<STTResult>& reply, const std::stop_token& stop) {
    if (stop.stop_requested()) {
        reply.resumeThrowing(CancellationError());
        return;
    }
    if (cancelledJobIDs_.erase(job.id) > 0) {
        reply.resumeThrowing(CancellationError());
        return;
    }
    if (!acceptsNewJobs()) {
        reply.resumeThrowing(STTSchedulerError::unavailable());
        return;
    }
    continuations_.emplace(job.id, reply);

    const auto slot = job.job == STTJobKind::dictation ? SchedulerSlot::interactive : SchedulerSlot::background;
    auto& state = slotState(slot);
    if (job.job == STTJobKind::meetingLiveChunk &&
        pendingMeetingLiveJobCount(state) >= meetingLiveChunkBacklogLimit_) {
        if (auto dropped = dropOldestPendingMeetingLiveJob(state)) {
            logger_.notice("stt_backpressure drop_pending_meeting_live_chunk", {{"id", dropped->id.uuidString()}});
            if (auto node = continuations_.extract(dropped->id)) {
                node.mapped().resumeThrowing(STTSchedulerError::droppedDueToBackpressure(STTJobKind::meetingLiveChunk));
            }
        }
    }
    state.pendingJobs.push_back(std::move(job));

    for (auto each : allSlots) startNextJobIfNeeded(each);
}

STTScheduler::SlotState& STTScheduler::slotState(SchedulerSlot slot) {
    return slotStates_[slot == SchedulerSlot::interactive ? 0 : 1];
}

std::int64_t STTScheduler::pendingMeetingLiveJobCount(const SlotState& state) const {
    return std::count_if(state.pendingJobs.begin(), state.pendingJobs.end(),
                         [](const ScheduledJob& job) { return job.job == STTJobKind::meetingLiveChunk; });
}

std::optional<STTScheduler::ScheduledJob> STTScheduler::dropOldestPendingMeetingLiveJob(SlotState& state) {
    auto& pending = state.pendingJobs;
    auto candidate = pending.end();
    for (auto it = pending.begin(); it != pending.end(); ++it) {
        if (it->job != STTJobKind::meetingLiveChunk) continue;
        if (candidate == pending.end() || it->enqueueOrder < candidate->enqueueOrder) candidate = it;
    }
    if (candidate == pending.end()) return std::nullopt;
    ScheduledJob dropped = std::move(*candidate);
    pending.erase(candidate);
    return dropped;
}

// With the lock held.
void STTScheduler::startNextJobIfNeeded(SchedulerSlot slot) {
    auto& state = slotState(slot);
    if (state.currentJob) return;
    // A live dictation session holds the interactive slot, in any state.
    if (slot == SchedulerSlot::interactive && liveDictationSession_) return;
    auto job = dequeueNextJob(state);
    if (!job) return;

    state.currentJob = *job;
    state.currentExecutionTask = std::make_shared<Task<STTResult>>(
        [self = shared_from_this(), job = *job](std::stop_token stop) {
            return self->runtime_->transcribe(job.audioPath, job.job, job.speechEngine, job.onProgress,
                                              std::move(stop));
        });
    // Starts once this lock is released, and finds the slot filled in.
    state.currentWaitTask = std::make_shared<Task<void>>([weak = weak_from_this(), id = job->id, slot] {
        if (auto self = weak.lock()) self->awaitCurrentJobCompletion(id, slot);
    });
}

std::optional<STTScheduler::ScheduledJob> STTScheduler::dequeueNextJob(SlotState& state) {
    const bool cohereRunning = std::any_of(slotStates_.begin(), slotStates_.end(), [](const SlotState& each) {
        return each.currentJob && each.currentJob->speechEngine.engine == SpeechEnginePreference::cohere;
    });
    auto& pending = state.pendingJobs;
    auto candidate = pending.end();
    for (auto it = pending.begin(); it != pending.end(); ++it) {
        if (cohereRunning && it->speechEngine.engine == SpeechEnginePreference::cohere) continue;
        if (candidate == pending.end() || tier(it->job) < tier(candidate->job) ||
            (tier(it->job) == tier(candidate->job) && it->enqueueOrder < candidate->enqueueOrder)) {
            candidate = it;
        }
    }
    if (candidate == pending.end()) return std::nullopt;
    ScheduledJob chosen = std::move(*candidate);
    pending.erase(candidate);
    return chosen;
}

// In the job's wait task.
void STTScheduler::awaitCurrentJobCompletion(const UUID& jobID, SchedulerSlot slot) {
    std::shared_ptr<Task<STTResult>> execution;
    {
        std::lock_guard lock(mutex_);
        const auto& state = slotState(slot);
        if (!state.currentJob || state.currentJob->id != jobID || !state.currentExecutionTask) return;
        execution = state.currentExecutionTask;
    }
    const Outcome outcome = Outcome::of(*execution);
    RetiredTasks retired;
    {
        std::lock_guard lock(mutex_);
        retired = finishCurrentJob(jobID, slot, outcome.result, outcome.error);
    }
    // `retired` joins the finished execution thread and the previous wait
    // thread here, outside the lock.
}

// With the lock held. The slot is free before the caller is answered.
STTScheduler::RetiredTasks STTScheduler::finishCurrentJob(const UUID& jobID, SchedulerSlot slot,
                                                         const std::optional<STTResult>& result,
                                                         const std::exception_ptr& error) {
    auto& state = slotState(slot);
    if (!state.currentJob || state.currentJob->id != jobID) return {};
    auto node = continuations_.extract(jobID);
    cancelledJobIDs_.erase(jobID);
    RetiredTasks retired{std::move(state.currentExecutionTask),
                         std::exchange(state.finishedWaitTask, std::move(state.currentWaitTask))};
    state.currentJob.reset();
    state.currentExecutionTask.reset();
    state.currentWaitTask.reset();
    if (node) {
        if (error) {
            node.mapped().resumeThrowing(error);
        } else {
            node.mapped().resume(*result);
        }
    }
    for (auto each : allSlots) startNextJobIfNeeded(each);
    return retired;
}

void STTScheduler::cancel(const UUID& jobID) {
    std::lock_guard lock(mutex_);
    for (auto slot : allSlots) {
        auto& state = slotState(slot);
        auto pending = std::find_if(state.pendingJobs.begin(), state.pendingJobs.end(),
                                    [&](const ScheduledJob& job) { return job.id == jobID; });
        if (pending != state.pendingJobs.end()) {
            state.pendingJobs.erase(pending);
            cancelledJobIDs_.erase(jobID);
            if (auto node = continuations_.extract(jobID)) node.mapped().resumeThrowing(CancellationError());
            return;
        }
        if (state.currentJob && state.currentJob->id == jobID) {
            // The runtime decides how the job ends; the wait task answers.
            if (state.currentExecutionTask) state.currentExecutionTask->cancel();
            cancelledJobIDs_.erase(jobID);
            return;
        }
    }
    // Only a call still on its way to `enqueue` can use the mark; an id
    // already answered is not kept.
    if (admittingJobIDs_.contains(jobID)) cancelledJobIDs_.insert(jobID);
}

bool STTScheduler::acceptsNewJobs() const {
    return !hasShutDown_ && cacheClearsInProgress_ == 0 && !speechEngineSwitchTask_;
}

bool STTScheduler::hasQueuedOrRunningJobs() const {
    std::lock_guard lock(mutex_);
    return hasQueuedOrRunningJobsLocked();
}

bool STTScheduler::hasQueuedOrRunningJobsLocked() const {
    if (pendingJobAdmissionCount_ > 0 || liveDictationSession_) return true;
    return std::any_of(slotStates_.begin(), slotStates_.end(), [](const SlotState& state) {
        return state.currentJob || !state.pendingJobs.empty();
    });
}

SpeechEngineSelection STTScheduler::currentSpeechEngineSelection() { return runtime_->currentSpeechEngineSelection(); }

std::optional<SpeechEngineTelemetryAttribution> STTScheduler::currentSpeechEngineTelemetryAttribution() {
    return runtime_->currentSpeechEngineTelemetryAttribution();
}

// ==================================================================== watchdog, draining, shutdown

std::unique_ptr<TimerSource::Timer> STTScheduler::makeRuntimeWatchdog(const std::string& reason) {
    return timers_->start(reason, runtimeOperationWatchdogTimeout_,
                          [reason] { Telemetry::send(TelemetryEventSpec::STTRuntimeUnhealthy{reason}); });
}

void STTScheduler::clearModelCache() {
    {
        std::lock_guard lock(mutex_);
        ++cacheClearsInProgress_;
    }
    struct Reopen {
        STTScheduler& scheduler;
        ~Reopen() {
            std::lock_guard lock(scheduler.mutex_);
            --scheduler.cacheClearsInProgress_;
        }
    } reopen{*this};

    stopAllWork();
    auto watchdog = makeRuntimeWatchdog("clear_model_cache");
    runtime_->clearModelCache();
    watchdog->cancel();
}

void STTScheduler::shutdown() {
    {
        std::lock_guard lock(mutex_);
        hasShutDown_ = true;
    }
    stopAllWork();
    auto watchdog = makeRuntimeWatchdog("shutdown");
    runtime_->shutdown();
    watchdog->cancel();
}

// Admission is closed when this runs, so nothing new joins while it drains.
void STTScheduler::stopAllWork() {
    waitForSpeechEngineSwitchToEnd();
    cancelAndDrainDictationPreviewIfNeeded();
    cancelAllPendingJobs();
    cancelLiveDictationSessionIfNeeded();
    cancelAndDrainRunningJobs();
}

// A switch that ended in the middle of a clear would otherwise run against
// the clear in the runtime.
void STTScheduler::waitForSpeechEngineSwitchToEnd() {
    Lock lock(mutex_);
    changed_.wait(lock, [this] { return !speechEngineSwitchTask_; });
}

void STTScheduler::cancelAllPendingJobs() {
    std::lock_guard lock(mutex_);
    std::vector<UUID> ids;
    for (auto slot : allSlots) {
        auto& state = slotState(slot);
        for (const auto& job : state.pendingJobs) ids.push_back(job.id);
        state.pendingJobs.clear();
    }
    for (const auto& id : ids) {
        if (auto node = continuations_.extract(id)) node.mapped().resumeThrowing(CancellationError());
    }
}

void STTScheduler::cancelAndDrainRunningJobs() {
    std::vector<std::shared_ptr<Task<void>>> waits;
    {
        std::lock_guard lock(mutex_);
        for (auto slot : allSlots) {
            auto& state = slotState(slot);
            if (state.currentExecutionTask) state.currentExecutionTask->cancel();
            if (state.currentWaitTask) waits.push_back(state.currentWaitTask);
        }
    }
    if (waits.empty()) return;
    auto watchdog = makeRuntimeWatchdog("cancel_drain");
    // A wait task ends after its caller is answered and its slot is free.
    for (auto& wait : waits) wait->wait();
    watchdog->cancel();
}

// ==================================================================== live dictation

// With the lock held. Ending a session wakes its waiters and lets the slots
// start what waited for it.
void STTScheduler::setLiveDictationSession(std::optional<LiveDictationSessionState> session) {
    const bool ended = liveDictationSession_.has_value() && !session.has_value();
    liveDictationSession_ = std::move(session);
    if (!ended) return;
    changed_.notify_all();
    for (auto slot : allSlots) startNextJobIfNeeded(slot);
}

// With the lock held: clears the session if it is still this one, whatever its state.
void STTScheduler::clearLiveDictationSessionIfOwnedBy(const UUID& sessionID) {
    if (liveDictationSession_ && liveDictationSession_->id == sessionID) setLiveDictationSession(std::nullopt);
}

void STTScheduler::waitForLiveDictationAppendsToDrain(Lock& lock) {
    changed_.wait(lock, [this] { return liveDictationAppendsInFlight_ == 0; });
}

UUID STTScheduler::beginLiveDictationTranscription(const STTPartialCallback& onPartial, std::stop_token stop) {
    using Phase = LiveDictationSessionState::Phase;
    const UUID id;
    {
        std::lock_guard lock(mutex_);
        if (!acceptsNewJobs()) throw STTSchedulerError::unavailable();
        if (liveDictationSession_ || dictationPreviewExecution_) throw STTError(STTError::Kind::engineBusy);
        const auto& interactive = slotState(SchedulerSlot::interactive);
        if (interactive.currentJob || !interactive.pendingJobs.empty()) throw STTError(STTError::Kind::engineBusy);
        setLiveDictationSession(LiveDictationSessionState{Phase::active, id});
    }
    auto cleanUp = [&] {
        std::lock_guard lock(mutex_);
        clearLiveDictationSessionIfOwnedBy(id);
    };

    try {
        const auto capabilities = runtime_->currentSpeechEngineCapabilities();
        if (!capabilities.supportsNativeLiveDictation) {
            throw STTLiveDictationTranscriptionError::unsupportedEngine(capabilities.key.engine());
        }
        runtime_->beginLiveDictationTranscription(id, onPartial, std::move(stop));
    } catch (...) {
        cleanUp();
        throw;
    }

    {
        std::lock_guard lock(mutex_);
        if (liveDictationSession_ == LiveDictationSessionState{Phase::active, id}) return id;
    }
    // Cancelled (by cache clearing or shutdown) while the runtime was starting.
    runtime_->cancelLiveDictationTranscription(id);
    cleanUp();
    throw STTSchedulerError::unavailable();
}

void STTScheduler::appendLiveDictationSamples(std::span<const float> samples, const UUID& sessionID,
                                              std::stop_token stop) {
    using Phase = LiveDictationSessionState::Phase;
    {
        std::lock_guard lock(mutex_);
        if (liveDictationSession_ != LiveDictationSessionState{Phase::active, sessionID}) {
            throw STTLiveDictationTranscriptionError::sessionNotActive();
        }
        ++liveDictationAppendsInFlight_;
    }
    auto settle = [this] {
        std::lock_guard lock(mutex_);
        if (--liveDictationAppendsInFlight_ == 0) changed_.notify_all();
    };
    try {
        runtime_->appendLiveDictationSamples(samples, sessionID, std::move(stop));
    } catch (...) {
        settle();
        throw;
    }
    settle();
}

STTResult STTScheduler::finishLiveDictationTranscription(const UUID& sessionID, std::stop_token stop) {
    using Phase = LiveDictationSessionState::Phase;
    {
        Lock lock(mutex_);
        if (liveDictationSession_ != LiveDictationSessionState{Phase::active, sessionID}) {
            throw STTLiveDictationTranscriptionError::sessionNotActive();
        }
        setLiveDictationSession(LiveDictationSessionState{Phase::finishing, sessionID});
        // No append is admitted from here on; the ones already admitted
        // carry the last words of the dictation.
        waitForLiveDictationAppendsToDrain(lock);
    }
    auto close = [&] {
        std::lock_guard lock(mutex_);
        if (liveDictationSession_ == LiveDictationSessionState{Phase::finishing, sessionID}) {
            setLiveDictationSession(std::nullopt);
        }
    };
    try {
        STTResult result = runtime_->finishLiveDictationTranscription(sessionID, std::move(stop));
        close();
        return result;
    } catch (...) {
        close();
        throw;
    }
}

void STTScheduler::cancelLiveDictationTranscription(const UUID& sessionID) {
    using Phase = LiveDictationSessionState::Phase;
    {
        std::lock_guard lock(mutex_);
        if (liveDictationSession_ != LiveDictationSessionState{Phase::active, sessionID}) return;
        setLiveDictationSession(LiveDictationSessionState{Phase::cancelling, sessionID});
    }
    auto watchdog = makeRuntimeWatchdog("live_dictation_cancel");
    runtime_->cancelLiveDictationTranscription(sessionID);
    Lock lock(mutex_);
    waitForLiveDictationAppendsToDrain(lock);
    lock.unlock();
    watchdog->cancel();
    lock.lock();
    if (liveDictationSession_ == LiveDictationSessionState{Phase::cancelling, sessionID}) {
        setLiveDictationSession(std::nullopt);
    }
}

// No watchdog here: cache clearing and shutdown have their own.
void STTScheduler::cancelLiveDictationSessionIfNeeded() {
    using Phase = LiveDictationSessionState::Phase;
    Lock lock(mutex_);
    if (!liveDictationSession_) return;
    if (liveDictationSession_->phase != Phase::active) {
        changed_.wait(lock, [this] { return !liveDictationSession_; });
        return;
    }
    const UUID id = liveDictationSession_->id;
    setLiveDictationSession(LiveDictationSessionState{Phase::cancelling, id});
    lock.unlock();
    runtime_->cancelLiveDictationTranscription(id);
    lock.lock();
    waitForLiveDictationAppendsToDrain(lock);
    if (liveDictationSession_ == LiveDictationSessionState{Phase::cancelling, id}) {
        setLiveDictationSession(std::nullopt);
    }
}

// ==================================================================== dictation preview

STTResult STTScheduler::transcribeDictationPreview(std::span<const float> samples,
                                                   const SpeechEngineSelection& speechEngine, std::stop_token stop) {
    if (stop.stop_requested()) throw CancellationError();
    if (samples.empty()) throw STTError::transcriptionFailed("No dictation preview samples");

    const UUID id;
    std::shared_ptr<Task<STTResult>> task;
    {
        std::lock_guard lock(mutex_);
        if (!acceptsNewJobs()) throw STTSchedulerError::unavailable();
        if (liveDictationSession_ || dictationPreviewExecution_) throw STTError(STTError::Kind::engineBusy);
        task = std::make_shared<Task<STTResult>>(
            [runtime = runtime_, samples = std::vector<float>(samples.begin(), samples.end()),
             speechEngine](std::stop_token taskStop) {
                return runtime->transcribeDictationPreview(samples, speechEngine, std::move(taskStop));
            });
        dictationPreviewExecution_ = DictationPreviewExecution{id, task};
    }

    Outcome outcome;
    {
        std::stop_callback onCancel(stop, [task] { task->cancel(); });
        outcome = Outcome::of(*task);
    }
    clearDictationPreviewExecution(id);
    return outcome.get();
}

void STTScheduler::cancelDictationPreview() { (void)cancelDictationPreviewIfNeeded(); }

// True when no preview remains recorded.
bool STTScheduler::cancelDictationPreviewIfNeeded() {
    DictationPreviewExecution execution;
    {
        std::lock_guard lock(mutex_);
        if (!dictationPreviewExecution_) return true;
        execution = *dictationPreviewExecution_;
    }
    execution.task->cancel();
    if (waitForDictationPreviewDrain(execution.task)) {
        clearDictationPreviewExecution(execution.id);
        return true;
    }
    // The record stays until the preview ends; its caller removes it then.
    Telemetry::send(TelemetryEventSpec::STTRuntimeUnhealthy{"dictation_preview_cancel_drain"});
    return false;
}

void STTScheduler::cancelAndDrainDictationPreviewIfNeeded() {
    DictationPreviewExecution execution;
    {
        std::lock_guard lock(mutex_);
        if (!dictationPreviewExecution_) return;
        execution = *dictationPreviewExecution_;
    }
    execution.task->cancel();
    auto watchdog = makeRuntimeWatchdog("dictation_preview_cancel_drain");
    waitIgnoringOutcome(*execution.task);
    watchdog->cancel();
    clearDictationPreviewExecution(execution.id);
}

// Whichever comes first, the preview's end or the drain bound, decides.
bool STTScheduler::waitForDictationPreviewDrain(const std::shared_ptr<Task<STTResult>>& task) {
    OneShotContinuation<bool> drained;
    auto timer = timers_->start(previewDrainTimerLabel, dictationPreviewDrainTimeout_,
                                [drained] { drained.resume(false); });
    BackgroundTasks::shared().run("dictation preview drain", [task, drained] {
        waitIgnoringOutcome(*task);
        drained.resume(true);
    });
    const bool inTime = drained.wait();
    timer->cancel();
    return inTime;
}

void STTScheduler::clearDictationPreviewExecution(const UUID& id) {
    std::shared_ptr<Task<STTResult>> released;
    std::lock_guard lock(mutex_);
    if (dictationPreviewExecution_ && dictationPreviewExecution_->id == id) {
        released = std::move(dictationPreviewExecution_->task);
        dictationPreviewExecution_.reset();
    }
}

// ==================================================================== engine switching and sessions

void STTScheduler::runSpeechEngineSwitch(const std::string& reason, std::function<void(std::stop_token)> body,
                                         const std::stop_token& stop) {
    // Before the other checks: a preview is cancelled even when the switch
    // is then refused.
    const bool previewDrained = cancelDictationPreviewIfNeeded();

    std::shared_ptr<Task<void>> task;
    {
        std::lock_guard lock(mutex_);
        if (!previewDrained || !acceptsNewJobs() || !activeSpeechEngineSessionIDs_.empty() ||
            hasQueuedOrRunningJobsLocked()) {
            throw STTError(STTError::Kind::engineBusy);
        }
        // Recording the task closes admission until the switch ends.
        task = std::make_shared<Task<void>>(std::move(body));
        speechEngineSwitchTask_ = task;
    }

    auto watchdog = makeRuntimeWatchdog(reason);
    std::exception_ptr error;
    {
        std::stop_callback onCancel(stop, [task] { task->cancel(); });
        try {
            task->wait();
        } catch (...) {
            error = std::current_exception();
        }
    }
    watchdog->cancel();
    {
        std::lock_guard lock(mutex_);
        if (speechEngineSwitchTask_ == task) speechEngineSwitchTask_.reset();
        changed_.notify_all();
    }
    if (error) std::rethrow_exception(error);
}

void STTScheduler::setSpeechEngine(SpeechEnginePreference engine, std::stop_token stop) {
    setSpeechEngine(engine, STTStatusCallback{}, std::move(stop));
}

void STTScheduler::setSpeechEngine(SpeechEnginePreference engine, const STTStatusCallback& onProgress,
                                   std::stop_token stop) {
    runSpeechEngineSwitch(
        "set_speech_engine",
        [runtime = runtime_, engine, onProgress](std::stop_token taskStop) {
            runtime->setSpeechEngine(engine, onProgress, std::move(taskStop));
        },
        stop);
}

void STTScheduler::setParakeetModelVariant(ParakeetModelVariant variant, const STTStatusCallback& onProgress,
                                           std::stop_token stop) {
    runSpeechEngineSwitch(
        "set_parakeet_model_variant",
        [runtime = runtime_, variant, onProgress](std::stop_token taskStop) {
            runtime->setParakeetModelVariant(variant, onProgress, std::move(taskStop));
        },
        stop);
}

void STTScheduler::setNemotronModelVariant(NemotronModelVariant variant, const STTStatusCallback& onProgress,
                                           std::stop_token stop) {
    runSpeechEngineSwitch(
        "set_nemotron_model_variant",
        [runtime = runtime_, variant, onProgress](std::stop_token taskStop) {
            runtime->setNemotronModelVariant(variant, onProgress, std::move(taskStop));
        },
        stop);
}

SpeechEngineSwitchAvailability STTScheduler::engineSwitchAvailability() {
    std::lock_guard lock(mutex_);
    if (speechEngineSwitchTask_) return SpeechEngineSwitchAvailability::switchInProgress;
    if (!activeSpeechEngineSessionIDs_.empty()) return SpeechEngineSwitchAvailability::meetingActive;
    if (hasQueuedOrRunningJobsLocked()) return SpeechEngineSwitchAvailability::transcribing;
    if (!acceptsNewJobs()) return SpeechEngineSwitchAvailability::unavailable;
    return SpeechEngineSwitchAvailability::available;
}

SpeechEngineLease STTScheduler::beginSpeechEngineSession() {
    const UUID id;
    std::shared_ptr<Task<void>> runningSwitch;
    {
        std::lock_guard lock(mutex_);
        activeSpeechEngineSessionIDs_.insert(id);
        runningSwitch = speechEngineSwitchTask_;
    }
    if (runningSwitch) {
        try {
            runningSwitch->wait();
        } catch (const std::exception& error) {
            logger_.error(std::string("Proceeding with speech engine session after failed engine switch: ") +
                          error.what());
        } catch (...) {
            logger_.error("Proceeding with speech engine session after failed engine switch: unknown error");
        }
    }
    // No switch can start any more, so both answers describe the same engine.
    try {
        auto selection = runtime_->currentSpeechEngineSelection();
        auto capabilities = runtime_->currentSpeechEngineCapabilities();
        return SpeechEngineLease(id, std::move(selection), std::move(capabilities));
    } catch (...) {
        // A lease that never reaches its holder could never be ended.
        std::lock_guard lock(mutex_);
        activeSpeechEngineSessionIDs_.erase(id);
        throw;
    }
}

void STTScheduler::endSpeechEngineSession(const SpeechEngineLease& lease) {
    std::lock_guard lock(mutex_);
    activeSpeechEngineSessionIDs_.erase(lease.id());
}

// ==================================================================== warm-up pass-throughs

void STTScheduler::warmUp(const STTStatusCallback& onProgress, std::stop_token stop) {
    runtime_->warmUp(onProgress, std::move(stop));
}

void STTScheduler::warmUp(const SpeechEngineSelection& speechEngine, const STTStatusCallback& onProgress,
                          std::stop_token stop) {
    runtime_->warmUp(speechEngine, onProgress, std::move(stop));
}

void STTScheduler::backgroundWarmUp() { runtime_->backgroundWarmUp(); }

STTWarmUpObservation STTScheduler::observeWarmUpProgress() { return runtime_->observeWarmUpProgress(); }

void STTScheduler::removeWarmUpObserver(const UUID& id) { runtime_->removeWarmUpObserver(id); }

bool STTScheduler::isReady() { return runtime_->isReady(); }

bool STTScheduler::isReady(const SpeechEngineSelection& speechEngine) { return runtime_->isReady(speechEngine); }

}  // namespace tolvane
