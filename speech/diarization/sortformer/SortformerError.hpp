#pragma once
// The failures of the Sortformer diarizers. The description is a fixed prefix
// per case followed by the payload, or a fixed sentence for the two cases
// without one.

#include "base/EnumTable.hpp"
#include "base/Error.hpp"

#include <string>

namespace sonarith {

class SortformerError final : public tolvane::Error {
public:
    enum class Case {
        modelLoadFailed,
        preprocessorFailed,
        inferenceFailed,
        invalidState,
        configurationError,
        insufficientChunkLength,
        insufficientPredsLength,
        notInitialized,
        invalidAudioData,
    };
    friend constexpr auto enumTable(Case) {
        using enum Case;
        return tolvane::enumCaseNames<Case>({
            {modelLoadFailed, "modelLoadFailed"},
            {preprocessorFailed, "preprocessorFailed"},
            {inferenceFailed, "inferenceFailed"},
            {invalidState, "invalidState"},
            {configurationError, "configurationError"},
            {insufficientChunkLength, "insufficientChunkLength"},
            {insufficientPredsLength, "insufficientPredsLength"},
            {notInitialized, "notInitialized"},
            {invalidAudioData, "invalidAudioData"},
        });
    }

    // The cases with a payload; `notInitialized` and `invalidAudioData` ignore it.
    SortformerError(Case errorCase, std::string payload = {}) : case_(errorCase), payload_(std::move(payload)) {}

    [[nodiscard]] static SortformerError modelLoadFailed(std::string message) {
        return {Case::modelLoadFailed, std::move(message)};
    }
    [[nodiscard]] static SortformerError inferenceFailed(std::string message) {
        return {Case::inferenceFailed, std::move(message)};
    }
    [[nodiscard]] static SortformerError insufficientChunkLength(std::string message) {
        return {Case::insufficientChunkLength, std::move(message)};
    }
    [[nodiscard]] static SortformerError insufficientPredsLength(std::string message) {
        return {Case::insufficientPredsLength, std::move(message)};
    }
    [[nodiscard]] static SortformerError notInitialized() { return {Case::notInitialized}; }
    [[nodiscard]] static SortformerError invalidAudioData() { return {Case::invalidAudioData}; }

    [[nodiscard]] Case errorCase() const noexcept { return case_; }
    [[nodiscard]] const std::string& payload() const noexcept { return payload_; }

    [[nodiscard]] std::string description() const override;
    [[nodiscard]] std::string typeName() const override { return "SortformerError"; }
    [[nodiscard]] std::string caseName() const override { return std::string(tolvane::caseName(case_)); }

private:
    Case case_;
    std::string payload_;
};

}  // namespace sonarith
