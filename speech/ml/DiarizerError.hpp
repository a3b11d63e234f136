#pragma once
// Failures of the diarizer and its building blocks, each with a fixed
// English description.

#include <string>

#include "base/EnumTable.hpp"
#include "base/Error.hpp"

namespace sonarith {

class DiarizerError final : public tolvane::Error {
public:
    enum class Case {
        processingFailed,
        notInitialized,
        modelDownloadFailed,
        modelCompilationFailed,
        embeddingExtractionFailed,
        invalidAudioData,
        memoryAllocationFailed,
        invalidArrayBounds,
    };
    friend constexpr auto enumTable(Case) {
        using enum Case;
        return tolvane::enumCaseNames<Case>({
            {processingFailed, "processingFailed"},
            {notInitialized, "notInitialized"},
            {modelDownloadFailed, "modelDownloadFailed"},
            {modelCompilationFailed, "modelCompilationFailed"},
            {embeddingExtractionFailed, "embeddingExtractionFailed"},
            {invalidAudioData, "invalidAudioData"},
            {memoryAllocationFailed, "memoryAllocationFailed"},
            {invalidArrayBounds, "invalidArrayBounds"},
        });
    }

    explicit DiarizerError(Case errorCase, std::string message = {}) : case_(errorCase), message_(std::move(message)) {}
    static DiarizerError processingFailed(std::string message) { return DiarizerError(Case::processingFailed, std::move(message)); }

    [[nodiscard]] Case errorCase() const noexcept { return case_; }
    [[nodiscard]] const std::string& message() const noexcept { return message_; }

    [[nodiscard]] std::string description() const override;
    [[nodiscard]] std::string typeName() const override { return "DiarizerError"; }
    [[nodiscard]] std::string caseName() const override { return std::string(tolvane::caseName(case_)); }

private:
    Case case_;
    std::string message_;
};

}  // namespace sonarith
