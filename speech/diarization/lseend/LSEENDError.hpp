#pragma once
// The failures of the LS-EEND model, its front end and its diarizer. The
// description is the case name followed by the message.

#include "base/EnumTable.hpp"
#include "base/Error.hpp"

#include <string>

namespace sonarith {

class LSEENDError final : public tolvane::Error {
public:
    enum class Case { initializationFailed, inferenceFailed, invalidInputSize, notInitialized };
    friend constexpr auto enumTable(Case) {
        using enum Case;
        return tolvane::enumCaseNames<Case>({
            {initializationFailed, "initializationFailed"},
            {inferenceFailed, "inferenceFailed"},
            {invalidInputSize, "invalidInputSize"},
            {notInitialized, "notInitialized"},
        });
    }

    [[nodiscard]] static LSEENDError initializationFailed(std::string message) {
        return {Case::initializationFailed, std::move(message)};
    }
    [[nodiscard]] static LSEENDError inferenceFailed(std::string message) {
        return {Case::inferenceFailed, std::move(message)};
    }
    [[nodiscard]] static LSEENDError invalidInputSize(std::string message) {
        return {Case::invalidInputSize, std::move(message)};
    }
    [[nodiscard]] static LSEENDError notInitialized() { return {Case::notInitialized, {}}; }

    [[nodiscard]] Case errorCase() const noexcept { return case_; }
    [[nodiscard]] const std::string& message() const noexcept { return message_; }

    [[nodiscard]] std::string description() const override;
    [[nodiscard]] std::string typeName() const override { return "LSEENDError"; }
    [[nodiscard]] std::string caseName() const override { return std::string(tolvane::caseName(case_)); }

private:
    LSEENDError(Case errorCase, std::string message) : case_(errorCase), message_(std::move(message)) {}

    Case case_;
    std::string message_;
};

}  // namespace sonarith
