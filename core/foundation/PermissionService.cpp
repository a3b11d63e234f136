#include "core/foundation/PermissionService.hpp"

#include <unistd.h>

#include <string>
#include <system_error>

namespace tolvane {

namespace {
// "pcmC<digits>D<digits>c": an ALSA capture device node.
bool isCaptureDeviceName(const std::string& name) {
    if (name.size() < 7 || name.rfind("pcmC", 0) != 0 || name.back() != 'c') return false;
    std::size_t i = 4;
    const auto digits = [&] {
        const std::size_t start = i;
        while (i < name.size() && name[i] >= '0' && name[i] <= '9') ++i;
        return i > start;
    };
    if (!digits() || i >= name.size() || name[i] != 'D') return false;
    ++i;
    return digits() && i == name.size() - 1;
}
}  // namespace

PermissionStatus permissionStatus(int raw) {
    switch (raw) {
        case static_cast<int>(AudioCaptureAuthorization::notDetermined): return PermissionStatus::notDetermined;
        case static_cast<int>(AudioCaptureAuthorization::restricted): return PermissionStatus::denied;
        case static_cast<int>(AudioCaptureAuthorization::denied): return PermissionStatus::denied;
        case static_cast<int>(AudioCaptureAuthorization::authorized): return PermissionStatus::granted;
        default: return PermissionStatus::notDetermined;
    }
}

PermissionService::PermissionService(std::filesystem::path soundDeviceFolder)
    : soundDeviceFolder_(std::move(soundDeviceFolder)) {}

AudioCaptureAuthorization PermissionService::audioCaptureAuthorization() const {
    std::error_code error;
    std::filesystem::directory_iterator it(soundDeviceFolder_, error);
    if (error) return AudioCaptureAuthorization::notDetermined;
    bool sawDevice = false;
    for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
        if (error) break;
        const std::string name = it->path().filename().string();
        if (!isCaptureDeviceName(name)) continue;
        sawDevice = true;
        if (::access(it->path().c_str(), R_OK | W_OK) == 0) return AudioCaptureAuthorization::authorized;
    }
    return sawDevice ? AudioCaptureAuthorization::denied : AudioCaptureAuthorization::notDetermined;
}

PermissionStatus PermissionService::checkMicrophonePermission() {
    return permissionStatus(static_cast<int>(audioCaptureAuthorization()));
}

bool PermissionService::requestMicrophonePermission() {
    return checkMicrophonePermission() == PermissionStatus::granted;
}

}  // namespace tolvane
