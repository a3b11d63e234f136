#pragma once
// The host's microphone capture: input devices, the default input and its
// changes, microphone authorisation, and audio engines that deliver input
// buffers to a tap.
//
// Every device read can fail, which is distinct from an empty answer (a
// failed device list is absent, an empty one is an empty list). Engine calls
// may throw `PlatformException`. Device identifiers are valid while the
// device is present; 0 is never a device.
//
// The process's backend is chosen on first use (a device query or an engine
// start), never earlier, so that commands that do not capture never wait on
// a sound server: `TOLVANE_AUDIO_BACKEND` = "pulse", "none" or
// "scripted:<file>"; unset, PulseAudio when a server answers within 500 ms,
// else none.

#include "platform/audio/AudioFormat.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

using AudioDeviceID = std::uint32_t;

// Four-character transport codes; other codes are kept as their number.
namespace AudioTransport {
constexpr std::uint32_t code(const char (&text)[5]) {
    return (std::uint32_t(std::uint8_t(text[0])) << 24) | (std::uint32_t(std::uint8_t(text[1])) << 16) |
           (std::uint32_t(std::uint8_t(text[2])) << 8) | std::uint32_t(std::uint8_t(text[3]));
}
inline constexpr std::uint32_t builtIn = code("bltn");
inline constexpr std::uint32_t usb = code("usb ");
inline constexpr std::uint32_t bluetooth = code("blue");
inline constexpr std::uint32_t bluetoothLE = code("blea");
inline constexpr std::uint32_t aggregate = code("grup");
inline constexpr std::uint32_t virtual_ = code("virt");
inline constexpr std::uint32_t pci = code("pci ");
}  // namespace AudioTransport

// Microphone authorisation: 0 not determined, 1 restricted, 2 denied, 3 authorised.
enum class AudioAuthorizationStatus : int { notDetermined = 0, restricted = 1, denied = 2, authorized = 3 };

// When a buffer was captured: CLOCK_MONOTONIC nanoseconds, valid or not.
struct AudioTime {
    std::uint64_t hostTimeNanoseconds = 0;
    bool isValid = false;
    bool operator==(const AudioTime&) const = default;
};

// Status answers of device selection: 0 success; others as the host gives them.
inline constexpr std::int32_t audioStatusOK = 0;
inline constexpr std::int32_t audioStatusParameterError = -50;

// One audio engine with an input node. Calls other than the tap may throw
// `PlatformException`. The tap block runs on the engine's delivery thread (a
// render thread of the running engine), one buffer at a time. An engine is an
// object with identity: once stopped after a failure its owner drops it and
// makes a new one rather than starting it again.
class AudioEngine {
public:
    using TapBlock = std::function<void(const PcmBuffer& buffer, const AudioTime& time)>;

    virtual ~AudioEngine() = default;

    // The nodes attached to the engine ("input", "output", ...).
    [[nodiscard]] virtual std::vector<std::string> attachedNodes() const = 0;
    // Whether the engine has an input node (an audio unit to configure).
    [[nodiscard]] virtual bool hasInputNode() const = 0;
    // The input node's output format on bus 0 (may carry 0 Hz or 0 channels).
    [[nodiscard]] virtual AudioFormat inputFormat() = 0;
    // The input node's input format (the device side).
    [[nodiscard]] virtual AudioFormat outputFormat() = 0;
    virtual void setVoiceProcessingEnabled(bool enabled) = 0;
    [[nodiscard]] virtual bool isVoiceProcessingEnabled() const = 0;
    // Under voice processing: other audio is ducked as little as the host
    // allows (advanced ducking off, the minimum level).
    virtual void setVoiceProcessingMinimumDucking() = 0;
    // Under voice processing: the input's automatic gain control.
    virtual void setVoiceProcessingAGCEnabled(bool enabled) = 0;

    // One tap on the input node's bus 0, `bufferSize` frames a buffer, in
    // `format` when given (else the bus's own format).
    virtual void installTap(std::uint32_t bufferSize, std::optional<AudioFormat> format, TapBlock block) = 0;
    virtual void removeTap() = 0;

    virtual void prepare() = 0;
    virtual void start() = 0;
    virtual void pause() = 0;
    virtual void stop() = 0;
    virtual void reset() = 0;
    [[nodiscard]] virtual bool isRunning() const = 0;

    // Called (on any thread) when the engine's configuration changed under it.
    virtual void setConfigurationChangeHandler(std::function<void()> handler) = 0;

    // Points the input node at a device; answers a status (0 success).
    virtual std::int32_t setInputDevice(AudioDeviceID device) = 0;
    // The device the input node uses; absent when it cannot be read.
    [[nodiscard]] virtual std::optional<AudioDeviceID> currentInputDevice() = 0;
};

class AudioCaptureBackend {
public:
    using ListenerID = std::uint64_t;

    virtual ~AudioCaptureBackend() = default;

    // A short name: "pulse", "none", "scripted".
    [[nodiscard]] virtual std::string name() const = 0;

    // Every device, inputs and others; absent when the list cannot be read.
    [[nodiscard]] virtual std::optional<std::vector<AudioDeviceID>> devices() = 0;
    // The default input: 0 when there is none, absent when it cannot be read.
    [[nodiscard]] virtual std::optional<AudioDeviceID> defaultInputDevice() = 0;
    [[nodiscard]] virtual std::optional<std::string> deviceName(AudioDeviceID device) = 0;
    [[nodiscard]] virtual std::optional<std::string> deviceUID(AudioDeviceID device) = 0;
    [[nodiscard]] virtual std::optional<std::uint32_t> transportType(AudioDeviceID device) = 0;
    [[nodiscard]] virtual std::optional<std::uint32_t> inputChannelCount(AudioDeviceID device) = 0;
    // An aggregate's active sub-devices.
    [[nodiscard]] virtual std::optional<std::vector<AudioDeviceID>> activeSubDevices(AudioDeviceID device) = 0;

    // Calls `listener` (on a backend thread) whenever the default input changes.
    virtual ListenerID addDefaultInputListener(std::function<void()> listener) = 0;
    virtual void removeDefaultInputListener(ListenerID id) = 0;

    [[nodiscard]] virtual AudioAuthorizationStatus authorizationStatus() = 0;

    // A new engine following the default input.
    [[nodiscard]] virtual std::shared_ptr<AudioEngine> makeEngine() = 0;
};

// The backend without devices: every list is empty, the default input is 0
// and every engine start fails with "No microphone input device available".
[[nodiscard]] std::shared_ptr<AudioCaptureBackend> makeNullAudioCaptureBackend();

// The process's backend, chosen on the first call (see the file comment).
[[nodiscard]] std::shared_ptr<AudioCaptureBackend> audioCaptureBackend();
// Whether the process's backend has been chosen (or set) by now.
[[nodiscard]] bool audioCaptureBackendIsChosen();
// Replaces the process's backend (hosts and tests); null goes back to
// choosing on the next call.
void setAudioCaptureBackend(std::shared_ptr<AudioCaptureBackend> backend);

}  // namespace platform
