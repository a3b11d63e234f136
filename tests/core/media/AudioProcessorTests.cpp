#include "core/media/AudioProcessor.hpp"

#include "core/capture/AudioCaptureDiagnostics.hpp"
#include "platform/audio/AudioFile.hpp"
#include "platform/capture/ScriptedAudioCaptureBackend.hpp"
#include "tests/core/media/MediaTestSupport.hpp"
#include "tests/support/TempState.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tolvane {
namespace {

using testing::TempState;

// Leaves every optional operation to the interface's defaults.
class MinimalAudioProcessor final : public AudioProcessorProtocol {
public:
    std::filesystem::path convert(const std::filesystem::path& fileURL, std::stop_token) override { return fileURL; }
    void startCapture() override { ++starts; }
    std::filesystem::path stopCapture() override { return {}; }
    float audioLevel() override { return 0; }
    bool isRecording() override { return false; }
    std::optional<RecordingDeviceInfo> recordingDeviceInfo() override { return std::nullopt; }
    int starts = 0;
};

class AudioProcessorTest : public ::testing::Test {
protected:
    void SetUp() override {
        state_.setEnv(std::string(AudioCaptureDiagnostics::logPathVariable), (state_.root() / "audio.log").string());
        platform::setAudioCaptureBackend(nullptr);
    }
    void TearDown() override {
        AudioCaptureDiagnostics::waitForPendingAppends();
        platform::setAudioCaptureBackend(nullptr);
    }
    TempState state_;
};

TEST_F(AudioProcessorTest, RecordsAStereoDeviceIntoA16kHzMonoFloatFile) {
    platform::ScriptedAudioCaptureConfiguration configuration;
    platform::ScriptedDevice device;
    device.id = 1;
    device.uid = "usb-mic";
    device.transport = platform::AudioTransport::usb;
    device.signal.frequency = 440;
    device.signal.sampleRate = 48'000;
    device.signal.channels = 2;
    configuration.devices = {device};
    configuration.defaultInput = 1;
    configuration.buffersOnStart = 1;
    const auto backend = std::make_shared<platform::ScriptedAudioCaptureBackend>(configuration);
    platform::setAudioCaptureBackend(backend);

    AudioProcessor processor;
    EXPECT_FALSE(processor.lastCaptureHealth());
    processor.startCapture();
    EXPECT_TRUE(processor.isRecording());
    EXPECT_FALSE(processor.recordingDeviceInfo());
    // 3 s at 48 kHz in buffers of 4,096 frames: the start's buffer and 34 more.
    EXPECT_EQ(backend->deliver(34), 34u);
    const auto file = processor.stopCapture();
    EXPECT_FALSE(processor.isRecording());
    const auto audio = platform::AudioFile::openForReading(file);
    EXPECT_EQ(audio->fileFormat().sampleRate, 16'000);
    EXPECT_EQ(audio->fileFormat().channelCount, 1u);
    EXPECT_EQ(audio->fileFormat().commonFormat, platform::AudioCommonFormat::pcmFormatFloat32);
    // 35 × 4,096 frames at 48 kHz are 47,787 samples at 16 kHz, less what the converter still holds.
    EXPECT_LE(audio->length(), 48'000);
    EXPECT_GE(audio->length(), 48'000 - 4'096 / 3 - 256);
    ASSERT_TRUE(processor.lastCaptureHealth());
    EXPECT_EQ(processor.lastCaptureHealth()->sampleCount, audio->length());
    EXPECT_EQ(processor.lastCaptureHealth()->inputBufferCount, 35);
    EXPECT_GT(processor.lastCaptureHealth()->maxRMS, 0.3F);
    std::filesystem::remove(file);
}

TEST_F(AudioProcessorTest, ConvertingChoosesNoCaptureBackend) {
    const auto tone = state_.root() / "tone.wav";
    testing::makeTone(tone, 440);
    {
        AudioProcessor processor;
        const auto plain = processor.convert(tone, std::stop_token{});
        const auto noTrack = processor.convert(tone, std::nullopt, std::stop_token{});
        EXPECT_EQ(platform::AudioFile::openForReading(plain)->length(), platform::AudioFile::openForReading(noTrack)->length());
        EXPECT_EQ(platform::AudioFile::openForReading(plain)->fileFormat().sampleRate, 16'000);
        processor.discardPreRollForActiveCapture();  // idle: nothing happens
    }
    EXPECT_FALSE(platform::audioCaptureBackendIsChosen());
}

TEST_F(AudioProcessorTest, TheInterfaceDefaultsRefuseATrackAndDropTheSink) {
    MinimalAudioProcessor processor;
    AudioProcessorProtocol& generic = processor;
    try {
        (void)generic.convert("/in/a.mkv", 2, std::stop_token{});
        FAIL() << "no failure";
    } catch (const AudioProcessorError& error) {
        EXPECT_EQ(error.description(), "Audio conversion failed: This audio processor cannot select an embedded audio track.");
    }
    EXPECT_EQ(generic.convert("/in/a.mkv", std::nullopt, std::stop_token{}), "/in/a.mkv");
    generic.startCapture(DictationAudioSampleSink{});
    EXPECT_EQ(processor.starts, 1);
    EXPECT_FALSE(generic.lastCaptureHealth());
}

}  // namespace
}  // namespace tolvane
