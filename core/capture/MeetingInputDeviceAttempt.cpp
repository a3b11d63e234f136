#include "core/capture/MeetingInputDeviceAttempt.hpp"

#include <set>

namespace tolvane {

MeetingInputDeviceAttempt MeetingInputDeviceAttempt::implicitSystemDefault(
    std::optional<platform::AudioDeviceID> resolvedDeviceID) {
    return MeetingInputDeviceAttempt(SystemDefault{}, Routing{ImplicitSystemDefault{resolvedDeviceID}});
}

std::string_view MeetingInputDeviceAttempt::logValue() const {
    if (std::holds_alternative<Selected>(source)) return "selected";
    if (std::holds_alternative<SystemDefault>(source)) return "system_default";
    return "built_in";
}

std::optional<platform::AudioDeviceID> MeetingInputDeviceAttempt::deviceID() const {
    if (const auto* explicitRouting = std::get_if<Explicit>(&routing)) return explicitRouting->deviceID;
    return std::get<ImplicitSystemDefault>(routing).resolvedDeviceID;
}

std::optional<platform::AudioDeviceID> MeetingInputDeviceAttempt::explicitDeviceID() const {
    if (const auto* explicitRouting = std::get_if<Explicit>(&routing)) return explicitRouting->deviceID;
    return std::nullopt;
}

std::vector<MeetingInputDeviceAttempt> meetingInputDeviceAttempts(
    const std::optional<std::string>& selectedUID,
    const std::function<std::optional<platform::AudioDeviceID>(const std::string&)>& selectedInputDeviceID,
    const std::function<std::optional<platform::AudioDeviceID>()>& defaultInputDevice,
    const std::function<std::optional<platform::AudioDeviceID>()>& builtInMicrophone) {
    std::set<platform::AudioDeviceID> used;
    std::vector<MeetingInputDeviceAttempt> attempts;
    if (selectedUID) {
        if (const auto device = selectedInputDeviceID(*selectedUID)) {
            used.insert(*device);
            attempts.emplace_back(MeetingInputDeviceAttempt::Selected{*selectedUID}, *device);
        }
    }
    const auto defaultDevice = defaultInputDevice();
    const auto builtIn = builtInMicrophone();
    if (defaultDevice) used.insert(*defaultDevice);
    attempts.push_back(MeetingInputDeviceAttempt::implicitSystemDefault(defaultDevice));
    if (builtIn && !used.contains(*builtIn)) attempts.emplace_back(MeetingInputDeviceAttempt::BuiltIn{}, *builtIn);
    return attempts;
}

}  // namespace tolvane
