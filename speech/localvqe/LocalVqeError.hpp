#pragma once
// The LocalVQE enhancer's failures; each description is a fixed English
// sentence around the case's payload.

#include <cstdint>
#include <string>
#include <utility>

#include "base/EnumTable.hpp"
#include "base/Error.hpp"

namespace sonarith {

class LocalVqeError final : public tolvane::Error {
public:
    enum class Case { modelLoadingFailed, lengthMismatch, modelProcessingFailed, notInitialized };
    friend constexpr auto enumTable(Case) {
        using enum Case;
        return tolvane::enumCaseNames<Case>({
            {modelLoadingFailed, "modelLoadingFailed"},
            {lengthMismatch, "lengthMismatch"},
            {modelProcessingFailed, "modelProcessingFailed"},
            {notInitialized, "notInitialized"},
        });
    }

    // "Failed to load LocalVQE model: <message>"
    [[nodiscard]] static LocalVqeError modelLoadingFailed(std::string message);
    // "LocalVQE mic (<mic>) and reference (<reference>) sample counts differ"
    [[nodiscard]] static LocalVqeError lengthMismatch(std::int64_t mic, std::int64_t reference);
    // "LocalVQE processing failed: <message>"
    [[nodiscard]] static LocalVqeError modelProcessingFailed(std::string message);
    // "LocalVQE not initialized"
    [[nodiscard]] static LocalVqeError notInitialized();

    [[nodiscard]] Case errorCase() const noexcept { return case_; }
    [[nodiscard]] const std::string& message() const noexcept { return message_; }
    [[nodiscard]] std::int64_t micCount() const noexcept { return mic_; }
    [[nodiscard]] std::int64_t referenceCount() const noexcept { return reference_; }

    [[nodiscard]] std::string description() const override;
    [[nodiscard]] std::string typeName() const override { return "LocalVqeError"; }
    [[nodiscard]] std::string caseName() const override;

private:
    LocalVqeError(Case errorCase, std::string message, std::int64_t mic = 0, std::int64_t reference = 0)
        : case_(errorCase), message_(std::move(message)), mic_(mic), reference_(reference) {}

    Case case_;
    std::string message_;
    std::int64_t mic_;
    std::int64_t reference_;
};

}  // namespace sonarith
