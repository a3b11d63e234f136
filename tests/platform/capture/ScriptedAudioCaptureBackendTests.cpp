#include "platform/audio/AudioFileWriter.hpp"
#include "platform/capture/AudioCapture.hpp"
#include "platform/capture/PlatformException.hpp"
#include "platform/capture/ScriptedAudioCaptureBackend.hpp"
#include "tests/support/TempState.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

namespace platform {
namespace {

using tolvane::testing::TempState;

ScriptedDevice scriptedTestDevice(AudioDeviceID id, std::string uid, std::optional<std::uint32_t> transport) {
    ScriptedDevice device;
    device.id = id;
    device.uid = std::move(uid);
    device.transport = transport;
    return device;
}

ScriptedAudioCaptureConfiguration twoMicrophones() {
    ScriptedAudioCaptureConfiguration configuration;
    ScriptedDevice builtIn = scriptedTestDevice(1, "builtin-mic", AudioTransport::builtIn);
    builtIn.name = "Built-in";
    ScriptedDevice headset = scriptedTestDevice(2, "bt-mic", AudioTransport::bluetooth);
    headset.name = "Headset";
    headset.selectStatus = audioStatusParameterError;
    headset.signal.kind = ScriptedSignal::Kind::invertedStereoPair;
    headset.signal.commonFormat = AudioCommonFormat::pcmFormatInt16;
    headset.signal.sampleRate = 44'100;
    headset.signal.channels = 2;
    headset.signal.interleaved = true;
    configuration.devices = {builtIn, headset};
    configuration.defaultInput = 1;
    return configuration;
}

TEST(ScriptedAudioCaptureBackendTest, DevicesReadsAndFailuresAreDistinctAndJournaled) {
    const auto backend = std::make_shared<ScriptedAudioCaptureBackend>(twoMicrophones());
    EXPECT_EQ(backend->devices(), (std::vector<AudioDeviceID>{1, 2}));
    EXPECT_EQ(backend->deviceName(2), "Headset");
    EXPECT_EQ(backend->transportType(2), AudioTransport::bluetooth);
    EXPECT_EQ(backend->deviceUID(9), std::nullopt);
    backend->setFailure("devices", 1);
    EXPECT_EQ(backend->devices(), std::nullopt);  // a failed read, not an empty list
    EXPECT_EQ(backend->devices()->size(), 2u);    // failed once only
    int changes = 0;
    const auto listener = backend->addDefaultInputListener([&] { ++changes; });
    backend->setDefaultInputDevice(2);
    EXPECT_EQ(backend->defaultInputDevice(), 2u);
    backend->removeDefaultInputListener(listener);
    backend->setDefaultInputDevice(1);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(backend->journal(), (std::vector<std::string>{"devices", "deviceName 2", "transportType 2", "deviceUID 9",
                                                            "devices", "devices", "defaultInputDevice"}));
}

TEST(ScriptedAudioCaptureBackendTest, EnginesDeliverTheDeviceSignalOnlyWhenPaced) {
    const auto backend = std::make_shared<ScriptedAudioCaptureBackend>(twoMicrophones());
    const auto engine = backend->makeEngine();
    EXPECT_EQ(engine->setInputDevice(2), audioStatusParameterError);  // refused: stays on the default
    EXPECT_EQ(engine->currentInputDevice(), 1u);

    std::vector<float> firstSamples;
    AudioTime lastTime;
    engine->installTap(256, std::nullopt, [&](const PcmBuffer& buffer, const AudioTime& time) {
        EXPECT_EQ(buffer.frameLength(), 256u);
        firstSamples.push_back(buffer.sampleAsFloat(0, 10));
        lastTime = time;
    });
    EXPECT_EQ(backend->deliver(1), 0u);  // not running yet
    engine->start();
    EXPECT_EQ(backend->deliver(2, 77), 2u);
    ASSERT_EQ(firstSamples.size(), 2u);
    EXPECT_NE(firstSamples[0], firstSamples[1]);  // the sine goes on between buffers
    EXPECT_EQ(lastTime, (AudioTime{77, true}));
    engine->stop();
    EXPECT_EQ(backend->deliver(1), 0u);

    backend->setFailure("engine.start", -1);
    EXPECT_THROW(engine->start(), PlatformException);
    EXPECT_THROW(engine->start(), PlatformException);
}

TEST(ScriptedAudioCaptureBackendTest, GeneratorsHonourFormatAndInterleaving) {
    auto configuration = twoMicrophones();
    configuration.defaultInput = 2;
    configuration.devices[1].signal.amplitude = 0.5;
    const auto backend = std::make_shared<ScriptedAudioCaptureBackend>(configuration);
    const auto engine = backend->makeEngine();
    const AudioFormat format = engine->inputFormat();
    EXPECT_EQ(format.commonFormat, AudioCommonFormat::pcmFormatInt16);
    EXPECT_EQ(format.sampleRate, 44'100);
    EXPECT_TRUE(format.interleaved);
    bool checked = false;
    engine->installTap(64, std::nullopt, [&](const PcmBuffer& buffer, const AudioTime&) {
        ASSERT_NE(buffer.int16ChannelData(0), nullptr);
        for (std::uint32_t i = 0; i < buffer.frameLength(); ++i) {
            EXPECT_EQ(buffer.int16ChannelData(0)[i * 2], -buffer.int16ChannelData(0)[i * 2 + 1]) << i;
        }
        checked = true;
    });
    engine->start();
    backend->deliver(1);
    EXPECT_TRUE(checked);
}

TEST(ScriptedAudioCaptureBackendTest, SeededNoiseRepeatsAndBrokenFormatsMakeNoBuffers) {
    ScriptedAudioCaptureConfiguration configuration;
    ScriptedDevice noisy = scriptedTestDevice(5, "n", AudioTransport::usb);
    noisy.signal.kind = ScriptedSignal::Kind::noise;
    noisy.signal.seed = 7;
    ScriptedDevice broken = scriptedTestDevice(6, "z", std::nullopt);
    broken.signal.sampleRate = 0;
    broken.signal.channels = 0;
    configuration.devices = {noisy, broken};
    configuration.defaultInput = 5;
    std::vector<std::vector<float>> runs;
    for (int run = 0; run < 2; ++run) {
        const auto backend = std::make_shared<ScriptedAudioCaptureBackend>(configuration);
        const auto engine = backend->makeEngine();
        std::vector<float> samples;
        engine->installTap(32, std::nullopt, [&](const PcmBuffer& buffer, const AudioTime&) {
            samples.assign(buffer.floatChannelData(0), buffer.floatChannelData(0) + buffer.frameLength());
        });
        engine->start();
        backend->deliver(1);
        runs.push_back(samples);
    }
    EXPECT_EQ(runs[0], runs[1]);
    EXPECT_NE(runs[0][0], runs[0][1]);

    const auto backend = std::make_shared<ScriptedAudioCaptureBackend>(configuration);
    const auto engine = backend->makeEngine();
    ASSERT_EQ(engine->setInputDevice(6), audioStatusOK);
    EXPECT_EQ(engine->inputFormat().sampleRate, 0);
    EXPECT_FALSE(PcmBuffer::make(engine->inputFormat(), 16));
    engine->installTap(16, std::nullopt, [](const PcmBuffer&, const AudioTime&) { ADD_FAILURE(); });
    engine->start();
    EXPECT_EQ(backend->deliver(1), 0u);
}

TEST(ScriptedAudioCaptureBackendTest, JSONFileAndTheEnvironmentChooseTheBackendOnFirstUse) {
    TempState state;
    const auto script = state.root() / "audio.json";
    std::ofstream(script) << R"({"defaultInput": 3, "authorization": 2,
        "devices": [{"id": 3, "uid": "usb-mic", "name": "USB", "transport": "usb ", "inputChannels": 2,
                     "signal": {"kind": "zero", "format": "int32", "channels": 2}},
                    {"id": 4, "uid": "odd", "transport": 1953002862, "inputChannels": 0}],
        "failures": {"engine.start": 1}})";
    state.setEnv("TOLVANE_AUDIO_BACKEND", "scripted:" + script.string());
    setAudioCaptureBackend(nullptr);
    const auto backend = audioCaptureBackend();
    EXPECT_EQ(backend->name(), "scripted");
    EXPECT_EQ(backend->transportType(3), AudioTransport::usb);
    EXPECT_EQ(backend->transportType(4), AudioTransport::code("thun"));
    EXPECT_EQ(backend->inputChannelCount(4), 0u);
    EXPECT_EQ(backend->authorizationStatus(), AudioAuthorizationStatus::denied);
    const auto engine = backend->makeEngine();
    EXPECT_THROW(engine->start(), PlatformException);
    EXPECT_NO_THROW(engine->start());

    state.setEnv("TOLVANE_AUDIO_BACKEND", "none");
    setAudioCaptureBackend(nullptr);
    const auto none = audioCaptureBackend();
    EXPECT_EQ(none->name(), "none");
    EXPECT_EQ(none->devices(), std::vector<AudioDeviceID>{});
    EXPECT_EQ(none->defaultInputDevice(), 0u);
    try {
        none->makeEngine()->start();
        ADD_FAILURE();
    } catch (const PlatformException& error) {
        EXPECT_EQ(error.description(), "No microphone input device available");
    }
    setAudioCaptureBackend(nullptr);
}

TEST(ScriptedAudioCaptureBackendTest, AFileSignalPlaysOnceOrLoops) {
    TempState state;
    const auto file = state.root() / "voice.wav";
    {
        auto writer = AudioFileWriter::create(file, {AudioFileType::wav, 16'000, 1});
        std::vector<float> samples(1'000);
        for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = float(i % 100) / 200.0f;
        writer->write(samples.data(), 1'000);
        writer->close();
    }
    for (const bool loop : {false, true}) {
        ScriptedAudioCaptureConfiguration configuration;
        ScriptedDevice device = scriptedTestDevice(1, "file-mic", AudioTransport::usb);
        device.signal.kind = ScriptedSignal::Kind::file;
        device.signal.file = file;
        device.signal.loop = loop;
        configuration.devices = {device};
        configuration.defaultInput = 1;
        const auto backend = std::make_shared<ScriptedAudioCaptureBackend>(configuration);
        const auto engine = backend->makeEngine();
        EXPECT_EQ(engine->inputFormat().sampleRate, 16'000);
        std::vector<std::uint32_t> lengths;
        float first = -1;
        engine->installTap(400, std::nullopt, [&](const PcmBuffer& buffer, const AudioTime&) {
            lengths.push_back(buffer.frameLength());
            if (first < 0) first = buffer.sampleAsFloat(0, 50);
        });
        engine->start();
        backend->deliver(4);
        EXPECT_NEAR(first, 0.25f, 1e-3f);
        EXPECT_EQ(lengths, loop ? (std::vector<std::uint32_t>{400, 400, 400, 400}) : (std::vector<std::uint32_t>{400, 400, 200}));
    }
}

}  // namespace
}  // namespace platform
