#pragma once
// Failures of the voice activity detector, each with a fixed English
// description.

#include <string>

#include "base/EnumTable.hpp"
#include "base/Error.hpp"

namespace sonarith {

class VadError final : public tolvane::Error {
public:
    enum class Case { modelProcessingFailed, notInitialized, modelLoadingFailed };
    friend constexpr auto enumTable(Case) {
        using enum Case;
        return tolvane::enumCaseNames<Case>({
            {modelProcessingFailed, "modelProcessingFailed"},
            {notInitialized, "notInitialized"},
            {modelLoadingFailed, "modelLoadingFailed"},
        });
    }

    static VadError modelProcessingFailed(std::string message) {
        return VadError(Case::modelProcessingFailed, std::move(message));
    }
    static VadError notInitialized() { return VadError(Case::notInitialized); }
    static VadError modelLoadingFailed() { return VadError(Case::modelLoadingFailed); }

    [[nodiscard]] Case errorCase() const noexcept { return case_; }
    // The message of `modelProcessingFailed`; empty for the other cases.
    [[nodiscard]] const std::string& message() const noexcept { return message_; }

    [[nodiscard]] std::string description() const override;
    [[nodiscard]] std::string typeName() const override { return "VadError"; }
    [[nodiscard]] std::string caseName() const override { return std::string(tolvane::caseName(case_)); }

private:
    explicit VadError(Case errorCase, std::string message = {}) : case_(errorCase), message_(std::move(message)) {}

    Case case_;
    std::string message_;
};

}  // namespace sonarith
