#pragma once
// The input devices of the host, asked anew on every call: the list, the
// default input, the built-in microphone, a device by its UID, transport
// labels, the active sub-devices of aggregates, whether an input route is
// Bluetooth, and the input device of an audio engine. No state; a failed
// host read becomes an absent value, an empty list, 0 or false.

#include "platform/capture/AudioCapture.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tolvane {

namespace AudioDeviceManager {

using DeviceID = platform::AudioDeviceID;

struct InputDevice {
    DeviceID id = 0;
    std::string uid;
    std::string name;
    std::uint32_t transportType = 0;

    [[nodiscard]] bool isBuiltIn() const;
    [[nodiscard]] bool isBluetooth() const;
    [[nodiscard]] std::string transportLabel() const { return label(transportType); }
    // "Desk (id=3, uid=usb-mic, transport=usb)".
    [[nodiscard]] std::string description() const;

    // "built-in", "usb", "bluetooth", "bluetooth-le", "aggregate", "virtual",
    // else "unknown(<code as unsigned decimal>)".
    [[nodiscard]] static std::string label(std::uint32_t transportType);

    bool operator==(const InputDevice&) const = default;
};

inline constexpr std::string_view unknownDeviceName = "Unknown Device";

// Every device with input channels and a UID, in the host's order.
[[nodiscard]] std::vector<InputDevice> inputDevices();
[[nodiscard]] std::optional<InputDevice> deviceInfo(DeviceID device);
// The default input; absent when the read fails or answers 0.
[[nodiscard]] std::optional<DeviceID> defaultInputDevice();
[[nodiscard]] std::optional<InputDevice> defaultInputDeviceInfo();
[[nodiscard]] std::optional<DeviceID> builtInMicrophone();
// Exact, case-sensitive comparison.
[[nodiscard]] std::optional<DeviceID> inputDeviceID(const std::string& uid);
[[nodiscard]] std::optional<std::string> deviceName(DeviceID device);
[[nodiscard]] std::optional<std::string> deviceUID(DeviceID device);
// 0 when it cannot be read.
[[nodiscard]] std::uint32_t transportType(DeviceID device);
// For an aggregate, the transport of its first active sub-device.
[[nodiscard]] std::optional<std::uint32_t> subDeviceTransport(DeviceID device);
[[nodiscard]] bool isBluetoothTransportType(std::uint32_t transportType);
// Whether the device's input route is Bluetooth; absent when it cannot be told.
[[nodiscard]] std::optional<bool> bluetoothInputState(DeviceID device);
[[nodiscard]] bool isBluetoothInput(DeviceID device);
[[nodiscard]] std::optional<bool> bluetoothRouteState(std::optional<std::uint32_t> transport,
                                                      const std::optional<std::vector<std::uint32_t>>& activeSubDeviceTransports);
// Makes the device the engine's input; true on success, else logged with the
// transport label and the status.
bool setInputDevice(DeviceID device, platform::AudioEngine& engine);
[[nodiscard]] std::optional<DeviceID> currentInputDevice(platform::AudioEngine& engine);
// Without surrounding white space and line breaks; absent when nothing is left.
[[nodiscard]] std::optional<std::string> normalizedUID(const std::optional<std::string>& uid);

}  // namespace AudioDeviceManager

}  // namespace tolvane
