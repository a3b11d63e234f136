#pragma once
// Failures of the on-device model runtime: loading bundles, reading weights,
// building the execution plan and running predictions.

#include <string>
#include <string_view>

#include "base/EnumTable.hpp"
#include "base/Error.hpp"

namespace platform {

class MLModelError final : public tolvane::Error {
public:
    enum class Case {
        missingFile,             // a file or folder of the bundle does not exist
        malformedProgram,        // model.mil cannot be parsed or is inconsistent
        unsupportedVersion,      // a function declares an operation set this runtime does not run
        unsupportedOperation,    // an operation (or operation form) this runtime does not know
        typeMismatch,            // a declared data type differs from what the program computes
        shapeMismatch,           // a declared shape differs from what the program computes
        truncatedWeights,        // weight.bin ends before a header or a blob's data
        invalidWeightSentinel,   // a blob record lacks the 0xDEADBEEF sentinel
        weightOffsetOutOfRange,  // a weight offset points outside weight.bin
        invalidWeights,          // a blob record is inconsistent (data type, size, alignment)
        invalidMetadata,         // metadata.json cannot be read
        functionNotFound,        // the configured function is not in the bundle
        compilationUnavailable,  // a model package cannot be compiled here
        missingInput,            // a required input feature is absent
        invalidInput,            // an input feature has the wrong kind, type or shape
        invalidState,            // a model state does not fit the model
        predictionFailed,        // the program failed while running
        invalidArray,            // a multi-array cannot be made with the given layout
        allocationFailed,        // memory could not be allocated
    };
    friend constexpr auto enumTable(Case) {
        using enum Case;
        return tolvane::enumCaseNames<Case>({
            {missingFile, "missingFile"},
            {malformedProgram, "malformedProgram"},
            {unsupportedVersion, "unsupportedVersion"},
            {unsupportedOperation, "unsupportedOperation"},
            {typeMismatch, "typeMismatch"},
            {shapeMismatch, "shapeMismatch"},
            {truncatedWeights, "truncatedWeights"},
            {invalidWeightSentinel, "invalidWeightSentinel"},
            {weightOffsetOutOfRange, "weightOffsetOutOfRange"},
            {invalidWeights, "invalidWeights"},
            {invalidMetadata, "invalidMetadata"},
            {functionNotFound, "functionNotFound"},
            {compilationUnavailable, "compilationUnavailable"},
            {missingInput, "missingInput"},
            {invalidInput, "invalidInput"},
            {invalidState, "invalidState"},
            {predictionFailed, "predictionFailed"},
            {invalidArray, "invalidArray"},
            {allocationFailed, "allocationFailed"},
        });
    }

    MLModelError(Case errorCase, std::string detail) : case_(errorCase), detail_(std::move(detail)) {}

    [[nodiscard]] Case errorCase() const noexcept { return case_; }
    [[nodiscard]] const std::string& detail() const noexcept { return detail_; }

    [[nodiscard]] std::string description() const override;
    [[nodiscard]] std::string typeName() const override { return "MLModelError"; }
    [[nodiscard]] std::string caseName() const override { return std::string(tolvane::caseName(case_)); }

private:
    Case case_;
    std::string detail_;
};

}  // namespace platform
