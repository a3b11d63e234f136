#pragma once
// The state of the permissions that recording and window access need.
//
// Linux asks no such questions: microphone access is what the audio capture
// devices allow this user, and there is no screen-capture or accessibility
// consent to check, ask for or open settings for. The answers come from what
// can be checked: a readable and writable capture device ("pcmC<card>D<dev>c")
// in the sound device folder.

#include <array>
#include <filesystem>
#include <optional>
#include <string_view>

namespace tolvane {

enum class PermissionStatus { granted, denied, notDetermined };

class PermissionServiceProtocol {
public:
    virtual ~PermissionServiceProtocol() = default;
    [[nodiscard]] virtual PermissionStatus checkMicrophonePermission() = 0;
    virtual bool requestMicrophonePermission() = 0;
    [[nodiscard]] virtual bool checkScreenRecordingPermission() = 0;
    virtual bool requestScreenRecordingPermission() = 0;
    virtual void openMicrophoneSettings() = 0;
    virtual void openScreenRecordingSettings() = 0;
    [[nodiscard]] virtual bool checkAccessibilityPermission() = 0;
    virtual bool requestAccessibilityPermission(bool prompt) = 0;
};

// The authorisation states a platform reports for audio capture.
enum class AudioCaptureAuthorization { notDetermined = 0, restricted = 1, denied = 2, authorized = 3 };

// notDetermined -> notDetermined, restricted/denied -> denied,
// authorized -> granted; any other raw value -> notDetermined.
[[nodiscard]] PermissionStatus permissionStatus(int audioCaptureAuthorizationRawValue);

class PermissionService final : public PermissionServiceProtocol {
public:
    explicit PermissionService(std::filesystem::path soundDeviceFolder = "/dev/snd");

    // Granted when a capture device is readable and writable, denied when
    // capture devices exist but none is, not determined when there is none.
    [[nodiscard]] PermissionStatus checkMicrophonePermission() override;
    // Nothing to prompt for: whether the check answers granted.
    bool requestMicrophonePermission() override;
    [[nodiscard]] bool checkScreenRecordingPermission() override { return true; }
    bool requestScreenRecordingPermission() override { return true; }
    void openMicrophoneSettings() override {}
    void openScreenRecordingSettings() override {}
    [[nodiscard]] bool checkAccessibilityPermission() override { return true; }
    bool requestAccessibilityPermission(bool) override { return true; }

    // The raw authorisation the device folder shows.
    [[nodiscard]] AudioCaptureAuthorization audioCaptureAuthorization() const;

private:
    std::filesystem::path soundDeviceFolder_;
};

}  // namespace tolvane
