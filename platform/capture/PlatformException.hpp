#pragma once
// The failure of a host audio call (an engine start, a tap, a device read):
// an operation name, a status code and the sentence to show.

#include "base/Error.hpp"

#include <cstdint>
#include <string>

namespace platform {

class PlatformException : public tolvane::Error {
public:
    PlatformException(std::string operation, std::int32_t status, std::string description)
        : operation_(std::move(operation)), status_(status), description_(std::move(description)) {}

    [[nodiscard]] const std::string& operation() const { return operation_; }
    [[nodiscard]] std::int32_t status() const { return status_; }

    [[nodiscard]] std::string description() const override { return description_; }
    [[nodiscard]] std::string typeName() const override { return "PlatformException"; }
    [[nodiscard]] std::string caseName() const override { return operation_; }
    // The status, as a host error object carries it.
    [[nodiscard]] long bridgedCode() const override { return status_; }

private:
    std::string operation_;
    std::int32_t status_;
    std::string description_;
};

// The sentence of an engine start without any input device.
inline constexpr std::string_view noMicrophoneInputDeviceDescription = "No microphone input device available";

}  // namespace platform
