#pragma once
// One input device the microphone engine platform tries when it opens the
// microphone, and how the engine is pointed at it; and the ordered list a
// start tries: the selected device, the system default, the built-in
// microphone.

#include "platform/capture/AudioCapture.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tolvane {

struct MeetingInputDeviceAttempt {
    struct Selected {
        std::string uid;
        bool operator==(const Selected&) const = default;
    };
    struct SystemDefault {
        bool operator==(const SystemDefault&) const = default;
    };
    struct BuiltIn {
        bool operator==(const BuiltIn&) const = default;
    };
    using Source = std::variant<Selected, SystemDefault, BuiltIn>;

    // The engine's input is set to this device.
    struct Explicit {
        platform::AudioDeviceID deviceID = 0;
        bool operator==(const Explicit&) const = default;
    };
    // The engine follows the system default; what it resolved to when the
    // list was built, when known.
    struct ImplicitSystemDefault {
        std::optional<platform::AudioDeviceID> resolvedDeviceID;
        bool operator==(const ImplicitSystemDefault&) const = default;
    };
    using Routing = std::variant<Explicit, ImplicitSystemDefault>;

    Source source;
    Routing routing;

    // An explicitly routed attempt.
    MeetingInputDeviceAttempt(Source source, platform::AudioDeviceID deviceID)
        : source(std::move(source)), routing(Explicit{deviceID}) {}
    [[nodiscard]] static MeetingInputDeviceAttempt implicitSystemDefault(std::optional<platform::AudioDeviceID> resolvedDeviceID);

    // "selected", "system_default" or "built_in".
    [[nodiscard]] std::string_view logValue() const;
    // The explicit identifier, or the resolved one of an implicit routing.
    [[nodiscard]] std::optional<platform::AudioDeviceID> deviceID() const;
    [[nodiscard]] std::optional<platform::AudioDeviceID> explicitDeviceID() const;
    [[nodiscard]] bool usesImplicitSystemDefault() const { return std::holds_alternative<ImplicitSystemDefault>(routing); }

    bool operator==(const MeetingInputDeviceAttempt&) const = default;

private:
    MeetingInputDeviceAttempt(Source source, Routing routing) : source(std::move(source)), routing(routing) {}
};

// [selected] (when `selectedUID` resolves), system default (always), [built-in]
// (when present and not already listed). Both providers are called, the
// default first.
[[nodiscard]] std::vector<MeetingInputDeviceAttempt> meetingInputDeviceAttempts(
    const std::optional<std::string>& selectedUID,
    const std::function<std::optional<platform::AudioDeviceID>(const std::string&)>& selectedInputDeviceID,
    const std::function<std::optional<platform::AudioDeviceID>()>& defaultInputDevice,
    const std::function<std::optional<platform::AudioDeviceID>()>& builtInMicrophone);

}  // namespace tolvane
