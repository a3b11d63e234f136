#include "core/capture/AudioRecorder.hpp"

#include "platform/audio/AudioFile.hpp"
#include "platform/fs/FileSystem.hpp"
#include "tests/core/capture/MicrophoneEngineTestSupport.hpp"
#include "tests/support/WaitUntil.hpp"

#include <atomic>
#include <future>

namespace tolvane {
namespace {

using testing::MicrophoneEngineTest;
using testing::ScriptedMicrophonePlatform;
using testing::makeTestBuffer;

TEST(AudioCaptureHealthTest, TerminalProblemsAndThePreRollRing) {
    struct Case {
        std::string name;
        AudioCaptureHealth health;
        std::optional<AudioCaptureProblem> problem;
    };
    auto health = [](std::int64_t buffers, double audio, double wall, float maxRMS, bool timeout = false) {
        AudioCaptureHealth value;
        value.inputBufferCount = buffers;
        value.audioDurationSeconds = audio;
        value.wallDurationSeconds = wall;
        value.maxRMS = maxRMS;
        value.noBufferTimeoutFired = timeout;
        return value;
    };
    const std::vector<Case> cases = {
        {"no buffers, 1.9 s", health(0, 0, 1.9, 0), std::nullopt},
        {"no buffers, 2.0 s", health(0, 0, 2.0, 0), AudioCaptureProblem::noInputBuffers},
        {"watchdog fired", health(9, 3, 3, 0.5F, true), AudioCaptureProblem::noInputBuffers},
        {"digital zero for 2.0 s", health(4, 2.0, 2.0, 0), AudioCaptureProblem::silentInput},
        {"digital zero for 1.99 s", health(4, 1.99, 2.0, 0), std::nullopt},
        {"quiet but not zero", health(4, 2.0, 2.0, 0.0001F), std::nullopt},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        EXPECT_EQ(testCase.health.terminalProblem(), testCase.problem);
    }
    EXPECT_EQ(fromRaw<AudioCaptureProblem>("silent_input"), AudioCaptureProblem::silentInput);
    EXPECT_EQ(fromRaw<AudioCaptureProblem>("SILENT_INPUT"), std::nullopt);

    DictationPreRollRingBuffer ring(4);
    const float first[] = {1, 2, 3};
    const float second[] = {4, 5, 6};
    ring.append(first, 3);
    ring.append(second, 3);
    EXPECT_EQ(ring.suffix(10), (std::vector<float>{3, 4, 5, 6}));
    EXPECT_EQ(ring.startIndex(), 2);
    EXPECT_EQ(ring.suffix(2), (std::vector<float>{5, 6}));
    EXPECT_TRUE(ring.suffix(-1).empty());
    const float many[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    ring.append(many, 10);
    EXPECT_EQ(ring.suffix(4), (std::vector<float>{7, 8, 9, 10}));
    EXPECT_EQ(ring.startIndex(), 0);
    ring.reset();
    EXPECT_TRUE(ring.suffix(4).empty());
}

// The recorder on the real shared stream over a platform the test drives.
class AudioRecorderTest : public MicrophoneEngineTest {
protected:
    void SetUp() override {
        MicrophoneEngineTest::SetUp();
        build(makeTestBuffer(16'000, 1, 16'000, [](auto, auto) { return 0.5F; }), 16'000);
    }
    void build(platform::PcmBuffer startBuffer, std::uint32_t bufferSize) {
        recorder_.reset();
        stream_.reset();
        platform_ = std::make_shared<ScriptedMicrophonePlatform>(std::move(startBuffer));
        stream_ = SharedMicrophoneStream::make({.platform = platform_, .bufferSize = bufferSize, .clock = clock_});
        recorder_ = AudioRecorder::make({.sharedStream = stream_, .clock = clock_});
    }
    std::vector<std::filesystem::path> recordings() const {
        std::vector<std::filesystem::path> found;
        for (const auto& entry : std::filesystem::directory_iterator(platform::scratchFolder())) {
            if (entry.path().extension() == ".wav") found.push_back(entry.path());
        }
        return found;
    }
    std::string failureOf(const std::function<void()>& call) {
        try {
            call();
        } catch (const std::exception& error) {
            return describeError(error);
        }
        return "no failure";
    }
    // A start that waits for its first buffer on another thread: returns once
    // the wait has begun.
    std::future<std::string> startWaiting(std::optional<DictationAudioSampleSink> sink = std::nullopt) {
        auto started = std::async(std::launch::async, [this, sink] { return failureOf([&] { recorder_->start(sink); }); });
        EXPECT_TRUE(testing::waitUntil([&] {
            const auto timers = clock_->runningTimers();
            return std::ranges::find(timers, "dictation_first_buffer_wait") != timers.end();
        }));
        return started;
    }
    // Keeps the engine running without the recorder (a passive subscriber).
    SubscriberToken keepEngineRunning() {
        return stream_->subscribe(false, false, nullptr, [](const platform::PcmBuffer&, const platform::AudioTime&) {});
    }

    struct SinkLog {
        std::mutex mutex;
        std::vector<std::vector<float>> chunks;
        std::vector<std::string> events;
        DictationAudioSampleSink sink() {
            return DictationAudioSampleSink{
                [this](const std::vector<float>& samples) {
                    std::lock_guard lock(mutex);
                    chunks.push_back(samples);
                    events.push_back("samples");
                },
                [this] {
                    std::lock_guard lock(mutex);
                    events.push_back("finish");
                },
                [this] {
                    std::lock_guard lock(mutex);
                    events.push_back("cancel");
                }};
        }
        std::vector<std::string> eventList() {
            std::lock_guard lock(mutex);
            return events;
        }
    };

    std::shared_ptr<ScriptedMicrophonePlatform> platform_;
    std::shared_ptr<SharedMicrophoneStream> stream_;
    std::shared_ptr<AudioRecorder> recorder_;
};

TEST_F(AudioRecorderTest, StartRefusalsRetriesAndFailures) {
    backend_->setAuthorizationStatus(platform::AudioAuthorizationStatus::denied);
    SinkLog refused;
    EXPECT_EQ(failureOf([&] { recorder_->start(refused.sink()); }), "Microphone permission denied");
    EXPECT_EQ(messagesStartingWith("dictation_capture_start"),
              (std::vector<std::string>{"dictation_capture_start permission_status=2", "dictation_capture_start_denied"}));
    EXPECT_TRUE(recordings().empty());
    EXPECT_EQ(refused.eventList(), std::vector<std::string>{"cancel"});
    backend_->setAuthorizationStatus(platform::AudioAuthorizationStatus::authorized);

    // The engine fails once: one retry after 100 ms, then a normal start.
    platform_->failStarts(1);
    const auto before = clock_->uptimeNanoseconds();
    recorder_->start();
    EXPECT_GE(clock_->uptimeNanoseconds() - before, 100'000'000u);
    const auto retries = messagesStartingWith("dictation_capture_start_retry attempt=2 reason=engine_start_failed error_type=");
    EXPECT_EQ(retries.size(), 1u);
    EXPECT_TRUE(recorder_->isRecording());
    // A second start while recording cancels its sink and changes nothing.
    SinkLog busy;
    recorder_->start(busy.sink());
    EXPECT_EQ(busy.eventList(), std::vector<std::string>{"cancel"});
    (void)recorder_->stop();

    // Both attempts fail.
    platform_->failStarts(2);
    SinkLog failed;
    EXPECT_EQ(failureOf([&] { recorder_->start(failed.sink()); }), "Microphone failed to start. Try again.");
    EXPECT_EQ(messagesStartingWith("dictation_capture_start_failed error_type=").size(), 1u);
    EXPECT_EQ(failed.eventList(), std::vector<std::string>{"cancel"});
    EXPECT_EQ(recordings().size(), 1u);  // only the first, stopped recording
}

TEST_F(AudioRecorderTest, TheFirstBufferLineDescribesTheDeliveredBuffer) {
    build(makeTestBuffer(48'000, 2, 4096, [](auto, std::uint32_t frame) { return frame % 2 ? 0.25F : -0.25F; }), 4096);
    recorder_->start();
    recorder_->drainQueues();
    EXPECT_EQ(messagesStartingWith("dictation_capture_first_buffer"),
              std::vector<std::string>{"dictation_capture_first_buffer sr=48000.0 ch=1 original_ch=2 common_format=1 "
                                       "interleaved=false frames=4096 has_float_data=true"});
    EXPECT_EQ(messagesStartingWith("dictation_capture_engine_started file_created=true default_input=present "
                                   "default_input_transport=usb sr=48000.0 ch=2")
                  .size(),
              1u);
}

TEST_F(AudioRecorderTest, AStopWhileSubscribingInterruptsTheStart) {
    // The stream's engine queue is held by a stop at the gate, so the
    // recording's subscription waits behind it.
    const auto keeper = keepEngineRunning();
    platform_->holdStops(true);
    auto unsubscribing = std::async(std::launch::async, [&] { stream_->unsubscribe(keeper); });
    platform_->waitForHeldStop();
    auto started = std::async(std::launch::async, [&] { return failureOf([&] { recorder_->start(); }); });
    ASSERT_TRUE(testing::waitUntil([&] { return messagesStartingWith("dictation_capture_starting").size() == 1; }));
    EXPECT_EQ(failureOf([&] { (void)recorder_->stop(); }), "Recording failed: Not recording");
    platform_->holdStops(false);
    unsubscribing.get();
    EXPECT_EQ(started.get(), "Recording failed: interrupted during subscribe");
    EXPECT_EQ(messagesStartingWith("dictation_capture_start_cancelled_during_subscribe").size(), 1u);
    EXPECT_TRUE(testing::waitUntil([&] { return stream_->diagnostics().subscriberCount == 0; }));  // its token was released
    EXPECT_TRUE(recordings().empty());
    EXPECT_FALSE(recorder_->isRecording());
}

TEST_F(AudioRecorderTest, NoFirstBufferWithinTwoSecondsAbortsTheStart) {
    (void)keepEngineRunning();
    SinkLog sink;
    auto started = startWaiting(sink.sink());
    clock_->advance(std::chrono::seconds(2));
    EXPECT_EQ(started.get(), "No microphone input detected. Check your input device and try again.");
    EXPECT_EQ(messagesStartingWith("dictation_capture_no_buffers_within_timeout"),
              std::vector<std::string>{
                  "dictation_capture_no_buffers_within_timeout isRunning=true default_input=present default_input_transport=usb"});
    EXPECT_EQ(messagesStartingWith("dictation_capture_start_failed reason=no_first_buffer").size(), 1u);
    EXPECT_EQ(sink.eventList(), std::vector<std::string>{"cancel"});
    EXPECT_TRUE(recordings().empty());
    EXPECT_EQ(stream_->diagnostics().subscriberCount, 1);  // only the keeper
    // The heartbeat of the aborted recording never beats.
    clock_->advance(std::chrono::seconds(10));
    recorder_->drainQueues();
    EXPECT_TRUE(messagesStartingWith("dictation_capture_heartbeat").empty());
}

TEST_F(AudioRecorderTest, StopMeasuresTheRecordingAndKeepsAUsableFile) {
    SinkLog sink;
    recorder_->start(sink.sink());  // the start delivers the first 16,000 samples
    platform_->deliver(makeTestBuffer(16'000, 1, 16'000, [](auto, auto) { return 0.5F; }));
    platform_->deliver(makeTestBuffer(16'000, 1, 16'000, [](auto, auto) { return 0.5F; }));
    clock_->advance(std::chrono::seconds(3));
    const auto file = recorder_->stop();
    const auto bytes = std::filesystem::file_size(file);
    EXPECT_EQ(messagesStartingWith("dictation_capture_stop"),
              std::vector<std::string>{"dictation_capture_stop sample_count=48000 effective_sample_count=48000 duration_s=3.000 "
                                       "wall_duration_s=3.000 file_bytes=" +
                                       std::to_string(bytes) +
                                       " input_buffers=3 output_buffers=3 input_frames=48000 max_rms=0.500000 max_level=1.0 "
                                       "non_silent_buffers=3 missing_float_buffers=0 invalid_format_buffers=0 no_buffer_timeout=false"});
    const auto audio = platform::AudioFile::openForReading(file);
    EXPECT_EQ(audio->length(), 48'000);
    EXPECT_EQ(audio->fileFormat().sampleRate, 16'000);
    EXPECT_EQ(audio->fileFormat().commonFormat, platform::AudioCommonFormat::pcmFormatFloat32);
    EXPECT_EQ(recorder_->lastCaptureHealth()->sampleCount, 48'000);
    const auto events = sink.eventList();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events.back(), "finish");
    EXPECT_EQ(failureOf([&] { (void)recorder_->stop(); }), "Recording failed: Not recording");
}

TEST_F(AudioRecorderTest, ShortAndSilentRecordingsAreRejectedAndDeleted) {
    struct Case {
        std::uint32_t frames;
        float value;
        int buffers;
        std::string failure;
    };
    const std::vector<Case> cases = {
        {4'799, 0.5F, 1, "Recording too short"},
        {4'800, 0.5F, 1, "no failure"},
        {8'000, 0.0F, 5, "No microphone signal detected. Check your input device and try again."},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.frames);
        build(makeTestBuffer(16'000, 1, testCase.frames, [&](auto, auto) { return testCase.value; }), testCase.frames);
        std::optional<SubscriberToken> keeper;
        if (testCase.value == 0.0F) keeper = keepEngineRunning();  // an engine needs signal to start
        const auto before = recordings();
        std::future<std::string> started;
        if (keeper) {
            started = startWaiting();
            platform_->deliver(makeTestBuffer(16'000, 1, testCase.frames, [](auto, auto) { return 0.0F; }));
            EXPECT_EQ(started.get(), "no failure");
        } else {
            recorder_->start();
        }
        for (int i = 1; i < testCase.buffers; ++i) {
            platform_->deliver(makeTestBuffer(16'000, 1, testCase.frames, [&](auto, auto) { return testCase.value; }));
        }
        std::filesystem::path file;
        EXPECT_EQ(failureOf([&] { file = recorder_->stop(); }), testCase.failure);
        EXPECT_EQ(recordings().size(), before.size() + (testCase.failure == "no failure" ? 1 : 0));
    }
    EXPECT_EQ(messagesStartingWith("dictation_capture_insufficient"),
              std::vector<std::string>{"dictation_capture_insufficient sample_count=4799 required=4800"});
    const auto silent = messagesStartingWith("dictation_capture_unavailable problem=silent_input sample_count=40000");
    EXPECT_EQ(silent.size(), 1u);
}

TEST_F(AudioRecorderTest, WarmCaptureFillsThePreRollThatBeginsTheNextRecording) {
    build(makeTestBuffer(16'000, 1, 400, [](auto, std::uint32_t frame) { return 0.001F * float(frame % 100 + 1); }), 400);
    backend_->setAuthorizationStatus(platform::AudioAuthorizationStatus::denied);
    recorder_->setInstantDictationEnabled(true);
    EXPECT_EQ(messagesStartingWith("dictation_warm_capture_start_skipped"),
              std::vector<std::string>{"dictation_warm_capture_start_skipped reason=\"permission_denied\""});
    recorder_->setInstantDictationEnabled(false);
    backend_->setAuthorizationStatus(platform::AudioAuthorizationStatus::authorized);

    const auto live = makeTestBuffer(16'000, 1, 400, [](auto, auto) { return 0.5F; });
    struct Case {
        bool discard;
        int liveBuffers;
        std::string failure;
        std::int64_t framesLeft;
    };
    const std::vector<Case> cases = {
        {false, 20, "no failure", 7'200 + 8'000},
        {true, 7, "Recording too short", 0},
        {true, 32, "no failure", 12'800},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.liveBuffers);
        recorder_->setInstantDictationEnabled(true);
        EXPECT_EQ(stream_->diagnostics().passiveSubscriberCount, 1);
        for (int i = 0; i < 45; ++i) platform_->deliver(makeTestBuffer(16'000, 1, 400, [](auto, auto) { return 0.25F; }));
        recorder_->drainQueues();
        SinkLog sink;
        auto started = startWaiting(sink.sink());
        platform_->deliver(live);
        EXPECT_EQ(started.get(), "no failure");
        for (int i = 1; i < testCase.liveBuffers; ++i) platform_->deliver(live);
        if (testCase.discard) recorder_->discardPreRollForActiveRecording();
        std::filesystem::path file;
        EXPECT_EQ(failureOf([&] { file = recorder_->stop(); }), testCase.failure);
        {
            std::lock_guard lock(sink.mutex);
            ASSERT_FALSE(sink.chunks.empty());
            EXPECT_EQ(sink.chunks.front(), std::vector<float>(7'200, 0.25F));  // the pre-roll comes first
        }
        if (testCase.failure == "no failure") {
            const auto audio = platform::AudioFile::openForReading(file);
            EXPECT_EQ(audio->length(), testCase.framesLeft);
            auto head = *platform::PcmBuffer::make(audio->processingFormat(), 1);
            audio->read(head);
            EXPECT_EQ(head.floatChannelData(0)[0], testCase.discard ? 0.5F : 0.25F);
        }
        recorder_->setInstantDictationEnabled(false);
    }
    EXPECT_EQ(messagesStartingWith("dictation_capture_preroll_prepend").size(), 3u);
    EXPECT_EQ(messagesStartingWith("dictation_capture_preroll_prepend").front(),
              "dictation_capture_preroll_prepend sample_count=7200 duration_s=0.450");
    EXPECT_EQ(messagesStartingWith("dictation_capture_insufficient"),
              std::vector<std::string>{"dictation_capture_insufficient sample_count=2800 required=4800 discarded_preroll_frames=7200"});
    EXPECT_EQ(messagesStartingWith("dictation_capture_preroll_discarded"),
              std::vector<std::string>{"dictation_capture_preroll_discarded reason=media_paused sample_count=7200 duration_s=0.450"});
}

TEST_F(AudioRecorderTest, WarmCaptureComesBackAfterEngineDeath) {
    recorder_->setInstantDictationEnabled(true);
    EXPECT_EQ(messagesStartingWith("dictation_warm_capture_started preroll_s=0.450").size(), 1u);
    platform_->killEngine();
    ASSERT_TRUE(testing::waitUntil([&] {
        const auto timers = clock_->runningTimers();
        return std::ranges::find(timers, "dictation_warm_capture_restart") != timers.end();
    }));
    EXPECT_EQ(stream_->diagnostics().subscriberCount, 0);
    clock_->advance(std::chrono::milliseconds(200));
    ASSERT_TRUE(testing::waitUntil([&] { return messagesStartingWith("dictation_warm_capture_started preroll_s=0.450").size() == 2; }));
    EXPECT_EQ(stream_->diagnostics().passiveSubscriberCount, 1);
    recorder_->setInstantDictationEnabled(false);
    EXPECT_EQ(messagesStartingWith("dictation_warm_capture_stopped").size(), 1u);
}

TEST_F(AudioRecorderTest, AStartDuringTheStopsUnsubscribeLeavesTheStoppedFiguresAlone) {
    SinkLog first;
    recorder_->start(first.sink());
    platform_->deliver(makeTestBuffer(16'000, 1, 16'000, [](auto, auto) { return 0.5F; }));
    platform_->holdStops(true);
    std::filesystem::path firstFile;
    auto stopping = std::async(std::launch::async, [&] { firstFile = recorder_->stop(); });
    platform_->waitForHeldStop();
    // The stop waits for its unsubscribe; a new start is accepted meanwhile.
    SinkLog second;
    auto secondStart = std::async(std::launch::async, [&] { return failureOf([&] { recorder_->start(second.sink()); }); });
    ASSERT_TRUE(testing::waitUntil([&] { return messagesStartingWith("dictation_capture_starting").size() == 2; }));
    platform_->holdStops(false);
    stopping.get();
    EXPECT_EQ(secondStart.get(), "no failure");
    EXPECT_EQ(platform::AudioFile::openForReading(firstFile)->length(), 32'000);
    EXPECT_EQ(messagesStartingWith("dictation_capture_stop sample_count=32000 effective_sample_count=32000").size(), 1u);
    // The new recording counts from 0: its first buffer only.
    const auto secondFile = recorder_->stop();
    EXPECT_EQ(recorder_->lastCaptureHealth()->sampleCount, 16'000);
    EXPECT_EQ(recorder_->lastCaptureHealth()->inputBufferCount, 1);
    EXPECT_NE(firstFile, secondFile);
    for (auto* sink : {&first, &second}) {
        const auto events = sink->eventList();
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back(), "finish");
        EXPECT_EQ(std::ranges::count(events, "finish") + std::ranges::count(events, "cancel"), 1);
    }
}

}  // namespace
}  // namespace tolvane
