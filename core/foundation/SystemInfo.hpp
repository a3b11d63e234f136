#pragma once
// Which build runs on which machine: the record that accompanies feedback and
// telemetry. The operating-system version comes from the os-release file (the
// kernel release when it names none) and the processor name from
// /proc/cpuinfo, both read by `platform/system`. Computed afresh at every
// access.

#include "base/Error.hpp"

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>

namespace tolvane {

// A JSON object that lacks a key of the record or holds a non-string there.
class SystemInfoDecodingError final : public Error {
public:
    SystemInfoDecodingError(std::string caseName, std::string key) : case_(std::move(caseName)), key_(std::move(key)) {}
    [[nodiscard]] std::string description() const override;
    [[nodiscard]] std::string typeName() const override { return "DecodingError"; }
    [[nodiscard]] std::string caseName() const override { return case_; }

private:
    std::string case_;  // "keyNotFound" or "typeMismatch"
    std::string key_;
};

struct SystemInfo {
    std::string appVersion;
    std::string buildNumber;
    std::string gitCommit;
    std::string buildSource;
    std::string macOSVersion;  // the running operating system's version, major.minor.patch
    std::string chipType;

    bool operator==(const SystemInfo&) const = default;

    [[nodiscard]] static SystemInfo current();

    // The processor name of this machine ("Unknown" when it cannot be read).
    [[nodiscard]] static std::string readChipType();
    // The "model name" of a /proc/cpuinfo text: "Unknown" without one, the
    // trimmed value otherwise (possibly empty).
    [[nodiscard]] static std::string chipTypeFromCPUInfo(std::string_view cpuinfo);
    // major.minor.patch from an os-release text's VERSION_ID, else from a
    // kernel release such as "6.1.0-18-amd64"; missing parts are 0.
    [[nodiscard]] static std::string operatingSystemVersion(std::string_view osRelease, std::string_view kernelRelease);

    // Five lines: app version and build, commit, build source, system, chip.
    [[nodiscard]] std::string displaySummary() const;

    // One object with the six string keys "appVersion", "buildNumber",
    // "gitCommit", "buildSource", "macOSVersion", "chipType".
    [[nodiscard]] nlohmann::json toJSON() const;
    // Requires every key as a string (SystemInfoDecodingError); other keys are ignored.
    [[nodiscard]] static SystemInfo fromJSON(const nlohmann::json& value);
};

}  // namespace tolvane
