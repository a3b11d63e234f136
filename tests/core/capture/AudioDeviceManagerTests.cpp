#include "core/capture/AudioDeviceManager.hpp"

#include "core/capture/AudioCaptureDiagnostics.hpp"
#include "platform/capture/ScriptedAudioCaptureBackend.hpp"
#include "platform/log/LogSinks.hpp"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

using platform::AudioTransport::code;
namespace transport = platform::AudioTransport;
namespace devices = AudioDeviceManager;

platform::ScriptedDevice deviceManagerDevice(platform::AudioDeviceID id, std::optional<std::string> uid,
                                             std::optional<std::uint32_t> transportCode, std::uint32_t inputChannels = 1) {
    platform::ScriptedDevice device;
    device.id = id;
    device.uid = std::move(uid);
    device.name = "Device " + std::to_string(id);
    device.transport = transportCode;
    device.inputChannels = inputChannels;
    return device;
}

// The host of these tests: a built-in microphone, output-only speakers, a
// nameless USB microphone, a device without UID, a Bluetooth headset, an
// aggregate over headset and microphone, an empty aggregate, a device whose
// transport cannot be read and a PCI card.
class AudioDeviceManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::ScriptedAudioCaptureConfiguration configuration;
        auto nameless = deviceManagerDevice(3, "usb-mic", transport::usb);
        nameless.name.reset();
        nameless.selectStatus = platform::audioStatusParameterError;
        auto aggregate = deviceManagerDevice(6, "agg", transport::aggregate);
        aggregate.subDevices = std::vector<platform::AudioDeviceID>{5, 1};
        auto emptyAggregate = deviceManagerDevice(7, "agg-empty", transport::aggregate);
        emptyAggregate.subDevices = std::vector<platform::AudioDeviceID>{};
        configuration.devices = {deviceManagerDevice(1, " builtin ", transport::builtIn),
                                 deviceManagerDevice(2, "speakers", transport::builtIn, 0),
                                 nameless,
                                 deviceManagerDevice(4, std::nullopt, transport::virtual_),
                                 deviceManagerDevice(5, "bt", transport::bluetooth),
                                 aggregate,
                                 emptyAggregate,
                                 deviceManagerDevice(8, "mystery", std::nullopt),
                                 deviceManagerDevice(9, "pci", transport::pci)};
        configuration.defaultInput = 6;
        backend_ = std::make_shared<platform::ScriptedAudioCaptureBackend>(configuration);
        platform::setAudioCaptureBackend(backend_);
    }
    void TearDown() override { platform::setAudioCaptureBackend(nullptr); }

    std::shared_ptr<platform::ScriptedAudioCaptureBackend> backend_;
};

TEST_F(AudioDeviceManagerTest, ListsInputDevicesWithUIDsInHostOrder) {
    platform::ScopedLogCapture log;
    const auto listed = devices::inputDevices();
    std::vector<platform::AudioDeviceID> ids;
    for (const auto& device : listed) ids.push_back(device.id);
    EXPECT_EQ(ids, (std::vector<platform::AudioDeviceID>{1, 3, 5, 6, 7, 8, 9}));
    EXPECT_EQ(listed[1].name, "Unknown Device");
    EXPECT_EQ(listed[1].description(), "Unknown Device (id=3, uid=usb-mic, transport=usb)");
    EXPECT_EQ(listed[0].uid, " builtin ");  // as the host gives it
    EXPECT_TRUE(listed[0].isBuiltIn());
    EXPECT_TRUE(listed[2].isBluetooth());
    EXPECT_EQ(listed[5].transportType, 0u);  // unreadable transport reads 0
    EXPECT_EQ(log.messages(), std::vector<std::string>{"skipping_input_device_without_uid transport=virtual"});

    EXPECT_FALSE(devices::deviceInfo(2));  // output only
    EXPECT_FALSE(devices::deviceInfo(4));  // no UID
    EXPECT_EQ(devices::builtInMicrophone(), 1u);
    EXPECT_EQ(devices::inputDeviceID("bt"), 5u);
    EXPECT_FALSE(devices::inputDeviceID("builtin"));  // exact comparison
    EXPECT_EQ(devices::defaultInputDeviceInfo()->uid, "agg");

    backend_->setFailure("devices", 1);
    EXPECT_TRUE(devices::inputDevices().empty());
    backend_->setFailure("devices", 1);
    EXPECT_FALSE(devices::builtInMicrophone());
    backend_->setDefaultInputDevice(0);
    EXPECT_FALSE(devices::defaultInputDevice());
    EXPECT_FALSE(devices::defaultInputDeviceInfo());
}

TEST_F(AudioDeviceManagerTest, TransportLabelsSubDevicesAndBluetoothRoutes) {
    EXPECT_EQ(devices::InputDevice::label(code("thun")), "unknown(1953002862)");
    EXPECT_EQ(devices::InputDevice::label(0), "unknown(0)");
    EXPECT_EQ(devices::InputDevice::label(transport::bluetoothLE), "bluetooth-le");

    EXPECT_FALSE(devices::subDeviceTransport(5));  // not an aggregate
    EXPECT_EQ(devices::subDeviceTransport(6), transport::bluetooth);  // the first active one only
    EXPECT_FALSE(devices::subDeviceTransport(7));

    EXPECT_EQ(devices::bluetoothInputState(5), true);
    EXPECT_EQ(devices::bluetoothInputState(1), false);
    EXPECT_EQ(devices::bluetoothInputState(6), true);
    EXPECT_EQ(devices::bluetoothInputState(7), std::nullopt);
    EXPECT_EQ(devices::bluetoothInputState(8), std::nullopt);
    EXPECT_TRUE(devices::isBluetoothInput(6));
    EXPECT_FALSE(devices::isBluetoothInput(8));
    using Transports = std::optional<std::vector<std::uint32_t>>;
    EXPECT_EQ(devices::bluetoothRouteState(transport::aggregate, Transports{{transport::builtIn, transport::usb}}), false);
    EXPECT_EQ(devices::bluetoothRouteState(transport::aggregate, std::nullopt), std::nullopt);
    EXPECT_EQ(devices::bluetoothRouteState(std::nullopt, Transports{}), std::nullopt);
    EXPECT_EQ(devices::bluetoothRouteState(transport::bluetoothLE, std::nullopt), true);

    // The log-safe labels of the diagnostics log.
    namespace diagnostics = AudioCaptureDiagnostics;
    EXPECT_EQ(diagnostics::deviceTransportLabel(std::nullopt), "none");
    EXPECT_EQ(diagnostics::deviceTransportLabel(6), "aggregate-bluetooth");
    EXPECT_EQ(diagnostics::deviceTransportLabel(7), "aggregate");
    EXPECT_EQ(diagnostics::deviceTransportLabel(9), "unknown");
    EXPECT_EQ(diagnostics::deviceTransportLabel(1), "built-in");
    EXPECT_EQ(diagnostics::defaultInputDeviceSummary(), "default_input=present default_input_transport=aggregate-bluetooth");
    backend_->setDefaultInputDevice(0);
    EXPECT_EQ(diagnostics::defaultInputDeviceSummary(), "default_input=none default_input_transport=none");
}

TEST_F(AudioDeviceManagerTest, SelectingAnEngineInputAnswersTheHostStatus) {
    const auto engine = backend_->makeEngine();
    platform::ScopedLogCapture log;
    EXPECT_FALSE(devices::setInputDevice(3, *engine));
    EXPECT_EQ(log.messages(), std::vector<std::string>{"set_input_device failed: transport=usb OSStatus=-50"});
    EXPECT_TRUE(devices::setInputDevice(5, *engine));
    EXPECT_EQ(devices::currentInputDevice(*engine), 5u);
    backend_->setFailure("engine.currentInputDevice", 1);
    EXPECT_FALSE(devices::currentInputDevice(*engine));

    const auto none = platform::makeNullAudioCaptureBackend()->makeEngine();
    EXPECT_FALSE(devices::setInputDevice(1, *none));
    EXPECT_EQ(log.messages().back(), "set_input_device failed: no audio unit on input node");
}

TEST(AudioDeviceManagerUIDTest, NormalizedUID) {
    EXPECT_EQ(devices::normalizedUID(std::nullopt), std::nullopt);
    EXPECT_EQ(devices::normalizedUID(std::string(" \n\t ")), std::nullopt);
    EXPECT_EQ(devices::normalizedUID(std::string("  mic-1\n")), "mic-1");
}

}  // namespace
}  // namespace tolvane
