#include "platform/capture/AudioCapture.hpp"

#include "platform/capture/PlatformException.hpp"
#include "platform/capture/PulseAudioCaptureBackend.hpp"
#include "platform/capture/ScriptedAudioCaptureBackend.hpp"

#include <chrono>
#include <cstdlib>
#include <mutex>

namespace platform {

namespace {

class NullAudioEngine final : public AudioEngine {
public:
    [[nodiscard]] std::vector<std::string> attachedNodes() const override { return {}; }
    [[nodiscard]] bool hasInputNode() const override { return false; }
    AudioFormat inputFormat() override { return AudioFormat{AudioCommonFormat::pcmFormatFloat32, 0, 0, false}; }
    AudioFormat outputFormat() override { return inputFormat(); }
    void setVoiceProcessingEnabled(bool) override {}
    [[nodiscard]] bool isVoiceProcessingEnabled() const override { return false; }
    void setVoiceProcessingMinimumDucking() override {}
    void setVoiceProcessingAGCEnabled(bool) override {}
    void installTap(std::uint32_t, std::optional<AudioFormat>, TapBlock) override {}
    void removeTap() override {}
    void prepare() override {}
    void start() override { throw PlatformException("start", -1, std::string(noMicrophoneInputDeviceDescription)); }
    void pause() override {}
    void stop() override {}
    void reset() override {}
    [[nodiscard]] bool isRunning() const override { return false; }
    void setConfigurationChangeHandler(std::function<void()>) override {}
    std::int32_t setInputDevice(AudioDeviceID) override { return audioStatusParameterError; }
    std::optional<AudioDeviceID> currentInputDevice() override { return std::nullopt; }
};

class NullAudioCaptureBackend final : public AudioCaptureBackend {
public:
    [[nodiscard]] std::string name() const override { return "none"; }
    std::optional<std::vector<AudioDeviceID>> devices() override { return std::vector<AudioDeviceID>{}; }
    std::optional<AudioDeviceID> defaultInputDevice() override { return AudioDeviceID{0}; }
    std::optional<std::string> deviceName(AudioDeviceID) override { return std::nullopt; }
    std::optional<std::string> deviceUID(AudioDeviceID) override { return std::nullopt; }
    std::optional<std::uint32_t> transportType(AudioDeviceID) override { return std::nullopt; }
    std::optional<std::uint32_t> inputChannelCount(AudioDeviceID) override { return std::nullopt; }
    std::optional<std::vector<AudioDeviceID>> activeSubDevices(AudioDeviceID) override { return std::nullopt; }
    ListenerID addDefaultInputListener(std::function<void()>) override { return 0; }
    void removeDefaultInputListener(ListenerID) override {}
    AudioAuthorizationStatus authorizationStatus() override { return AudioAuthorizationStatus::notDetermined; }
    std::shared_ptr<AudioEngine> makeEngine() override { return std::make_shared<NullAudioEngine>(); }
};

struct CaptureBackendSlot {
    std::mutex mutex;
    std::shared_ptr<AudioCaptureBackend> backend;
};

CaptureBackendSlot& captureBackendSlot() {
    static CaptureBackendSlot slot;
    return slot;
}

std::shared_ptr<AudioCaptureBackend> chooseAudioCaptureBackend() {
    const char* variable = std::getenv("TOLVANE_AUDIO_BACKEND");
    const std::string choice = variable ? variable : "";
    constexpr std::string_view scriptedPrefix = "scripted:";
    if (choice == "none") return makeNullAudioCaptureBackend();
    if (choice.starts_with(scriptedPrefix)) {
        try {
            return ScriptedAudioCaptureBackend::fromJSONFile(choice.substr(scriptedPrefix.size()));
        } catch (const std::exception&) {
            return makeNullAudioCaptureBackend();
        }
    }
    // "pulse" asks the server without a time limit of its own beyond the
    // connection's; unset, a server must answer within 500 ms.
    const auto timeout = choice == "pulse" ? std::chrono::milliseconds(5'000) : std::chrono::milliseconds(500);
    if (auto pulse = makePulseAudioCaptureBackend(timeout)) return pulse;
    return makeNullAudioCaptureBackend();
}

}  // namespace

std::shared_ptr<AudioCaptureBackend> makeNullAudioCaptureBackend() { return std::make_shared<NullAudioCaptureBackend>(); }

std::shared_ptr<AudioCaptureBackend> audioCaptureBackend() {
    auto& slot = captureBackendSlot();
    std::lock_guard lock(slot.mutex);
    if (!slot.backend) slot.backend = chooseAudioCaptureBackend();
    return slot.backend;
}

bool audioCaptureBackendIsChosen() {
    auto& slot = captureBackendSlot();
    std::lock_guard lock(slot.mutex);
    return slot.backend != nullptr;
}

void setAudioCaptureBackend(std::shared_ptr<AudioCaptureBackend> backend) {
    auto& slot = captureBackendSlot();
    std::lock_guard lock(slot.mutex);
    slot.backend = std::move(backend);
}

}  // namespace platform
