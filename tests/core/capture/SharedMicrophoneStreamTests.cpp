#include "core/capture/SharedMicrophoneStream.hpp"

#include "core/capture/AVAudioEngineMicrophonePlatform.hpp"
#include "tests/core/capture/MicrophoneEngineTestSupport.hpp"
#include "platform/capture/PulseAudioCaptureBackend.hpp"
#include "tests/support/PulseAudioTestDaemon.hpp"
#include "tests/support/WaitUntil.hpp"

#include <atomic>
#include <thread>

namespace tolvane {
namespace {

using testing::MicrophoneEngineTest;

// A platform whose start fails with a given error, for the stream's own rules.
class FailingMicrophonePlatform final : public MicrophoneEnginePlatform {
public:
    explicit FailingMicrophonePlatform(std::string description) : description_(std::move(description)) {}
    bool isEngineRunning() override { return false; }
    std::optional<platform::AudioFormat> inputFormat() override { return std::nullopt; }
    void configureAndStart(bool, std::uint32_t, MicrophoneTapHandler) override {
        throw GenericError("TestPlatformError", "failed", description_);
    }
    void stopEngine() override {}

private:
    std::string description_;
};

class SharedMicrophoneStreamTest : public MicrophoneEngineTest {
protected:
    void SetUp() override {
        MicrophoneEngineTest::SetUp();
        platform_ = AVAudioEngineMicrophonePlatform::make({.clock = clock_});
        stream_ = SharedMicrophoneStream::make({.platform = platform_, .bufferSize = 4096, .clock = clock_});
    }

    struct Counter {
        std::atomic<int> buffers = 0;
        std::atomic<int> deaths = 0;
        SharedMicrophoneStream::BufferHandler handler() {
            return [this](const platform::PcmBuffer&, const platform::AudioTime&) { ++buffers; };
        }
        std::function<void()> onDeath() {
            return [this] { ++deaths; };
        }
    };

    std::shared_ptr<AVAudioEngineMicrophonePlatform> platform_;
    std::shared_ptr<SharedMicrophoneStream> stream_;
};

TEST_F(SharedMicrophoneStreamTest, PromotionWaitsForTheDictationToLeave) {
    Counter dictation;
    Counter meeting;
    const auto dictationToken = stream_->subscribe(false, true, dictation.onDeath(), dictation.handler());
    EXPECT_EQ(messagesStartingWith("shared_mic_diagnostics").back(),
              "shared_mic_diagnostics transition=subscribe wants_vpio=false blocks_vpio_promotion=true subscribers=1 vpio_subs=0 "
              "passive_subs=0 engine_running=true vpio_engaged=false vpio_deferred=false vpio_deferral_count=0");
    const auto meetingToken = stream_->subscribe(true, true, meeting.onDeath(), meeting.handler());
    EXPECT_EQ(messagesStartingWith("shared_mic_diagnostics").back(),
              "shared_mic_diagnostics transition=subscribe wants_vpio=true blocks_vpio_promotion=true subscribers=2 vpio_subs=1 "
              "passive_subs=0 engine_running=true vpio_engaged=false vpio_deferred=true vpio_deferral_count=1");
    EXPECT_EQ(backend_->engineCount(), 1);
    backend_->deliver(1);
    EXPECT_EQ(meeting.buffers.load(), 1);  // plain input until the promotion

    stream_->unsubscribe(dictationToken);
    EXPECT_EQ(journalCount("engine2.setVoiceProcessingEnabled true"), 1u);
    EXPECT_EQ(journalCount("engine2.start"), 1u);
    EXPECT_EQ(messagesStartingWith("shared_mic_diagnostics").back(),
              "shared_mic_diagnostics transition=unsubscribe wants_vpio=n/a blocks_vpio_promotion=n/a subscribers=1 vpio_subs=1 "
              "passive_subs=0 engine_running=true vpio_engaged=true vpio_deferred=false vpio_deferral_count=1");
    const int before = meeting.buffers.load();
    backend_->deliver(1);
    EXPECT_EQ(meeting.buffers.load(), before + 1);  // the meeting stayed subscribed
    EXPECT_EQ(meeting.deaths.load(), 0);

    stream_->unsubscribe(meetingToken);
    EXPECT_FALSE(stream_->diagnostics().engineRunning);
    EXPECT_FALSE(platform_->isEngineRunning());
    stream_->unsubscribe(meetingToken);  // twice: nothing changes
    EXPECT_EQ(messagesStartingWith("shared_mic_diagnostics").back(),
              "shared_mic_diagnostics transition=unsubscribe wants_vpio=n/a blocks_vpio_promotion=n/a subscribers=0 vpio_subs=0 "
              "passive_subs=0 engine_running=false vpio_engaged=false vpio_deferred=false vpio_deferral_count=1");
}

TEST_F(SharedMicrophoneStreamTest, PassiveRestartWaitsForTheActiveSubscriber) {
    Counter warm;
    Counter dictation;
    const auto warmToken = stream_->subscribe(false, false, warm.onDeath(), warm.handler());
    const auto dictationToken = stream_->subscribe(false, true, dictation.onDeath(), dictation.handler());
    stream_->restartPassiveSubscribers();
    EXPECT_EQ(messagesStartingWith("shared_mic_diagnostics transition=passive_restart_deferred").size(), 1u);
    const int warmBefore = warm.buffers.load();
    backend_->deliver(1);
    EXPECT_EQ(warm.buffers.load(), warmBefore);  // suspended at once
    EXPECT_EQ(backend_->engineCount(), 1);

    stream_->unsubscribe(dictationToken);
    EXPECT_EQ(backend_->engineCount(), 2);  // the restart ran when the dictation left
    backend_->deliver(1);
    EXPECT_GT(warm.buffers.load(), warmBefore);
    EXPECT_EQ(stream_->diagnostics().passiveSubscriberCount, 1);
    stream_->unsubscribe(warmToken);

    stream_->restartPassiveSubscribers();  // nobody subscribed: only the line
    EXPECT_EQ(messagesStartingWith("shared_mic_diagnostics transition=passive_restart_deferred").size(), 2u);
    EXPECT_EQ(backend_->engineCount(), 2);
}

TEST_F(SharedMicrophoneStreamTest, AFailedStartCarriesACleanedMessage) {
    std::string description = "line1\r\nline2\n\"quoted\"\r";
    for (int i = 0; i < 120; ++i) description += "tail ";
    const auto stream = SharedMicrophoneStream::make({.platform = std::make_shared<FailingMicrophonePlatform>(description)});
    try {
        (void)stream->subscribe(false, true, nullptr, [](const platform::PcmBuffer&, const platform::AudioTime&) {});
        FAIL() << "no failure";
    } catch (const SubscribeError& error) {
        const std::string prefix = "Microphone engine failed to start: ";
        ASSERT_TRUE(error.description().starts_with(prefix + "line1 line2 'quoted' tail tail ")) << error.description();
        EXPECT_EQ(error.description().size() - prefix.size(), 512u);
        EXPECT_EQ(error.message().size(), 512u);
    }
    EXPECT_EQ(stream->diagnostics(), SharedMicrophoneStream::Diagnostics{});
    EXPECT_EQ(messagesStartingWith("shared_mic_diagnostics transition=subscribe_failed wants_vpio=false blocks_vpio_promotion=true "
                                   "subscribers=0")
                  .size(),
              1u);
}

TEST_F(SharedMicrophoneStreamTest, EngineDeathAfterExhaustedRecoveryDropsEverySubscriber) {
    Counter dictation;
    Counter warm;
    (void)stream_->subscribe(false, true, dictation.onDeath(), dictation.handler());
    (void)stream_->subscribe(false, false, warm.onDeath(), warm.handler());
    backend_->setFailure("engine.start", -1);
    backend_->postConfigurationChange(true);
    for (int step = 0; step < 64; ++step) {
        clock_->advance(std::chrono::milliseconds(500));
        platform_->drainQueues();
        platform_->drainQueues();
    }
    ASSERT_TRUE(testing::waitUntil([&] { return dictation.deaths.load() == 1 && warm.deaths.load() == 1; }));
    stream_->drainQueues();
    EXPECT_EQ(messagesStartingWith("shared_mic_engine_config_change_recovery_exhausted attempts=7").size(), 1u);
    EXPECT_EQ(messagesStartingWith("shared_mic_diagnostics transition=platform_engine_dead wants_vpio=n/a blocks_vpio_promotion=n/a "
                                   "subscribers=0 vpio_subs=0 passive_subs=0 engine_running=false")
                  .size(),
              1u);
    EXPECT_EQ(stream_->diagnostics().subscriberCount, 0);
    EXPECT_EQ(dictation.deaths.load(), 1);

    // To continue, a subscriber subscribes again.
    backend_->setFailure("engine.start", 0);
    Counter again;
    (void)stream_->subscribe(false, true, again.onDeath(), again.handler());
    EXPECT_TRUE(stream_->diagnostics().engineRunning);
}

TEST_F(SharedMicrophoneStreamTest, IdlePrewarmPreparesOnlyWhenNobodyIsSubscribed) {
    const auto stream = SharedMicrophoneStream::make(
        {.platform = platform_, .autoPrewarmWhenIdle = true, .prewarmRefreshDebounce = SharedMicrophoneStream::Seconds(-1), .clock = clock_});
    Counter dictation;
    const auto token = stream->subscribe(false, true, nullptr, dictation.handler());
    stream->unsubscribe(token);
    stream->drainQueues();
    // The default stack has no attempt builder: the prepare is skipped.
    EXPECT_EQ(messagesStartingWith("shared_mic_engine_prepare_skipped reason=unresolved_route").size(), 1u);
    stream->refreshIdlePrewarm();
    stream->refreshIdlePrewarm();
    clock_->advance(std::chrono::milliseconds(1));
    stream->drainQueues();
    EXPECT_EQ(messagesStartingWith("shared_mic_engine_prepare_skipped reason=unresolved_route").size(), 2u);  // only the second refresh
}

TEST(SharedMicrophoneStreamPulseAudioTest, ASubscriberHearsTheSineSourceUntilItLeaves) {
    testing::TempState state;
    state.setEnv(std::string(AudioCaptureDiagnostics::logPathVariable), (state.root() / "audio.log").string());
    testing::PulseAudioTestDaemon daemon(state, {"module-sine-source source_name=testsine frequency=440"});
    if (!daemon.skipReason().empty()) GTEST_SKIP() << daemon.skipReason();
    ASSERT_TRUE(daemon.pactl({"set-default-source", "testsine"}));
    auto backend = platform::makePulseAudioCaptureBackend(std::chrono::milliseconds(2'000));
    if (!backend) GTEST_SKIP() << "no PulseAudio daemon: the private pulseaudio did not answer the backend";
    platform::setAudioCaptureBackend(backend);
    {
        const auto stream = SharedMicrophoneStream::make({.platform = AVAudioEngineMicrophonePlatform::make(), .bufferSize = 4096});
        std::atomic<int> buffers = 0;
        std::atomic<bool> nonSilent = false;
        std::atomic<bool> rightRate = true;
        const auto token = stream->subscribe(false, true, nullptr, [&](const platform::PcmBuffer& buffer, const platform::AudioTime&) {
            if (buffer.format().sampleRate != 48'000 || buffer.frameLength() != 4096) rightRate = false;
            for (std::uint32_t i = 0; i < buffer.frameLength(); ++i) {
                if (buffer.floatChannelData(0)[i] != 0) nonSilent = true;
            }
            ++buffers;
        });
        ASSERT_TRUE(testing::waitUntil([&] { return buffers.load() >= 3; }));
        EXPECT_TRUE(nonSilent.load());
        EXPECT_TRUE(rightRate.load());
        EXPECT_EQ(stream->inputFormat().value_or(platform::AudioFormat{}).sampleRate, 48'000);
        EXPECT_NE(daemon.pactl({"list", "short", "source-outputs"}).value_or(""), "");
        stream->unsubscribe(token);
        EXPECT_EQ(daemon.pactl({"list", "short", "source-outputs"}).value_or("?"), "");
        const int after = buffers.load();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(buffers.load(), after);
    }
    AudioCaptureDiagnostics::waitForPendingAppends();
    platform::setAudioCaptureBackend(nullptr);
}

}  // namespace
}  // namespace tolvane
