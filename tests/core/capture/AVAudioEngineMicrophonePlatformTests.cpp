#include "core/capture/AVAudioEngineMicrophonePlatform.hpp"

#include "core/capture/AudioDeviceManager.hpp"
#include "core/capture/CatchingObjCException.hpp"
#include "core/crash/TLVExceptionGuard.hpp"
#include "core/foundation/AppNotifications.hpp"
#include "platform/capture/PlatformException.hpp"
#include "tests/core/capture/MicrophoneEngineTestSupport.hpp"
#include "tests/support/WaitUntil.hpp"

#include <atomic>
#include <future>
#include <thread>

namespace tolvane {
namespace {

using testing::MicrophoneEngineTest;
using Attempts = AVAudioEngineMicrophonePlatform::Attempts;

// A manual clock whose sleeps also take a millisecond of real time, so that a
// readiness wait lasts long enough for another thread to act during it.
class SlowSleepingClock final : public Clock {
public:
    std::uint64_t uptimeNanoseconds() override { return clock_->uptimeNanoseconds(); }
    void sleep(Duration duration) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        clock_->advance(duration);
    }
    std::unique_ptr<Timer> start(const std::string& label, Duration timeout, std::function<void()> onTimeout) override {
        return clock_->start(label, timeout, std::move(onTimeout));
    }

private:
    std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>(1'000'000'000);
};

void micPlatformTestTap(const platform::PcmBuffer&, const platform::AudioTime&) {}

class AVAudioEngineMicrophonePlatformTest : public MicrophoneEngineTest {
protected:
    std::shared_ptr<AVAudioEngineMicrophonePlatform> makePlatform(AVAudioEngineMicrophonePlatform::Configuration configuration = {}) {
        if (!configuration.clock) configuration.clock = clock_;
        return AVAudioEngineMicrophonePlatform::make(std::move(configuration));
    }
    // The builder a host passes: selected device, system default, built-in.
    std::function<Attempts()> attemptsFor(std::optional<std::string> selectedUID,
                                          std::optional<platform::AudioDeviceID> builtIn = std::nullopt) {
        return [selectedUID, builtIn] {
            return meetingInputDeviceAttempts(
                selectedUID, [](const std::string& uid) { return AudioDeviceManager::inputDeviceID(uid); },
                [] { return AudioDeviceManager::defaultInputDevice(); }, [builtIn] { return builtIn; });
        };
    }
    std::string failureOf(const std::function<void()>& call) {
        try {
            call();
        } catch (const std::exception& error) {
            return describeError(error);
        }
        return "no failure";
    }
    // Advances the clock one step at a time, letting the platform's queues run
    // what each step fired.
    void advanceInSteps(AVAudioEngineMicrophonePlatform& platform, std::chrono::milliseconds total, std::chrono::milliseconds step,
                        const std::function<void()>& eachStep = {}) {
        for (auto elapsed = std::chrono::milliseconds(0); elapsed < total; elapsed += step) {
            if (eachStep) eachStep();
            clock_->advance(step);
            platform.drainQueues();
            platform.drainQueues();
        }
    }
};

TEST_F(AVAudioEngineMicrophonePlatformTest, ErrorTextsAndCatchingPlatformExceptions) {
    EXPECT_EQ(AVAudioEngineMicrophonePlatformError::invalidInputFormat(0, 0).description(),
              "Invalid input format: sampleRate=0.0 channels=0");
    EXPECT_EQ(AVAudioEngineMicrophonePlatformError::invalidInputFormat(44'100.5, 2).description(),
              "Invalid input format: sampleRate=44100.5 channels=2");
    EXPECT_EQ(AVAudioEngineMicrophonePlatformError::deviceSetFailed(MeetingInputDeviceAttempt(MeetingInputDeviceAttempt::BuiltIn{}, 3))
                  .description(),
              "Failed to set built_in input device");
    EXPECT_EQ(AVAudioEngineMicrophonePlatformError::startupCancelled().description(), "Microphone startup was cancelled");

    // A platform exception becomes an error with the trap's record; our own errors pass unchanged.
    try {
        catchingObjCException([] { throw platform::PlatformException("installTap", -10868, "format mismatch"); });
        FAIL() << "no error";
    } catch (const CaughtPlatformExceptionError& error) {
        EXPECT_EQ(error.domain(), TLVPlatformExceptionErrorDomain);
        EXPECT_EQ(error.code(), 0);
        EXPECT_NE(error.description().find("format mismatch"), std::string::npos) << error.description();
    }
    EXPECT_THROW(catchingObjCException([] { throw AVAudioEngineMicrophonePlatformError::startupCancelled(); }),
                 AVAudioEngineMicrophonePlatformError);
    EXPECT_EQ(catchingObjCException<int>([] { return 7; }), 7);
}

TEST_F(AVAudioEngineMicrophonePlatformTest, StartWithoutBuilderFollowsTheDefaultAndStopTearsDown) {
    const auto platform = makePlatform();
    EXPECT_FALSE(platform->inputFormat());
    platform->stopEngine();  // nothing runs: only cancels
    EXPECT_EQ(backend_->engineCount(), 0);

    std::atomic<int> delivered = 0;
    platform->configureAndStart(false, 4096, [&](const platform::PcmBuffer&, const platform::AudioTime&) { ++delivered; });
    EXPECT_TRUE(platform->isEngineRunning());
    EXPECT_FALSE(platform->lastSucceededAttempt());
    ASSERT_TRUE(platform->inputFormat());
    EXPECT_EQ(platform->inputFormat()->sampleRate, 48'000);
    EXPECT_EQ(journalCount("engine1.setInputDevice 1"), 0u);  // no device is set without attempts
    backend_->deliver(2);
    EXPECT_EQ(delivered.load(), 3);  // the first buffer and two more
    EXPECT_EQ(messagesStartingWith("shared_mic_engine_start_timing vpio=false buffer_size=4096 set_vpio_ms=").size(), 1u);
    EXPECT_EQ(messagesStartingWith("shared_mic_engine_signal tap_id=").size(), 1u);  // startup_ready

    platform->stopEngine();
    EXPECT_FALSE(platform->isEngineRunning());
    EXPECT_FALSE(platform->inputFormat());
    EXPECT_EQ(messagesStartingWith("shared_mic_engine_stopped").size(), 1u);
    backend_->deliver(1);
    EXPECT_EQ(delivered.load(), 3);
    // The next start builds a new engine.
    platform->configureAndStart(true, 1024, micPlatformTestTap);
    EXPECT_EQ(journalCount("engine2.setVoiceProcessingEnabled true"), 1u);
    EXPECT_EQ(journalCount("engine2.setVoiceProcessingMinimumDucking"), 1u);
    EXPECT_EQ(journalCount("engine2.setVoiceProcessingAGCEnabled false"), 1u);
    EXPECT_EQ(journalCount("engine2.installTap 1024"), 1u);
}

TEST_F(AVAudioEngineMicrophonePlatformTest, FailedStartsGiveTheirErrorsAndTheProcessLives) {
    {
        // Only refusals: the first refused attempt's error.
        backend_->setFailure("engine.start", 0);
        platform::ScriptedAudioCaptureConfiguration refusing;
        for (platform::AudioDeviceID id : {1u, 3u}) {
            platform::ScriptedDevice device;
            device.id = id;
            device.uid = "dev-" + std::to_string(id);
            device.transport = platform::AudioTransport::usb;
            device.selectStatus = platform::audioStatusParameterError;
            refusing.devices.push_back(device);
        }
        refusing.defaultInput = 0;
        platform::setAudioCaptureBackend(std::make_shared<platform::ScriptedAudioCaptureBackend>(refusing));
        const auto platform = makePlatform({.deviceAttemptsBuilder = [] {
            return Attempts{MeetingInputDeviceAttempt(MeetingInputDeviceAttempt::Selected{"dev-1"}, 1),
                            MeetingInputDeviceAttempt(MeetingInputDeviceAttempt::BuiltIn{}, 3)};
        }});
        EXPECT_EQ(failureOf([&] { platform->configureAndStart(false, 4096, micPlatformTestTap); }),
                  "Failed to set selected input device");
        EXPECT_EQ(messagesStartingWith("shared_mic_engine_input_device_set_failed source=selected device=present transport=usb").size(), 1u);
        EXPECT_FALSE(platform->isEngineRunning());
        platform::setAudioCaptureBackend(backend_);
    }
    {
        // Every attempt starts but none delivers: the readiness timeout, after one wait per attempt.
        backend_->setBuffersOnStart(0);
        const auto platform = makePlatform({.deviceAttemptsBuilder = attemptsFor("usb-mic", 1)});
        const auto before = clock_->uptimeNanoseconds();
        EXPECT_EQ(failureOf([&] { platform->configureAndStart(false, 4096, micPlatformTestTap); }),
                  "Microphone started but did not produce a usable input buffer");
        EXPECT_GE(clock_->uptimeNanoseconds() - before, 2'000'000'000u);  // selected and system default (built-in is the same device)
        EXPECT_EQ(messagesStartingWith("shared_mic_engine_input_device_start_failed source=selected device=present transport=usb").size(),
                  1u);
        EXPECT_EQ(messagesStartingWith("shared_mic_engine_input_device_start_failed source=system_default").size(), 1u);
        backend_->setBuffersOnStart(1);
    }
    {
        // A tap that cannot be installed fails the start as an ordinary error.
        backend_->setFailure("engine.installTap", 1);
        const auto platform = makePlatform();
        EXPECT_THROW(platform->configureAndStart(false, 4096, micPlatformTestTap), CaughtPlatformExceptionError);
        EXPECT_FALSE(platform->isEngineRunning());
        platform->configureAndStart(false, 4096, micPlatformTestTap);  // the next start works on a new engine
        EXPECT_TRUE(platform->isEngineRunning());
    }
    {
        // A 0 Hz device format.
        platform::ScriptedSignal broken;
        broken.sampleRate = 0;
        broken.channels = 0;
        backend_->setSignal(1, broken);
        const auto platform = makePlatform();
        EXPECT_EQ(failureOf([&] { platform->configureAndStart(false, 4096, micPlatformTestTap); }),
                  "Invalid input format: sampleRate=0.0 channels=0");
    }
}

TEST_F(AVAudioEngineMicrophonePlatformTest, StopDuringTheReadinessWaitCancelsTheStartAndLaterAttempts) {
    backend_->setBuffersOnStart(0);
    auto configuration = AVAudioEngineMicrophonePlatform::Configuration{.deviceAttemptsBuilder = attemptsFor("usb-mic", 2)};
    configuration.clock = std::make_shared<SlowSleepingClock>();
    const auto platform = AVAudioEngineMicrophonePlatform::make(std::move(configuration));
    auto start = std::async(std::launch::async, [&] { return failureOf([&] { platform->configureAndStart(false, 4096, micPlatformTestTap); }); });
    ASSERT_TRUE(testing::waitUntil([&] { return journalCount("engine1.start") == 1; }));
    platform->stopEngine();
    EXPECT_EQ(start.get(), "Microphone startup was cancelled");
    EXPECT_EQ(journalCount("engine2.setInputDevice 2"), 0u);  // the built-in attempt never ran
    EXPECT_EQ(journalCount("engine2.start"), 0u);
    EXPECT_FALSE(platform->isEngineRunning());
}

TEST_F(AVAudioEngineMicrophonePlatformTest, InvalidBuffersAndStalledCallbacksStartARecovery) {
    {
        const auto platform = makePlatform();
        platform->configureAndStart(false, 4096, micPlatformTestTap);
        platform::ScriptedSignal invalid;
        invalid.kind = platform::ScriptedSignal::Kind::notANumber;
        backend_->setSignal(1, invalid);
        // Invalid buffers every 0.5 s from the start: the check at 2.0 s sees a
        // run of 1.5 s, the one at 3.0 s a run of 2.5 s and recovers.
        advanceInSteps(*platform, std::chrono::milliseconds(3'000), std::chrono::milliseconds(500), [&] { backend_->deliver(1); });
        const auto lines = messagesStartingWith("shared_mic_engine_invalid_buffers invalid_buffer_s=");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find("invalid_buffer_s=2.500 engine_is_running=true"), std::string::npos) << lines[0];
        EXPECT_EQ(messagesStartingWith("shared_mic_engine_config_change_recovery_attempt attempt=1 trigger=invalid_buffers").size(), 1u);
        platform->stopEngine();
    }
    {
        platform::ScriptedSignal sine;
        backend_->setSignal(1, sine);
        const auto platform = makePlatform();
        platform->configureAndStart(false, 4096, micPlatformTestTap);
        advanceInSteps(*platform, std::chrono::milliseconds(4'000), std::chrono::milliseconds(1'000));
        EXPECT_TRUE(messagesStartingWith("shared_mic_engine_callback_stalled").empty());  // checks at 2, 3 and 4 s: gap below 5 s
        advanceInSteps(*platform, std::chrono::milliseconds(1'000), std::chrono::milliseconds(1'000));
        const auto lines = messagesStartingWith("shared_mic_engine_callback_stalled callback_gap_s=");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find("callback_gap_s=5.000"), std::string::npos) << lines[0];
        EXPECT_EQ(messagesStartingWith("shared_mic_engine_config_change_recovery_attempt attempt=1 trigger=callback_stall").size(), 1u);
        // The recovery rebuilt the engine and the same handler keeps receiving.
        EXPECT_TRUE(platform->isEngineRunning());
        EXPECT_EQ(messagesStartingWith("shared_mic_engine_config_change_recovery_ready attempt=1 trigger=callback_stall").size(), 1u);
    }
}

TEST_F(AVAudioEngineMicrophonePlatformTest, RecoveryBacksOffThenGivesUpOnceOrSucceedsAfterProbation) {
    const auto platform = makePlatform();
    std::atomic<int> unexpectedStops = 0;
    platform->setUnexpectedStopHandler([&] { ++unexpectedStops; });
    platform->configureAndStart(false, 4096, micPlatformTestTap);
    backend_->setFailure("engine.start", -1);
    backend_->postConfigurationChange(true);
    platform->drainQueues();
    EXPECT_EQ(messagesStartingWith("shared_mic_engine_config_change_recovery_attempt attempt=1 trigger=configuration_change").size(), 1u);
    advanceInSteps(*platform, std::chrono::milliseconds(32'000), std::chrono::milliseconds(500));
    ASSERT_TRUE(testing::waitUntil([&] { return unexpectedStops.load() == 1; }));
    const auto scheduled = messagesStartingWith("shared_mic_engine_config_change_recovery_scheduled");
    EXPECT_EQ(scheduled, (std::vector<std::string>{
                             "shared_mic_engine_config_change_recovery_scheduled retry=1 delay_s=0.5 trigger=backoff",
                             "shared_mic_engine_config_change_recovery_scheduled retry=2 delay_s=1.0 trigger=backoff",
                             "shared_mic_engine_config_change_recovery_scheduled retry=3 delay_s=2.0 trigger=backoff",
                             "shared_mic_engine_config_change_recovery_scheduled retry=4 delay_s=4.0 trigger=backoff",
                             "shared_mic_engine_config_change_recovery_scheduled retry=5 delay_s=8.0 trigger=backoff",
                             "shared_mic_engine_config_change_recovery_scheduled retry=6 delay_s=16.0 trigger=backoff",
                         }));
    EXPECT_EQ(messagesStartingWith("shared_mic_engine_config_change_recovery_exhausted"),
              std::vector<std::string>{"shared_mic_engine_config_change_recovery_exhausted attempts=7"});
    advanceInSteps(*platform, std::chrono::milliseconds(20'000), std::chrono::milliseconds(5'000));
    platform->stopEngine();  // harmless after exhaustion
    EXPECT_EQ(unexpectedStops.load(), 1);

    // A rebuilt engine that stays healthy for 5 s ends the episode.
    backend_->setFailure("engine.start", 0);
    platform->configureAndStart(false, 4096, micPlatformTestTap);
    backend_->setFailure("engine.start", 1);
    backend_->postConfigurationChange(true);
    platform->drainQueues();
    advanceInSteps(*platform, std::chrono::milliseconds(7'000), std::chrono::milliseconds(500), [&] { backend_->deliver(1); });
    EXPECT_EQ(messagesStartingWith("shared_mic_engine_config_change_recovery_ready attempt=2 trigger=backoff").size(), 1u);
    EXPECT_EQ(messagesStartingWith("shared_mic_engine_config_change_recovery_succeeded episode=").size(), 1u);
    EXPECT_TRUE(platform->isEngineRunning());
}

TEST_F(AVAudioEngineMicrophonePlatformTest, DefaultInputBurstsAreCoalescedAndBringAPendingRetryForward) {
    const auto platform = makePlatform();
    std::atomic<int> posted = 0;
    auto observation = NotificationCenter::defaultCenter().addObserver(AppNotifications::tolvaneMicrophoneSelectionDidChange,
                                                                       [&](const Notification&) { ++posted; });
    platform->configureAndStart(false, 4096, micPlatformTestTap);
    for (int i = 0; i < 5; ++i) backend_->setDefaultInputDevice(1);
    platform->drainQueues();
    advanceInSteps(*platform, std::chrono::milliseconds(200), std::chrono::milliseconds(100));
    EXPECT_EQ(messagesStartingWith("audio_default_input_changed"),
              std::vector<std::string>{"audio_default_input_changed notifications=5 default_input=present default_input_transport=usb"});
    EXPECT_EQ(posted.load(), 1);

    // The engine stops and the rebuild fails: a backoff retry waits; a
    // default-input change moves it to 0.5 s after the change.
    backend_->setFailure("engine.start", 1);
    backend_->postConfigurationChange(true);
    platform->drainQueues();
    backend_->setDefaultInputDevice(1);
    platform->drainQueues();
    advanceInSteps(*platform, std::chrono::milliseconds(100), std::chrono::milliseconds(100));
    EXPECT_EQ(messagesStartingWith("shared_mic_engine_config_change_recovery_scheduled"),
              (std::vector<std::string>{"shared_mic_engine_config_change_recovery_scheduled retry=1 delay_s=0.5 trigger=backoff",
                                        "shared_mic_engine_config_change_recovery_scheduled retry=1 delay_s=0.5 trigger=route_change"}));
    advanceInSteps(*platform, std::chrono::milliseconds(500), std::chrono::milliseconds(100));
    EXPECT_EQ(messagesStartingWith("shared_mic_engine_config_change_recovery_attempt attempt=2 trigger=route_change").size(), 1u);
    EXPECT_TRUE(platform->isEngineRunning());
    // After the stop the listener is gone: a change logs nothing.
    platform->stopEngine();
    backend_->setDefaultInputDevice(1);
    advanceInSteps(*platform, std::chrono::milliseconds(200), std::chrono::milliseconds(100));
    EXPECT_EQ(messagesStartingWith("audio_default_input_changed").size(), 2u);
}

TEST_F(AVAudioEngineMicrophonePlatformTest, PrewarmSkipsUnsuitableRoutesAndStartsFromAPreparedEngine) {
    {
        const auto platform = makePlatform();
        platform->prepare(false, 4096, micPlatformTestTap);
        EXPECT_EQ(messagesStartingWith("shared_mic_engine_prepare_skipped"),
                  std::vector<std::string>{"shared_mic_engine_prepare_skipped reason=unresolved_route"});
    }
    {
        const auto platform = makePlatform({.deviceAttemptsBuilder = attemptsFor("bt-headset")});
        platform->prepare(false, 4096, micPlatformTestTap);
        EXPECT_EQ(messagesStartingWith("shared_mic_engine_prepare_skipped reason=bluetooth_or_unresolved_route").size(), 1u);
        EXPECT_EQ(backend_->engineCount(), 0);
    }
    {
        const auto platform = makePlatform({.deviceAttemptsBuilder = attemptsFor("usb-mic")});
        platform->prepare(false, 4096, micPlatformTestTap);
        EXPECT_EQ(messagesStartingWith("shared_mic_engine_input_device_prepared source=selected device=present transport=usb vpio=false").size(),
                  1u);
        platform->prepare(false, 4096, micPlatformTestTap);  // already prepared: nothing
        EXPECT_EQ(messagesStartingWith("shared_mic_engine_prepare_timing").size(), 1u);
        EXPECT_FALSE(platform->isEngineRunning());
        platform->configureAndStart(true, 4096, micPlatformTestTap);
        EXPECT_EQ(messagesStartingWith("shared_mic_engine_prepared_discarded"),
                  std::vector<std::string>{"shared_mic_engine_prepared_discarded reason=request_mismatch"});
        EXPECT_TRUE(platform->isEngineRunning());
        platform->stopEngine();

        platform->prepare(false, 4096, micPlatformTestTap);
        const int enginesBefore = backend_->engineCount();
        std::atomic<int> delivered = 0;
        platform->configureAndStart(false, 4096, [&](const platform::PcmBuffer&, const platform::AudioTime&) { ++delivered; });
        EXPECT_EQ(backend_->engineCount(), enginesBefore);  // the prepared engine started
        EXPECT_EQ(messagesStartingWith("shared_mic_engine_started_from_prepared audio_engine_start_ms=").size(), 1u);
        EXPECT_EQ(delivered.load(), 1);
        ASSERT_TRUE(platform->lastSucceededAttempt());
        EXPECT_EQ(platform->lastSucceededAttempt()->logValue(), "selected");
    }
}

}  // namespace
}  // namespace tolvane
