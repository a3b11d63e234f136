#pragma once
// Failures of `AudioConverter`.

#include <cstdint>
#include <optional>
#include <string>

#include "base/EnumTable.hpp"
#include "base/Error.hpp"

namespace sonarith {

class AudioConverterError final : public tolvane::Error {
public:
    enum class Case {
        conversionFailed,
        sampleBufferCopyFailed,
        failedToCreateConverter,
        failedToCreateBuffer,
        sampleBufferFormatMissing,
        failedToCreateSourceFormat,
    };
    friend constexpr auto enumTable(Case) {
        using enum Case;
        return tolvane::enumCaseNames<Case>({
            {conversionFailed, "conversionFailed"},
            {sampleBufferCopyFailed, "sampleBufferCopyFailed"},
            {failedToCreateConverter, "failedToCreateConverter"},
            {failedToCreateBuffer, "failedToCreateBuffer"},
            {sampleBufferFormatMissing, "sampleBufferFormatMissing"},
            {failedToCreateSourceFormat, "failedToCreateSourceFormat"},
        });
    }

    // The platform converter failed; `underlying` is its error's description, when it gave one.
    static AudioConverterError conversionFailed(const std::optional<std::string>& underlying);
    static AudioConverterError sampleBufferCopyFailed(std::int32_t status);
    static AudioConverterError failedToCreateConverter();
    static AudioConverterError failedToCreateBuffer();
    static AudioConverterError sampleBufferFormatMissing();
    static AudioConverterError failedToCreateSourceFormat();

    [[nodiscard]] Case errorCase() const { return case_; }
    [[nodiscard]] const std::optional<std::string>& underlying() const { return underlying_; }
    [[nodiscard]] std::int32_t status() const { return status_; }

    [[nodiscard]] std::string description() const override;
    [[nodiscard]] std::string typeName() const override { return "AudioConverterError"; }
    [[nodiscard]] std::string caseName() const override { return std::string(tolvane::caseName(case_)); }

private:
    AudioConverterError(Case c, std::optional<std::string> underlying, std::int32_t status);

    Case case_;
    std::optional<std::string> underlying_;
    std::int32_t status_;
};

}  // namespace sonarith
