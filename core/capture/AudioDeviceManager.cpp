#include "core/capture/AudioDeviceManager.hpp"

#include "platform/capture/PlatformException.hpp"
#include "platform/log/Logger.hpp"
#include "platform/text/Text.hpp"

#include <algorithm>

namespace tolvane::AudioDeviceManager {

namespace {

namespace transport = platform::AudioTransport;

const platform::Logger& audioDeviceManagerLogger() {
    static const platform::Logger instance("com.tolvane.core", "AudioDeviceManager");
    return instance;
}

std::shared_ptr<platform::AudioCaptureBackend> deviceBackend() { return platform::audioCaptureBackend(); }

bool deviceHasInputChannels(platform::AudioCaptureBackend& backend, DeviceID device) {
    const auto channels = backend.inputChannelCount(device);
    return channels && *channels > 0;
}

// The record of one device, or none without input channels or a UID;
// `logSkipped` writes the skip of a device without a UID.
std::optional<InputDevice> inputDeviceRecord(platform::AudioCaptureBackend& backend, DeviceID device, bool logSkipped) {
    if (!deviceHasInputChannels(backend, device)) return std::nullopt;
    const std::string name = backend.deviceName(device).value_or(std::string(unknownDeviceName));
    const std::uint32_t code = backend.transportType(device).value_or(0);
    const auto uid = backend.deviceUID(device);
    if (!uid) {
        if (logSkipped) {
            audioDeviceManagerLogger().debug("skipping_input_device_without_uid", {{"transport", InputDevice::label(code)}});
        }
        return std::nullopt;
    }
    return InputDevice{device, *uid, name, code};
}

}  // namespace

bool InputDevice::isBuiltIn() const { return transportType == transport::builtIn; }
bool InputDevice::isBluetooth() const { return isBluetoothTransportType(transportType); }

std::string InputDevice::description() const {
    return name + " (id=" + std::to_string(id) + ", uid=" + uid + ", transport=" + transportLabel() + ")";
}

std::string InputDevice::label(std::uint32_t transportType) {
    switch (transportType) {
        case transport::bluetoothLE: return "bluetooth-le";
        case transport::builtIn: return "built-in";
        case transport::bluetooth: return "bluetooth";
        case transport::aggregate: return "aggregate";
        case transport::usb: return "usb";
        case transport::virtual_: return "virtual";
        default: return "unknown(" + std::to_string(transportType) + ")";
    }
}

std::vector<InputDevice> inputDevices() {
    const auto backend = deviceBackend();
    std::vector<InputDevice> result;
    const auto ids = backend->devices();
    if (!ids) return result;
    for (const DeviceID id : *ids) {
        if (auto record = inputDeviceRecord(*backend, id, true)) result.push_back(std::move(*record));
    }
    return result;
}

std::optional<InputDevice> deviceInfo(DeviceID device) { return inputDeviceRecord(*deviceBackend(), device, false); }

std::optional<DeviceID> defaultInputDevice() {
    const auto device = deviceBackend()->defaultInputDevice();
    if (!device || *device == 0) return std::nullopt;
    return device;
}

std::optional<InputDevice> defaultInputDeviceInfo() {
    const auto device = defaultInputDevice();
    return device ? deviceInfo(*device) : std::nullopt;
}

std::optional<DeviceID> builtInMicrophone() {
    for (const auto& device : inputDevices()) {
        if (device.isBuiltIn()) return device.id;
    }
    return std::nullopt;
}

std::optional<DeviceID> inputDeviceID(const std::string& uid) {
    for (const auto& device : inputDevices()) {
        if (device.uid == uid) return device.id;
    }
    return std::nullopt;
}

std::optional<std::string> deviceName(DeviceID device) { return deviceBackend()->deviceName(device); }
std::optional<std::string> deviceUID(DeviceID device) { return deviceBackend()->deviceUID(device); }
std::uint32_t transportType(DeviceID device) { return deviceBackend()->transportType(device).value_or(0); }

std::optional<std::uint32_t> subDeviceTransport(DeviceID device) {
    const auto backend = deviceBackend();
    const auto own = backend->transportType(device);
    if (!own || *own != transport::aggregate) return std::nullopt;
    const auto subDevices = backend->activeSubDevices(device);
    if (!subDevices || subDevices->empty()) return std::nullopt;
    const auto first = backend->transportType(subDevices->front());
    if (!first || *first == 0) return std::nullopt;
    return first;
}

bool isBluetoothTransportType(std::uint32_t transportType) {
    return transportType == transport::bluetooth || transportType == transport::bluetoothLE;
}

std::optional<bool> bluetoothInputState(DeviceID device) {
    const auto backend = deviceBackend();
    const auto own = backend->transportType(device);
    if (!own || *own == 0) return std::nullopt;
    if (*own != transport::aggregate) return bluetoothRouteState(own, std::vector<std::uint32_t>{});
    const auto subDevices = backend->activeSubDevices(device);
    if (!subDevices) return std::nullopt;
    std::vector<std::uint32_t> transports;
    for (const DeviceID sub : *subDevices) {
        const auto code = backend->transportType(sub);
        if (!code || *code == 0) return std::nullopt;
        transports.push_back(*code);
    }
    return bluetoothRouteState(own, transports);
}

bool isBluetoothInput(DeviceID device) { return bluetoothInputState(device) == true; }

std::optional<bool> bluetoothRouteState(std::optional<std::uint32_t> transportCode,
                                        const std::optional<std::vector<std::uint32_t>>& activeSubDeviceTransports) {
    if (!transportCode || *transportCode == 0) return std::nullopt;
    if (isBluetoothTransportType(*transportCode)) return true;
    if (*transportCode == transport::aggregate) {
        if (!activeSubDeviceTransports || activeSubDeviceTransports->empty()) return std::nullopt;
        return std::ranges::any_of(*activeSubDeviceTransports, isBluetoothTransportType);
    }
    return false;
}

bool setInputDevice(DeviceID device, platform::AudioEngine& engine) {
    if (!engine.hasInputNode()) {
        audioDeviceManagerLogger().error("set_input_device failed: no audio unit on input node");
        return false;
    }
    std::int32_t status = platform::audioStatusParameterError;
    try {
        status = engine.setInputDevice(device);
    } catch (const platform::PlatformException& error) {
        status = error.status();
    }
    if (status == platform::audioStatusOK) return true;
    audioDeviceManagerLogger().error("set_input_device failed: transport=" + InputDevice::label(transportType(device)) +
                                     " OSStatus=" + std::to_string(status));
    return false;
}

std::optional<DeviceID> currentInputDevice(platform::AudioEngine& engine) {
    if (!engine.hasInputNode()) return std::nullopt;
    try {
        return engine.currentInputDevice();
    } catch (const platform::PlatformException&) {
        return std::nullopt;
    }
}

std::optional<std::string> normalizedUID(const std::optional<std::string>& uid) {
    if (!uid) return std::nullopt;
    std::string trimmed = platform::trimmed(*uid);
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

}  // namespace tolvane::AudioDeviceManager
