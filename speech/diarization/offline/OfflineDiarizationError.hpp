#pragma once
// The one failure type of the whole-file diarization stages. The description
// is a fixed prefix per case followed by the payload.

#include <string>

#include "base/EnumTable.hpp"
#include "base/Error.hpp"

namespace sonarith {

class OfflineDiarizationError final : public tolvane::Error {
public:
    enum class Case {
        modelNotLoaded,
        invalidConfiguration,
        invalidBatchSize,
        processingFailed,
        exportFailed,
        noSpeechDetected,
    };
    friend constexpr auto enumTable(Case) {
        using enum Case;
        return tolvane::enumCaseNames<Case>({
            {modelNotLoaded, "modelNotLoaded"},
            {invalidConfiguration, "invalidConfiguration"},
            {invalidBatchSize, "invalidBatchSize"},
            {processingFailed, "processingFailed"},
            {exportFailed, "exportFailed"},
            {noSpeechDetected, "noSpeechDetected"},
        });
    }

    // "Model not loaded: <model name>"
    [[nodiscard]] static OfflineDiarizationError modelNotLoaded(std::string modelName) {
        return {Case::modelNotLoaded, std::move(modelName)};
    }
    // "Invalid configuration: <reason>"
    [[nodiscard]] static OfflineDiarizationError invalidConfiguration(std::string reason) {
        return {Case::invalidConfiguration, std::move(reason)};
    }
    // "Invalid batch size: <reason>"
    [[nodiscard]] static OfflineDiarizationError invalidBatchSize(std::string reason) {
        return {Case::invalidBatchSize, std::move(reason)};
    }
    // "Processing failed: <reason>"
    [[nodiscard]] static OfflineDiarizationError processingFailed(std::string reason) {
        return {Case::processingFailed, std::move(reason)};
    }
    // "Failed to export data: <reason>"
    [[nodiscard]] static OfflineDiarizationError exportFailed(std::string reason) {
        return {Case::exportFailed, std::move(reason)};
    }
    // "No speech detected in audio"
    [[nodiscard]] static OfflineDiarizationError noSpeechDetected() { return {Case::noSpeechDetected, {}}; }

    [[nodiscard]] Case errorCase() const noexcept { return case_; }
    // The payload; empty for `noSpeechDetected`.
    [[nodiscard]] const std::string& payload() const noexcept { return payload_; }

    [[nodiscard]] std::string description() const override;
    [[nodiscard]] std::string typeName() const override { return "OfflineDiarizationError"; }
    [[nodiscard]] std::string caseName() const override { return std::string(tolvane::caseName(case_)); }

private:
    OfflineDiarizationError(Case errorCase, std::string payload) : case_(errorCase), payload_(std::move(payload)) {}

    Case case_;
    std::string payload_;
};

}  // namespace sonarith
