#include "platform/capture/AudioCapture.hpp"
#include "platform/capture/PlatformException.hpp"
#include "platform/capture/PulseAudioCaptureBackend.hpp"
#include "platform/process/ChildProcess.hpp"
#include "tests/support/PulseAudioTestDaemon.hpp"
#include "tests/support/TempState.hpp"
#include "tests/support/WaitUntil.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <unistd.h>

namespace platform {
namespace {

using tolvane::testing::TempState;

// A private PulseAudio daemon with a null sink (whose monitor is a source) and
// a sine source, reached through PULSE_SERVER.
class PulseAudioCaptureBackendTest : public ::testing::Test {
protected:
    void SetUp() override {
        daemon_.emplace(state_, std::vector<std::string>{"module-null-sink sink_name=testsink",
                                                         "module-sine-source source_name=testsine frequency=440"});
        if (!daemon_->skipReason().empty()) GTEST_SKIP() << daemon_->skipReason();
        backend_ = makePulseAudioCaptureBackend(std::chrono::milliseconds(2'000));
        if (!backend_) GTEST_SKIP() << "no PulseAudio daemon: the private pulseaudio did not answer the backend";
    }
    void TearDown() override {
        backend_.reset();
        setAudioCaptureBackend(nullptr);
        daemon_.reset();
    }

    bool runPactl(const std::vector<std::string>& arguments) { return daemon_->pactl(arguments).has_value(); }

    TempState state_;
    std::optional<tolvane::testing::PulseAudioTestDaemon> daemon_;
    std::shared_ptr<AudioCaptureBackend> backend_;
};

TEST_F(PulseAudioCaptureBackendTest, ListsSourcesButNotMonitorsAndReportsDefaultChanges) {
    const auto ids = backend_->devices();
    ASSERT_TRUE(ids);
    std::vector<std::string> uids;
    for (const auto id : *ids) {
        EXPECT_NE(id, 0u);
        uids.push_back(backend_->deviceUID(id).value_or("?"));
    }
    EXPECT_EQ(uids, std::vector<std::string>{"testsine"});  // "testsink.monitor" is left out
    const AudioDeviceID sine = ids->front();
    EXPECT_EQ(backend_->transportType(sine), AudioTransport::virtual_);
    EXPECT_GE(backend_->inputChannelCount(sine).value_or(0), 1u);
    EXPECT_TRUE(backend_->deviceName(sine));
    EXPECT_EQ(backend_->authorizationStatus(), AudioAuthorizationStatus::authorized);
    // The sine source is no echo-cancel source: voice processing is refused.
    EXPECT_THROW(backend_->makeEngine()->setVoiceProcessingEnabled(true), PlatformException);

    std::atomic<int> changes = 0;
    const auto listener = backend_->addDefaultInputListener([&] { ++changes; });
    ASSERT_TRUE(runPactl({"set-default-source", "testsink.monitor"}));
    ASSERT_TRUE(runPactl({"set-default-source", "testsine"}));
    EXPECT_TRUE(tolvane::testing::waitUntil([&] { return changes.load() > 0; }));
    EXPECT_EQ(backend_->defaultInputDevice(), sine);
    backend_->removeDefaultInputListener(listener);

    // The environment chooses it on first use.
    state_.setEnv("TOLVANE_AUDIO_BACKEND", "pulse");
    setAudioCaptureBackend(nullptr);
    EXPECT_EQ(audioCaptureBackend()->name(), "pulse");
}

TEST_F(PulseAudioCaptureBackendTest, AnEngineRecordsFloatBuffersOfTheTapSizeUntilItStops) {
    ASSERT_TRUE(runPactl({"set-default-source", "testsine"}));
    const auto engine = backend_->makeEngine();
    const AudioFormat format = engine->outputFormat();
    EXPECT_EQ(format.sampleRate, 48'000);
    EXPECT_GE(format.channelCount, 1u);
    std::atomic<int> buffers = 0;
    std::atomic<bool> nonSilent = false;
    std::atomic<bool> rightShape = true;
    engine->installTap(1024, std::nullopt, [&](const PcmBuffer& buffer, const AudioTime& time) {
        if (buffer.frameLength() != 1024 || buffer.format().sampleRate != 48'000 || !time.isValid) rightShape = false;
        for (std::uint32_t i = 0; i < buffer.frameLength(); ++i) {
            if (buffer.floatChannelData(0)[i] != 0) nonSilent = true;
        }
        ++buffers;
    });
    engine->start();
    EXPECT_TRUE(engine->isRunning());
    ASSERT_TRUE(tolvane::testing::waitUntil([&] { return buffers.load() >= 5; }));
    EXPECT_TRUE(nonSilent.load());
    EXPECT_TRUE(rightShape.load());
    EXPECT_NE(daemon_->pactl({"list", "short", "source-outputs"}).value_or(""), "");
    engine->stop();
    EXPECT_FALSE(engine->isRunning());
    EXPECT_TRUE(tolvane::testing::waitUntil([&] { return daemon_->pactl({"list", "short", "source-outputs"}).value_or("?") == ""; }));
    // A source that does not exist cannot be chosen.
    EXPECT_NE(engine->setInputDevice(9'999), audioStatusOK);
}

TEST(PulseAudioCaptureBackendWithoutServerTest, NoServerGivesNoBackendAndTheNullOneIsChosen) {
    TempState state;
    state.setEnv("PULSE_SERVER", "unix:" + (state.root() / "no-server").string());
    state.setEnv("TOLVANE_AUDIO_BACKEND", std::nullopt);
    EXPECT_EQ(makePulseAudioCaptureBackend(std::chrono::milliseconds(500)), nullptr);
    setAudioCaptureBackend(nullptr);
    EXPECT_EQ(audioCaptureBackend()->name(), "none");
    setAudioCaptureBackend(nullptr);
}

}  // namespace
}  // namespace platform
