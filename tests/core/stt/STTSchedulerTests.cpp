// The speech job scheduler against a scripted runtime: every runtime call is
// logged and can be held at a latch, timers fire only when a test fires
// them, and telemetry goes to a capturing service.

#include "core/stt/STTScheduler.hpp"

#include "base/BackgroundTasks.hpp"
#include "base/Task.hpp"
#include "core/stt/STTError.hpp"
#include "core/stt/STTSchedulerError.hpp"
#include "core/telemetry/Telemetry.hpp"
#include "platform/log/LogSinks.hpp"
#include "tests/support/CapturingTelemetry.hpp"
#include "tests/support/WaitUntil.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace tolvane {

// Reaches the scheduler's private state for the checks that have no public face.
struct STTSchedulerTestAccess {
    using Slot = STTScheduler::SchedulerSlot;

    static std::vector<std::string> pendingPaths(STTScheduler& scheduler, Slot slot) {
        std::lock_guard lock(scheduler.mutex_);
        std::vector<std::string> paths;
        for (const auto& job : scheduler.slotState(slot).pendingJobs) paths.push_back(job.audioPath);
        return paths;
    }
    static std::optional<UUID> currentJobID(STTScheduler& scheduler, Slot slot) {
        std::lock_guard lock(scheduler.mutex_);
        const auto& current = scheduler.slotState(slot).currentJob;
        return current ? std::optional<UUID>(current->id) : std::nullopt;
    }
    static std::size_t cancelledJobIDCount(STTScheduler& scheduler) {
        std::lock_guard lock(scheduler.mutex_);
        return scheduler.cancelledJobIDs_.size();
    }
    static void cancel(STTScheduler& scheduler, const UUID& id) { scheduler.cancel(id); }
    static bool cancelDictationPreviewIfNeeded(STTScheduler& scheduler) {
        return scheduler.cancelDictationPreviewIfNeeded();
    }
    static bool liveSessionIsActive(STTScheduler& scheduler) {
        std::lock_guard lock(scheduler.mutex_);
        return scheduler.liveDictationSession_ &&
               scheduler.liveDictationSession_->phase == STTScheduler::LiveDictationSessionState::Phase::active;
    }
    static std::size_t openEngineSessionCount(STTScheduler& scheduler) {
        std::lock_guard lock(scheduler.mutex_);
        return scheduler.activeSpeechEngineSessionIDs_.size();
    }
    static bool isClosing(STTScheduler& scheduler) {
        std::lock_guard lock(scheduler.mutex_);
        return scheduler.hasShutDown_ || scheduler.cacheClearsInProgress_ > 0;
    }
};

namespace {

using namespace std::chrono_literals;
using testing::waitUntil;
using Slot = STTSchedulerTestAccess::Slot;

// ---------------------------------------------------------------- fakes

// A runtime whose calls are logged by key and block while their key is held.
class FakeRuntime final : public STTRuntimeProtocol {
public:
    void hold(const std::string& key) {
        std::lock_guard lock(mutex_);
        held_.insert(key);
    }
    void release(const std::string& key) {
        std::lock_guard lock(mutex_);
        held_.erase(key);
        released_.insert(key);
        changed_.notify_all();
    }
    // Every transcription blocks until its own key is released.
    void holdTranscriptions() {
        std::lock_guard lock(mutex_);
        holdAllTranscriptions_ = true;
    }
    void releaseEverything() {
        std::lock_guard lock(mutex_);
        held_.clear();
        holdAllTranscriptions_ = false;
        changed_.notify_all();
    }
    void useEngine(SpeechEnginePreference engine) {
        std::lock_guard lock(mutex_);
        key_ = *SpeechEngineCapabilityRegistry::variantKey(engine, {});
    }
    void failTranscription(const std::string& path) {
        std::lock_guard lock(mutex_);
        failingPaths_.insert(path);
    }
    void failSwitches() {
        std::lock_guard lock(mutex_);
        failSwitches_ = true;
    }
    void ignoreCancellationOfPreviews() {
        std::lock_guard lock(mutex_);
        previewsIgnoreCancellation_ = true;
    }

    [[nodiscard]] std::vector<std::string> log() const {
        std::lock_guard lock(mutex_);
        return log_;
    }
    [[nodiscard]] int entered(const std::string& key) const {
        std::lock_guard lock(mutex_);
        return static_cast<int>(std::count(log_.begin(), log_.end(), key));
    }
    // The paths of the transcriptions in the order they reached the runtime.
    [[nodiscard]] std::vector<std::string> startedTranscriptions() const {
        std::vector<std::string> paths;
        for (const auto& entry : log()) {
            if (entry.starts_with("transcribe ")) paths.push_back(entry.substr(11));
        }
        return paths;
    }

    STTResult transcribe(const std::string& audioPath, STTJobKind job, const STTProgressCallback& onProgress,
                         std::stop_token stop) override {
        return transcribe(audioPath, job, currentSpeechEngineSelection(), onProgress, std::move(stop));
    }
    STTResult transcribe(const std::string& audioPath, STTJobKind, const SpeechEngineSelection& speechEngine,
                         const STTProgressCallback&, std::stop_token stop) override {
        const bool stopped = pass("transcribe " + audioPath, stop);
        {
            std::lock_guard lock(mutex_);
            if (failingPaths_.contains(audioPath)) throw STTError::transcriptionFailed("bad audio " + audioPath);
        }
        STTResult result;
        result.text = stopped ? "stopped " + audioPath : audioPath;
        result.engine = speechEngine.engine;
        return result;
    }
    STTResult transcribeDictationPreview(std::span<const float> samples, const SpeechEngineSelection&,
                                         std::stop_token stop) override {
        bool ignoresCancellation = false;
        {
            std::lock_guard lock(mutex_);
            ignoresCancellation = previewsIgnoreCancellation_;
        }
        if (pass("preview", ignoresCancellation ? std::stop_token{} : stop)) throw CancellationError();
        STTResult result;
        result.text = "preview of " + std::to_string(samples.size());
        return result;
    }

    void beginLiveDictationTranscription(const UUID&, const STTPartialCallback&, std::stop_token stop) override {
        if (pass("begin", stop)) throw CancellationError();
    }
    void appendLiveDictationSamples(std::span<const float> samples, const UUID&, std::stop_token) override {
        pass("append", {});
        std::lock_guard lock(mutex_);
        samplesReceived_ += samples.size();
        log_.push_back("append returned");
    }
    STTResult finishLiveDictationTranscription(const UUID&, std::stop_token stop) override {
        pass("finish", stop);
        std::lock_guard lock(mutex_);
        STTResult result;
        result.text = "samples=" + std::to_string(samplesReceived_);
        return result;
    }
    void cancelLiveDictationTranscription(const UUID&) override { pass("cancel live", {}); }

    void warmUp(const STTStatusCallback&, std::stop_token) override { pass("warm up", {}); }
    void warmUp(const SpeechEngineSelection&, const STTStatusCallback&, std::stop_token) override {
        pass("warm up", {});
    }
    void backgroundWarmUp() override { pass("background warm up", {}); }
    STTWarmUpObservation observeWarmUpProgress() override { return {UUID(), Channel<STTWarmUpState>()}; }
    void removeWarmUpObserver(const UUID&) override {}
    bool isReady() override { return true; }
    bool isReady(const SpeechEngineSelection&) override { return true; }

    void clearModelCache() override {
        pass("clear", {});
        record("clear returned");
    }
    void shutdown() override { pass("shutdown", {}); }

    void setSpeechEngine(SpeechEnginePreference engine, std::stop_token stop) override {
        setSpeechEngine(engine, {}, std::move(stop));
    }
    void setSpeechEngine(SpeechEnginePreference engine, const STTStatusCallback&, std::stop_token stop) override {
        runSwitch(std::move(stop), [&] { key_ = *SpeechEngineCapabilityRegistry::variantKey(engine, {}); });
    }
    void setParakeetModelVariant(ParakeetModelVariant variant, const STTStatusCallback&,
                                 std::stop_token stop) override {
        runSwitch(std::move(stop), [&] { key_ = SpeechEngineVariantKey::parakeet(variant); });
    }
    void setNemotronModelVariant(NemotronModelVariant variant, const STTStatusCallback&,
                                 std::stop_token stop) override {
        runSwitch(std::move(stop), [&] { key_ = SpeechEngineVariantKey::nemotron(variant); });
    }

    SpeechEngineSelection currentSpeechEngineSelection() override {
        pass("selection", {});
        std::lock_guard lock(mutex_);
        return SpeechEngineSelection(key_.engine(), std::nullopt);
    }
    SpeechEngineCapabilities currentSpeechEngineCapabilities() override {
        std::lock_guard lock(mutex_);
        return SpeechEngineCapabilityRegistry::capabilities(key_);
    }
    SpeechEngineCapabilities speechEngineCapabilities(const SpeechEngineSelection& selection) override {
        return *SpeechEngineCapabilityRegistry::capabilities(selection.engine, {});
    }
    SpeechEngineTelemetryAttribution currentSpeechEngineTelemetryAttribution() override {
        std::lock_guard lock(mutex_);
        return {key_.engine(), key_.variantID(), std::nullopt};
    }

private:
    void record(const std::string& entry) {
        std::lock_guard lock(mutex_);
        log_.push_back(entry);
    }

    // Logs `key` and blocks while it is held. Returns true when a stop
    // request ended the wait. A test that fails while a call is held would
    // hang on that call; the bound turns the hang into a failure.
    bool pass(const std::string& key, const std::stop_token& stop) {
        std::unique_lock lock(mutex_);
        log_.push_back(key);
        if (changed_.wait_for(lock, stop, 60s, [&] { return !isHeld(key); })) return false;
        if (stop.stop_requested()) return true;
        ADD_FAILURE() << "\"" << key << "\" was held for a minute";
        return false;
    }

    bool isHeld(const std::string& key) const {
        if (held_.contains(key)) return true;
        return holdAllTranscriptions_ && key.starts_with("transcribe ") && !released_.contains(key);
    }

    template <class F>
    void runSwitch(std::stop_token stop, F change) {
        if (pass("switch", stop)) throw CancellationError();
        std::lock_guard lock(mutex_);
        log_.push_back("switch returned");
        if (failSwitches_) throw STTError::engineStartFailed("no model");
        change();
    }

    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    std::vector<std::string> log_;
    std::set<std::string> held_;
    std::set<std::string> released_;
    bool holdAllTranscriptions_ = false;
    std::set<std::string> failingPaths_;
    bool failSwitches_ = false;
    bool previewsIgnoreCancellation_ = false;
    std::size_t samplesReceived_ = 0;
    SpeechEngineVariantKey key_ = SpeechEngineVariantKey::parakeet(ParakeetModelVariant::v3);
};

// Timers that fire only when the test fires them.
class FakeTimers final : public TimerSource {
public:
    struct Entry {
        std::string label;
        Duration timeout{};
        std::function<void()> onTimeout;
        bool cancelled = false;
        bool fired = false;
    };

    std::unique_ptr<Timer> start(const std::string& label, Duration timeout,
                                 std::function<void()> onTimeout) override {
        auto entry = std::make_shared<Entry>(Entry{label, timeout, std::move(onTimeout)});
        std::lock_guard lock(mutex_);
        entries_.push_back(entry);
        return std::make_unique<Handle>(this, entry);
    }

    // Whether a timer of `label` is running (started, neither cancelled nor fired).
    [[nodiscard]] bool isRunning(const std::string& label) const {
        std::lock_guard lock(mutex_);
        return std::any_of(entries_.begin(), entries_.end(), [&](const auto& entry) {
            return entry->label == label && !entry->cancelled && !entry->fired;
        });
    }
    [[nodiscard]] int started(const std::string& label) const {
        std::lock_guard lock(mutex_);
        return static_cast<int>(std::count_if(entries_.begin(), entries_.end(),
                                              [&](const auto& entry) { return entry->label == label; }));
    }
    [[nodiscard]] std::optional<Duration> timeoutOf(const std::string& label) const {
        std::lock_guard lock(mutex_);
        for (const auto& entry : entries_) {
            if (entry->label == label) return entry->timeout;
        }
        return std::nullopt;
    }
    // Fires the oldest running timer of `label`, on the calling thread.
    bool fire(const std::string& label) {
        std::function<void()> callback;
        {
            std::lock_guard lock(mutex_);
            for (auto& entry : entries_) {
                if (entry->label == label && !entry->cancelled && !entry->fired) {
                    entry->fired = true;
                    callback = std::move(entry->onTimeout);
                    break;
                }
            }
        }
        if (!callback) return false;
        callback();
        return true;
    }

private:
    class Handle final : public Timer {
    public:
        Handle(FakeTimers* owner, std::shared_ptr<Entry> entry) : owner_(owner), entry_(std::move(entry)) {}
        ~Handle() override { cancel(); }
        void cancel() override {
            std::lock_guard lock(owner_->mutex_);
            entry_->cancelled = true;
        }

    private:
        FakeTimers* owner_;
        std::shared_ptr<Entry> entry_;
    };

    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<Entry>> entries_;
};

using testing::CapturingTelemetry;

// The reasons of the unhealthy-runtime events, in the order sent.
std::vector<std::string> unhealthyReasons(const CapturingTelemetry& telemetry) {
    std::vector<std::string> reasons;
    for (const auto& event : telemetry.events<TelemetryEventSpec::STTRuntimeUnhealthy>()) reasons.push_back(event.reason);
    return reasons;
}

// ---------------------------------------------------------------- helpers

// "result <text>", "ok" or "<type>: <description>".
template <class T>
std::string outcome(Task<T>& task) {
    try {
        if constexpr (std::is_void_v<T>) {
            task.wait();
            return "ok";
        } else if constexpr (std::is_same_v<T, STTResult>) {
            return "result " + task.wait().text;
        } else {
            (void)task.wait();
            return "ok";
        }
    } catch (const Error& error) {
        return error.typeName() + ": " + error.description();
    }
}

template <class F>
std::string outcomeOfCall(F call) {
    Task<void> task([&] { call(); });
    return outcome(task);
}

const std::string unavailable = "STTSchedulerError: Speech scheduler is temporarily unavailable";
const std::string engineBusy =
    "STTError: Speech engine is busy. Try again after the current transcription finishes.";
const std::string cancelled = "CancellationError: The operation was cancelled.";

class STTSchedulerTest : public ::testing::Test {
protected:
    void SetUp() override { Telemetry::configure(telemetry); }
    // Every thread the test started has ended when it returns.
    void TearDown() override {
        runtime->releaseEverything();
        EXPECT_TRUE(waitUntil([&] { return scheduler.use_count() == 1; }));
        scheduler.reset();
        EXPECT_TRUE(BackgroundTasks::shared().drain(10s));
        Telemetry::configure(nullptr);
    }

    std::shared_ptr<STTScheduler> makeScheduler(std::int64_t backlogLimit = 120) {
        return STTScheduler::make({.runtime = runtime,
                                   .meetingLiveChunkBacklogLimit = backlogLimit,
                                   .runtimeOperationWatchdogTimeout = 30s,
                                   .dictationPreviewDrainTimeout = 2s,
                                   .timers = timers});
    }

    // A routed job on `engine`, run on its own thread; cancelling the task
    // cancels the caller.
    Task<STTResult> job(const std::string& path, STTJobKind kind,
                        SpeechEnginePreference engine = SpeechEnginePreference::parakeet) {
        return Task<STTResult>([scheduler = scheduler, path, kind, engine](std::stop_token stop) {
            return scheduler->transcribe(path, kind, SpeechEngineSelection(engine, std::nullopt), {}, stop);
        });
    }

    Task<STTResult> preview() {
        return Task<STTResult>([scheduler = scheduler](std::stop_token stop) {
            const std::vector<float> samples(1600, 0.1f);
            return scheduler->transcribeDictationPreview(samples, SpeechEngineSelection(), stop);
        });
    }

    Task<void> setEngine(SpeechEnginePreference engine) {
        return Task<void>([scheduler = scheduler, engine](std::stop_token stop) {
            scheduler->setSpeechEngine(engine, stop);
        });
    }

    bool started(const std::string& path) const {
        return waitUntil([&] { return runtime->entered("transcribe " + path) > 0; });
    }
    bool pendingIn(Slot slot, std::size_t count) const {
        return waitUntil([&] { return STTSchedulerTestAccess::pendingPaths(*scheduler, slot).size() == count; });
    }

    std::shared_ptr<FakeRuntime> runtime = std::make_shared<FakeRuntime>();
    std::shared_ptr<FakeTimers> timers = std::make_shared<FakeTimers>();
    std::shared_ptr<CapturingTelemetry> telemetry = std::make_shared<CapturingTelemetry>();
    std::shared_ptr<STTScheduler> scheduler = makeScheduler();
};

// ---------------------------------------------------------------- slots and queue

TEST_F(STTSchedulerTest, BackgroundSlotRunsFinalisationThenLiveChunksThenFilesAndDictationHasItsOwnSlot) {
    runtime->holdTranscriptions();
    auto running = job("file-1", STTJobKind::fileTranscription);
    ASSERT_TRUE(started("file-1"));

    auto file = job("file-2", STTJobKind::fileTranscription);
    ASSERT_TRUE(pendingIn(Slot::background, 1));
    auto chunk = job("chunk", STTJobKind::meetingLiveChunk);
    ASSERT_TRUE(pendingIn(Slot::background, 2));
    auto finalisation = job("final", STTJobKind::meetingFinalize);
    ASSERT_TRUE(pendingIn(Slot::background, 3));

    auto dictation = job("dictation", STTJobKind::dictation);
    ASSERT_TRUE(started("dictation"));
    EXPECT_EQ(STTSchedulerTestAccess::pendingPaths(*scheduler, Slot::background).size(), 3u);

    for (const std::string path : {"file-1", "final", "chunk"}) {
        runtime->release("transcribe " + path);
        const auto next = path == "file-1" ? "final" : path == "final" ? "chunk" : "file-2";
        ASSERT_TRUE(started(next)) << "after " << path;
    }
    runtime->releaseEverything();

    EXPECT_EQ(outcome(running), "result file-1");
    EXPECT_EQ(outcome(finalisation), "result final");
    EXPECT_EQ(outcome(chunk), "result chunk");
    EXPECT_EQ(outcome(file), "result file-2");
    EXPECT_EQ(outcome(dictation), "result dictation");
    EXPECT_EQ(runtime->startedTranscriptions(),
              (std::vector<std::string>{"file-1", "dictation", "final", "chunk", "file-2"}));
    EXPECT_FALSE(scheduler->hasQueuedOrRunningJobs());
}

TEST_F(STTSchedulerTest, ARuntimeErrorAnswersItsOwnCallerAndTheSlotMovesOn) {
    runtime->holdTranscriptions();
    runtime->failTranscription("broken");
    auto broken = job("broken", STTJobKind::fileTranscription);
    ASSERT_TRUE(started("broken"));
    auto next = job("next", STTJobKind::fileTranscription);
    ASSERT_TRUE(pendingIn(Slot::background, 1));

    runtime->release("transcribe broken");
    EXPECT_EQ(outcome(broken), "STTError: Transcription failed: bad audio broken");
    ASSERT_TRUE(started("next"));
    runtime->release("transcribe next");
    EXPECT_EQ(outcome(next), "result next");
}

TEST_F(STTSchedulerTest, BackpressureDropsTheOldestPendingLiveChunkButNeverTheRunningOne) {
    platform::ScopedLogCapture logs(platform::LogLevel::notice);
    runtime->holdTranscriptions();
    auto running = job("chunk-0", STTJobKind::meetingLiveChunk);
    ASSERT_TRUE(started("chunk-0"));

    std::vector<Task<STTResult>> pending;
    for (int i = 1; i <= 120; ++i) {
        pending.push_back(job("chunk-" + std::to_string(i), STTJobKind::meetingLiveChunk));
        ASSERT_TRUE(pendingIn(Slot::background, static_cast<std::size_t>(i)));
    }
    auto newest = job("chunk-121", STTJobKind::meetingLiveChunk);

    EXPECT_EQ(outcome(pending.front()),
              "STTSchedulerError: Speech job dropped due to backpressure: meetingLiveChunk");
    const auto paths = STTSchedulerTestAccess::pendingPaths(*scheduler, Slot::background);
    ASSERT_EQ(paths.size(), 120u);
    EXPECT_EQ(paths.front(), "chunk-2");
    EXPECT_EQ(paths.back(), "chunk-121");

    std::vector<platform::LogRecord> drops;
    for (const auto& record : logs.records()) {
        if (record.category == "STTScheduler") drops.push_back(record);
    }
    ASSERT_EQ(drops.size(), 1u);
    EXPECT_TRUE(drops[0].message.starts_with("stt_backpressure drop_pending_meeting_live_chunk id=")) << drops[0].message;
    EXPECT_EQ(drops[0].level, platform::LogLevel::notice);

    runtime->releaseEverything();
    EXPECT_EQ(outcome(running), "result chunk-0");
    EXPECT_EQ(outcome(newest), "result chunk-121");
    EXPECT_EQ(runtime->startedTranscriptions().size(), 121u);
}

TEST_F(STTSchedulerTest, ABacklogLimitBelowOneKeepsOnePendingChunk) {
    for (const std::int64_t limit : {0, -3}) {
        SCOPED_TRACE(limit);
        runtime = std::make_shared<FakeRuntime>();
        scheduler = makeScheduler(limit);
        runtime->holdTranscriptions();
        auto running = job("a", STTJobKind::meetingLiveChunk);
        ASSERT_TRUE(started("a"));
        auto first = job("b", STTJobKind::meetingLiveChunk);
        ASSERT_TRUE(pendingIn(Slot::background, 1));
        auto second = job("c", STTJobKind::meetingLiveChunk);

        EXPECT_EQ(outcome(first), "STTSchedulerError: Speech job dropped due to backpressure: meetingLiveChunk");
        EXPECT_EQ(STTSchedulerTestAccess::pendingPaths(*scheduler, Slot::background),
                  std::vector<std::string>{"c"});
        runtime->releaseEverything();
        EXPECT_EQ(outcome(running), "result a");
        EXPECT_EQ(outcome(second), "result c");
    }
}

TEST_F(STTSchedulerTest, OnlyOneCohereJobRunsAcrossBothSlots) {
    using enum SpeechEnginePreference;
    runtime->holdTranscriptions();
    auto cohereDictation = job("cohere-dictation", STTJobKind::dictation, cohere);
    ASSERT_TRUE(started("cohere-dictation"));

    auto cohereFile = job("cohere-file", STTJobKind::fileTranscription, cohere);
    ASSERT_TRUE(pendingIn(Slot::background, 1));
    auto parakeetFile = job("parakeet-file", STTJobKind::fileTranscription, parakeet);
    ASSERT_TRUE(started("parakeet-file"));
    EXPECT_EQ(STTSchedulerTestAccess::pendingPaths(*scheduler, Slot::background),
              std::vector<std::string>{"cohere-file"});

    // The background slot frees up, but the Cohere dictation still runs.
    runtime->release("transcribe parakeet-file");
    EXPECT_EQ(outcome(parakeetFile), "result parakeet-file");
    EXPECT_EQ(runtime->entered("transcribe cohere-file"), 0);

    runtime->release("transcribe cohere-dictation");
    EXPECT_EQ(outcome(cohereDictation), "result cohere-dictation");
    ASSERT_TRUE(started("cohere-file"));

    // And the other way round: a Cohere dictation waits for the Cohere file.
    auto secondDictation = job("cohere-dictation-2", STTJobKind::dictation, cohere);
    ASSERT_TRUE(pendingIn(Slot::interactive, 1));
    runtime->release("transcribe cohere-file");
    EXPECT_EQ(outcome(cohereFile), "result cohere-file");
    ASSERT_TRUE(started("cohere-dictation-2"));
    runtime->releaseEverything();
    EXPECT_EQ(outcome(secondDictation), "result cohere-dictation-2");
}

// ---------------------------------------------------------------- cancellation

TEST_F(STTSchedulerTest, CancellingAPendingJobAnswersAtOnceAndARunningJobGetsTheRuntimesOutcome) {
    runtime->holdTranscriptions();
    auto running = job("running", STTJobKind::fileTranscription);
    ASSERT_TRUE(started("running"));
    auto waiting = job("waiting", STTJobKind::fileTranscription);
    ASSERT_TRUE(pendingIn(Slot::background, 1));

    waiting.cancel();
    EXPECT_EQ(outcome(waiting), cancelled);
    EXPECT_TRUE(STTSchedulerTestAccess::pendingPaths(*scheduler, Slot::background).empty());

    // The runtime sees the stop and ends the job its own way.
    running.cancel();
    EXPECT_EQ(outcome(running), "result stopped running");
    EXPECT_EQ(runtime->startedTranscriptions(), std::vector<std::string>{"running"});
    EXPECT_FALSE(scheduler->hasQueuedOrRunningJobs());
}

TEST_F(STTSchedulerTest, ACallCancelledWhileItWaitsForTheSelectionStartsNoJob) {
    runtime->hold("selection");
    Task<STTResult> call([scheduler = scheduler](std::stop_token stop) {
        return scheduler->transcribe("audio", STTJobKind::fileTranscription, stop);
    });
    ASSERT_TRUE(waitUntil([&] { return runtime->entered("selection") == 1; }));
    // Counted as queued work before it is in any queue.
    EXPECT_TRUE(scheduler->hasQueuedOrRunningJobs());
    EXPECT_EQ(scheduler->engineSwitchAvailability(), SpeechEngineSwitchAvailability::transcribing);

    call.cancel();
    runtime->release("selection");
    EXPECT_EQ(outcome(call), cancelled);
    EXPECT_TRUE(BackgroundTasks::shared().drain(10s));
    EXPECT_TRUE(runtime->startedTranscriptions().empty());
    EXPECT_FALSE(scheduler->hasQueuedOrRunningJobs());
    EXPECT_EQ(STTSchedulerTestAccess::cancelledJobIDCount(*scheduler), 0u);
}

TEST_F(STTSchedulerTest, ACancelForAnAnsweredJobLeavesNoMark) {
    runtime->holdTranscriptions();
    auto done = job("done", STTJobKind::fileTranscription);
    ASSERT_TRUE(started("done"));
    const auto id = STTSchedulerTestAccess::currentJobID(*scheduler, Slot::background);
    ASSERT_TRUE(id);
    runtime->release("transcribe done");
    EXPECT_EQ(outcome(done), "result done");

    STTSchedulerTestAccess::cancel(*scheduler, *id);
    STTSchedulerTestAccess::cancel(*scheduler, UUID());
    EXPECT_EQ(STTSchedulerTestAccess::cancelledJobIDCount(*scheduler), 0u);
}

// ---------------------------------------------------------------- admission, clearing and shutdown

TEST_F(STTSchedulerTest, ClearingCancelsQueuedWorkRefusesNewWorkAndReopensAfterwards) {
    runtime->holdTranscriptions();
    auto running = job("running", STTJobKind::fileTranscription);
    ASSERT_TRUE(started("running"));
    auto first = job("first", STTJobKind::fileTranscription);
    auto second = job("second", STTJobKind::fileTranscription);
    ASSERT_TRUE(pendingIn(Slot::background, 2));

    runtime->hold("clear");
    Task<void> clear([scheduler = scheduler] { scheduler->clearModelCache(); });
    EXPECT_EQ(outcome(first), cancelled);
    EXPECT_EQ(outcome(second), cancelled);
    EXPECT_EQ(outcome(running), "result stopped running");
    ASSERT_TRUE(waitUntil([&] { return runtime->entered("clear") == 1; }));
    EXPECT_EQ(timers->started("cancel_drain"), 1);

    // While the runtime clears, every kind of new work is refused.
    auto lateDictation = job("late", STTJobKind::dictation);
    EXPECT_EQ(outcome(lateDictation), unavailable);
    EXPECT_EQ(outcomeOfCall([&] { scheduler->transcribe("late", STTJobKind::fileTranscription, {}); }), unavailable);
    EXPECT_EQ(outcomeOfCall([&] { (void)scheduler->beginLiveDictationTranscription({}, {}); }), unavailable);
    auto refusedPreview = preview();
    EXPECT_EQ(outcome(refusedPreview), unavailable);
    auto refusedSwitch = setEngine(SpeechEnginePreference::whisper);
    EXPECT_EQ(outcome(refusedSwitch), engineBusy);
    EXPECT_EQ(scheduler->engineSwitchAvailability(), SpeechEngineSwitchAvailability::unavailable);
    // Warm-up and readiness pass through regardless.
    EXPECT_TRUE(scheduler->isReady());

    runtime->release("clear");
    EXPECT_EQ(outcome(clear), "ok");
    EXPECT_EQ(runtime->startedTranscriptions(), std::vector<std::string>{"running"});

    runtime->releaseEverything();
    auto after = job("after", STTJobKind::fileTranscription);
    EXPECT_EQ(outcome(after), "result after");
}

TEST_F(STTSchedulerTest, AShutdownDuringAClearKeepsAdmissionClosedForGood) {
    runtime->hold("clear");
    Task<void> clear([scheduler = scheduler] { scheduler->clearModelCache(); });
    ASSERT_TRUE(waitUntil([&] { return runtime->entered("clear") == 1; }));
    // Nothing was running, so nothing was drained.
    EXPECT_EQ(timers->started("cancel_drain"), 0);

    Task<void> shutdown([scheduler = scheduler] { scheduler->shutdown(); });
    EXPECT_EQ(outcome(shutdown), "ok");
    runtime->release("clear");
    EXPECT_EQ(outcome(clear), "ok");

    auto late = job("late", STTJobKind::fileTranscription);
    EXPECT_EQ(outcome(late), unavailable);
    EXPECT_EQ(scheduler->engineSwitchAvailability(), SpeechEngineSwitchAvailability::unavailable);
    EXPECT_EQ(runtime->entered("shutdown"), 1);
}

TEST_F(STTSchedulerTest, AClearOrShutdownWaitsForARunningSwitchAndAdmissionFollowsItsOwnEnd) {
    for (const bool shutDown : {false, true}) {
        SCOPED_TRACE(shutDown ? "shutdown" : "clear");
        runtime = std::make_shared<FakeRuntime>();
        scheduler = makeScheduler();
        runtime->hold("switch");
        auto change = setEngine(SpeechEnginePreference::nemotron);
        ASSERT_TRUE(waitUntil([&] { return runtime->entered("switch") == 1; }));

        Task<void> stop([scheduler = scheduler, shutDown] {
            shutDown ? scheduler->shutdown() : scheduler->clearModelCache();
        });
        ASSERT_TRUE(waitUntil([&] { return STTSchedulerTestAccess::isClosing(*scheduler); }));
        runtime->hold("clear");
        runtime->release("switch");
        EXPECT_EQ(outcome(change), "ok");

        // Between the end of the switch and the end of the clear nothing is admitted.
        if (!shutDown) {
            ASSERT_TRUE(waitUntil([&] { return runtime->entered("clear") == 1; }));
            auto during = job("during", STTJobKind::fileTranscription);
            EXPECT_EQ(outcome(during), unavailable);
            runtime->release("clear");
        }
        EXPECT_EQ(outcome(stop), "ok");

        const auto log = runtime->log();
        const auto switchEnd = std::find(log.begin(), log.end(), "switch returned");
        const auto runtimeStop = std::find(log.begin(), log.end(), shutDown ? "shutdown" : "clear");
        EXPECT_LT(switchEnd, runtimeStop);

        auto after = job("after", STTJobKind::fileTranscription);
        EXPECT_EQ(outcome(after), shutDown ? unavailable : "result after");
    }
}

TEST_F(STTSchedulerTest, ARuntimeClearOutlivingItsWatchdogIsReportedOnceAndStillCompletes) {
    runtime->hold("clear");
    Task<void> slow([scheduler = scheduler] { scheduler->clearModelCache(); });
    ASSERT_TRUE(waitUntil([&] { return timers->isRunning("clear_model_cache"); }));
    EXPECT_EQ(timers->timeoutOf("clear_model_cache"), std::optional<FakeTimers::Duration>(30s));
    ASSERT_TRUE(timers->fire("clear_model_cache"));
    EXPECT_EQ(unhealthyReasons(*telemetry), std::vector<std::string>{"clear_model_cache"});
    runtime->release("clear");
    EXPECT_EQ(outcome(slow), "ok");
    EXPECT_EQ(runtime->entered("clear returned"), 1);

    // One that returns first cancels its watchdog: no event.
    scheduler->clearModelCache();
    EXPECT_FALSE(timers->isRunning("clear_model_cache"));
    EXPECT_FALSE(timers->fire("clear_model_cache"));
    EXPECT_EQ(unhealthyReasons(*telemetry).size(), 1u);
}

// ---------------------------------------------------------------- live dictation

TEST_F(STTSchedulerTest, LiveDictationBeginIsRefusedWhileADictationIsPendingAndOnEnginesThatCannotStream) {
    using enum SpeechEnginePreference;
    runtime->useEngine(nemotron);
    runtime->holdTranscriptions();
    // A Cohere file holds back a Cohere dictation, which stays pending.
    auto cohereFile = job("cohere-file", STTJobKind::fileTranscription, cohere);
    ASSERT_TRUE(started("cohere-file"));
    auto dictation = job("dictation", STTJobKind::dictation, cohere);
    ASSERT_TRUE(pendingIn(Slot::interactive, 1));
    EXPECT_EQ(outcomeOfCall([&] { (void)scheduler->beginLiveDictationTranscription({}, {}); }), engineBusy);
    runtime->releaseEverything();
    EXPECT_EQ(outcome(dictation), "result dictation");
    EXPECT_EQ(outcome(cohereFile), "result cohere-file");

    runtime->useEngine(whisper);
    EXPECT_EQ(outcomeOfCall([&] { (void)scheduler->beginLiveDictationTranscription({}, {}); }),
              "STTLiveDictationTranscriptionError: Whisper does not support live dictation partials.");
    EXPECT_FALSE(scheduler->hasQueuedOrRunningJobs());
    EXPECT_EQ(runtime->entered("begin"), 0);

    runtime->useEngine(nemotron);
    const UUID session = scheduler->beginLiveDictationTranscription({}, {});
    EXPECT_EQ(scheduler->engineSwitchAvailability(), SpeechEngineSwitchAvailability::transcribing);
    EXPECT_EQ(outcomeOfCall([&] { (void)scheduler->beginLiveDictationTranscription({}, {}); }), engineBusy);
    auto refusedPreview = preview();
    EXPECT_EQ(outcome(refusedPreview), engineBusy);
    scheduler->cancelLiveDictationTranscription(session);
    EXPECT_FALSE(scheduler->hasQueuedOrRunningJobs());
}

TEST_F(STTSchedulerTest, ASessionHoldsBackDictationJobsButNotBackgroundJobs) {
    runtime->useEngine(SpeechEnginePreference::nemotron);
    const UUID session = scheduler->beginLiveDictationTranscription({}, {});
    auto dictation = job("dictation", STTJobKind::dictation);
    ASSERT_TRUE(pendingIn(Slot::interactive, 1));
    auto file = job("file", STTJobKind::fileTranscription);
    EXPECT_EQ(outcome(file), "result file");
    EXPECT_EQ(runtime->entered("transcribe dictation"), 0);

    EXPECT_EQ(scheduler->finishLiveDictationTranscription(session, {}).text, "samples=0");
    EXPECT_EQ(outcome(dictation), "result dictation");
}

TEST_F(STTSchedulerTest, CancelReturnsOnlyAfterTheSuspendedAppendsHaveReturned) {
    runtime->useEngine(SpeechEnginePreference::nemotron);
    const UUID session = scheduler->beginLiveDictationTranscription({}, {});
    runtime->hold("append");
    const std::vector<float> samples(160, 0.f);
    Task<void> first([&] { scheduler->appendLiveDictationSamples(samples, session, {}); });
    Task<void> second([&] { scheduler->appendLiveDictationSamples(samples, session, {}); });
    ASSERT_TRUE(waitUntil([&] { return runtime->entered("append") == 2; }));

    Task<void> cancel([&] { scheduler->cancelLiveDictationTranscription(session); });
    ASSERT_TRUE(waitUntil([&] { return runtime->entered("cancel live") == 1; }));
    EXPECT_FALSE(cancel.isFinished());
    EXPECT_TRUE(timers->isRunning("live_dictation_cancel"));
    // Appends after the cancel began are refused.
    EXPECT_EQ(outcomeOfCall([&] { scheduler->appendLiveDictationSamples(samples, session, {}); }),
              "STTLiveDictationTranscriptionError: Live dictation transcription is not active.");

    runtime->release("append");
    EXPECT_EQ(outcome(cancel), "ok");
    EXPECT_EQ(runtime->entered("append returned"), 2);
    EXPECT_EQ(outcome(first), "ok");
    EXPECT_EQ(outcome(second), "ok");
    EXPECT_FALSE(scheduler->hasQueuedOrRunningJobs());
    EXPECT_FALSE(timers->isRunning("live_dictation_cancel"));
    EXPECT_TRUE(unhealthyReasons(*telemetry).empty());
}

TEST_F(STTSchedulerTest, FinishWaitsForTheAppendsAdmittedBeforeIt) {
    runtime->useEngine(SpeechEnginePreference::nemotron);
    const UUID session = scheduler->beginLiveDictationTranscription({}, {});
    runtime->hold("append");
    const std::vector<float> samples(160, 0.f);
    Task<void> append([&] { scheduler->appendLiveDictationSamples(samples, session, {}); });
    ASSERT_TRUE(waitUntil([&] { return runtime->entered("append") == 1; }));

    Task<STTResult> finish([&] { return scheduler->finishLiveDictationTranscription(session, {}); });
    ASSERT_TRUE(waitUntil([&] { return !STTSchedulerTestAccess::liveSessionIsActive(*scheduler); }));
    runtime->release("append");
    EXPECT_EQ(outcome(finish), "result samples=160");
    EXPECT_EQ(outcome(append), "ok");

    const std::string notActive = "STTLiveDictationTranscriptionError: Live dictation transcription is not active.";
    EXPECT_EQ(outcomeOfCall([&] { scheduler->appendLiveDictationSamples(samples, session, {}); }), notActive);
    EXPECT_EQ(outcomeOfCall([&] { (void)scheduler->finishLiveDictationTranscription(session, {}); }), notActive);
    // The session is gone, so the next one may begin.
    scheduler->cancelLiveDictationTranscription(scheduler->beginLiveDictationTranscription({}, {}));
}

TEST_F(STTSchedulerTest, ClearingDuringBeginCancelsTheRuntimeSessionAndRefusesTheBegin) {
    runtime->useEngine(SpeechEnginePreference::nemotron);
    runtime->hold("begin");
    Task<UUID> begin([&] { return scheduler->beginLiveDictationTranscription({}, {}); });
    ASSERT_TRUE(waitUntil([&] { return runtime->entered("begin") == 1; }));

    scheduler->clearModelCache();
    runtime->release("begin");
    EXPECT_EQ(outcome(begin), unavailable);
    const auto log = runtime->log();
    EXPECT_EQ(log.back(), "cancel live");
    EXPECT_FALSE(scheduler->hasQueuedOrRunningJobs());
}

// ---------------------------------------------------------------- dictation preview

TEST_F(STTSchedulerTest, OnePreviewAtATime) {
    runtime->hold("preview");
    auto first = preview();
    ASSERT_TRUE(waitUntil([&] { return runtime->entered("preview") == 1; }));
    auto second = preview();
    EXPECT_EQ(outcome(second), engineBusy);
    // A preview is no queued work and may run beside a dictation job.
    EXPECT_FALSE(scheduler->hasQueuedOrRunningJobs());
    auto dictation = job("dictation", STTJobKind::dictation);
    EXPECT_EQ(outcome(dictation), "result dictation");

    runtime->release("preview");
    EXPECT_EQ(outcome(first), "result preview of 1600");
    auto third = preview();
    EXPECT_EQ(outcome(third), "result preview of 1600");

    const std::vector<float> none;
    EXPECT_EQ(outcomeOfCall([&] { (void)scheduler->transcribeDictationPreview(none, {}, {}); }),
              "STTError: Transcription failed: No dictation preview samples");
}

TEST_F(STTSchedulerTest, APreviewThatIgnoresCancellationPastTheDrainBoundBlocksSwitchingUntilItEnds) {
    runtime->ignoreCancellationOfPreviews();
    runtime->hold("preview");
    auto stuck = preview();
    ASSERT_TRUE(waitUntil([&] { return runtime->entered("preview") == 1; }));

    Task<bool> cancel([&] { return STTSchedulerTestAccess::cancelDictationPreviewIfNeeded(*scheduler); });
    ASSERT_TRUE(waitUntil([&] { return timers->isRunning("dictation_preview_drain"); }));
    EXPECT_EQ(timers->timeoutOf("dictation_preview_drain"), std::optional<FakeTimers::Duration>(2s));
    ASSERT_TRUE(timers->fire("dictation_preview_drain"));
    EXPECT_FALSE(cancel.wait());
    EXPECT_EQ(unhealthyReasons(*telemetry), std::vector<std::string>{"dictation_preview_cancel_drain"});

    // The setter's own bounded cancel meets the same stuck preview.
    auto change = setEngine(SpeechEnginePreference::whisper);
    ASSERT_TRUE(waitUntil([&] { return timers->isRunning("dictation_preview_drain"); }));
    ASSERT_TRUE(timers->fire("dictation_preview_drain"));
    EXPECT_EQ(outcome(change), engineBusy);
    EXPECT_EQ(unhealthyReasons(*telemetry).size(), 2u);
    EXPECT_EQ(runtime->entered("switch"), 0);

    // The record stays until the preview ends.
    auto refused = preview();
    EXPECT_EQ(outcome(refused), engineBusy);
    runtime->release("preview");
    EXPECT_EQ(outcome(stuck), "result preview of 1600");
    auto next = preview();
    EXPECT_EQ(outcome(next), "result preview of 1600");
}

TEST_F(STTSchedulerTest, ASwitchCancelsAPreviewThatEndsInTime) {
    runtime->hold("preview");
    auto running = preview();
    ASSERT_TRUE(waitUntil([&] { return runtime->entered("preview") == 1; }));

    auto change = setEngine(SpeechEnginePreference::whisper);
    EXPECT_EQ(outcome(change), "ok");
    EXPECT_EQ(outcome(running), cancelled);
    EXPECT_TRUE(unhealthyReasons(*telemetry).empty());
    EXPECT_EQ(scheduler->currentSpeechEngineSelection().engine, SpeechEnginePreference::whisper);
}

TEST_F(STTSchedulerTest, ClearingWaitsForAPreviewAsLongAsItRunsAndItsWatchdogReportsIt) {
    runtime->ignoreCancellationOfPreviews();
    runtime->hold("preview");
    auto stuck = preview();
    ASSERT_TRUE(waitUntil([&] { return runtime->entered("preview") == 1; }));

    Task<void> clear([scheduler = scheduler] { scheduler->clearModelCache(); });
    ASSERT_TRUE(waitUntil([&] { return timers->isRunning("dictation_preview_cancel_drain"); }));
    ASSERT_TRUE(timers->fire("dictation_preview_cancel_drain"));
    EXPECT_EQ(unhealthyReasons(*telemetry), std::vector<std::string>{"dictation_preview_cancel_drain"});
    EXPECT_FALSE(clear.isFinished());

    runtime->release("preview");
    EXPECT_EQ(outcome(clear), "ok");
    EXPECT_EQ(outcome(stuck), "result preview of 1600");
}

// ---------------------------------------------------------------- switching and engine sessions

TEST_F(STTSchedulerTest, AnOpenEngineSessionRefusesEverySetterUntilItsLeaseEnds) {
    using Setter = std::function<void(STTScheduler&)>;
    const std::vector<Setter> setters = {
        [](STTScheduler& s) { s.setSpeechEngine(SpeechEnginePreference::whisper, {}); },
        [](STTScheduler& s) { s.setParakeetModelVariant(ParakeetModelVariant::v2, {}, {}); },
        [](STTScheduler& s) { s.setNemotronModelVariant(NemotronModelVariant::english1120, {}, {}); },
    };
    const auto first = scheduler->beginSpeechEngineSession();
    const auto second = scheduler->beginSpeechEngineSession();
    EXPECT_EQ(first.selection().engine, SpeechEnginePreference::parakeet);
    ASSERT_TRUE(first.capabilities());
    EXPECT_EQ(first.capabilities()->key, SpeechEngineVariantKey::parakeet(ParakeetModelVariant::v3));
    EXPECT_NE(first.id(), second.id());

    // Ending the first lease twice leaves the second one in force.
    for (const auto* lease : {&first, &first, &second}) {
        EXPECT_EQ(scheduler->engineSwitchAvailability(), SpeechEngineSwitchAvailability::meetingActive);
        for (const auto& set : setters) EXPECT_EQ(outcomeOfCall([&] { set(*scheduler); }), engineBusy);
        scheduler->endSpeechEngineSession(*lease);
    }
    EXPECT_EQ(scheduler->engineSwitchAvailability(), SpeechEngineSwitchAvailability::available);
    for (const auto& set : setters) EXPECT_EQ(outcomeOfCall([&] { set(*scheduler); }), "ok");
    EXPECT_EQ(runtime->entered("switch returned"), 3);
}

TEST_F(STTSchedulerTest, WhileASwitchRunsNewWorkIsRefusedAndSessionsWaitForTheNewSelection) {
    runtime->hold("switch");
    auto change = setEngine(SpeechEnginePreference::nemotron);
    ASSERT_TRUE(waitUntil([&] { return runtime->entered("switch") == 1; }));

    EXPECT_EQ(scheduler->engineSwitchAvailability(), SpeechEngineSwitchAvailability::switchInProgress);
    auto second = setEngine(SpeechEnginePreference::whisper);
    EXPECT_EQ(outcome(second), engineBusy);
    auto refusedJob = job("during", STTJobKind::fileTranscription);
    EXPECT_EQ(outcome(refusedJob), unavailable);
    auto refusedPreview = preview();
    EXPECT_EQ(outcome(refusedPreview), unavailable);
    EXPECT_TRUE(scheduler->isReady());

    Task<SpeechEngineLease> session([scheduler = scheduler] { return scheduler->beginSpeechEngineSession(); });
    ASSERT_TRUE(waitUntil([&] { return STTSchedulerTestAccess::openEngineSessionCount(*scheduler) == 1; }));
    // The running switch still takes precedence over the new lease.
    EXPECT_EQ(scheduler->engineSwitchAvailability(), SpeechEngineSwitchAvailability::switchInProgress);
    EXPECT_FALSE(session.isFinished());
    runtime->release("switch");
    EXPECT_EQ(outcome(change), "ok");
    const auto lease = session.wait();
    EXPECT_EQ(lease.selection().engine, SpeechEnginePreference::nemotron);
    EXPECT_EQ(lease.capabilities()->key.engine(), SpeechEnginePreference::nemotron);

    EXPECT_EQ(scheduler->engineSwitchAvailability(), SpeechEngineSwitchAvailability::meetingActive);
    scheduler->endSpeechEngineSession(lease);
    auto after = job("after", STTJobKind::fileTranscription);
    EXPECT_EQ(outcome(after), "result after");
}

TEST_F(STTSchedulerTest, AFailedSwitchLeavesTheSchedulerIdleAndASessionProceedsWithTheOldSelection) {
    platform::ScopedLogCapture logs(platform::LogLevel::error);
    runtime->failSwitches();
    runtime->hold("switch");
    auto change = setEngine(SpeechEnginePreference::whisper);
    ASSERT_TRUE(waitUntil([&] { return runtime->entered("switch") == 1; }));
    Task<SpeechEngineLease> session([scheduler = scheduler] { return scheduler->beginSpeechEngineSession(); });
    ASSERT_TRUE(waitUntil([&] { return STTSchedulerTestAccess::openEngineSessionCount(*scheduler) == 1; }));
    runtime->release("switch");

    EXPECT_EQ(outcome(change), "STTError: Failed to start speech engine: no model");
    const auto lease = session.wait();
    EXPECT_EQ(lease.selection().engine, SpeechEnginePreference::parakeet);
    const auto messages = logs.messages();
    EXPECT_NE(std::find(messages.begin(), messages.end(),
                        "Proceeding with speech engine session after failed engine switch: Failed to start speech "
                        "engine: no model"),
              messages.end());

    scheduler->endSpeechEngineSession(lease);
    EXPECT_EQ(scheduler->engineSwitchAvailability(), SpeechEngineSwitchAvailability::available);
    auto retry = setEngine(SpeechEnginePreference::whisper);
    EXPECT_EQ(outcome(retry), "STTError: Failed to start speech engine: no model");
    EXPECT_EQ(runtime->entered("switch"), 2);
}

TEST_F(STTSchedulerTest, ASwitchOutlivingItsWatchdogIsReportedWithItsReason) {
    const std::vector<std::pair<std::string, std::function<void(STTScheduler&, std::stop_token)>>> switches = {
        {"set_speech_engine", [](STTScheduler& s, std::stop_token stop) {
             s.setSpeechEngine(SpeechEnginePreference::whisper, stop);
         }},
        {"set_parakeet_model_variant", [](STTScheduler& s, std::stop_token stop) {
             s.setParakeetModelVariant(ParakeetModelVariant::v2, {}, stop);
         }},
        {"set_nemotron_model_variant", [](STTScheduler& s, std::stop_token stop) {
             s.setNemotronModelVariant(NemotronModelVariant::english1120, {}, stop);
         }},
    };
    std::vector<std::string> reasons;
    for (const auto& [reason, set] : switches) {
        SCOPED_TRACE(reason);
        runtime->hold("switch");
        Task<void> change([&, set = set](std::stop_token stop) { set(*scheduler, stop); });
        ASSERT_TRUE(waitUntil([&, &reason = reason] { return timers->isRunning(reason); }));
        ASSERT_TRUE(timers->fire(reason));
        reasons.push_back(reason);
        EXPECT_EQ(unhealthyReasons(*telemetry), reasons);
        // Cancelling the caller cancels the switch, which ends its own way.
        change.cancel();
        EXPECT_EQ(outcome(change), cancelled);
        EXPECT_EQ(scheduler->engineSwitchAvailability(), SpeechEngineSwitchAvailability::available);
    }
}

TEST(STTSchedulerError, Descriptions) {
    EXPECT_EQ(STTSchedulerError::droppedDueToBackpressure(STTJobKind::meetingLiveChunk).description(),
              "Speech job dropped due to backpressure: meetingLiveChunk");
    EXPECT_EQ(STTSchedulerError::unavailable().description(), "Speech scheduler is temporarily unavailable");
    EXPECT_EQ(STTSchedulerError::unavailable(), STTSchedulerError::unavailable());
    EXPECT_FALSE(STTSchedulerError::droppedDueToBackpressure(STTJobKind::meetingLiveChunk) ==
                 STTSchedulerError::droppedDueToBackpressure(STTJobKind::fileTranscription));
}

}  // namespace
}  // namespace tolvane
