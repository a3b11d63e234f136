#pragma once
// Failures of the PDF and Word writers before anything is written.

#include "base/Error.hpp"

#include <string>

namespace tolvane {

class TranscriptDocumentError final : public Error {
public:
    enum class Case { pdfContextUnavailable, docxPackagingFailed };

    TranscriptDocumentError(Case errorCase, std::string detail) : case_(errorCase), detail_(std::move(detail)) {}

    // "Failed to create PDF context"; "Failed to create the Word document: <detail>".
    [[nodiscard]] std::string description() const override {
        if (case_ == Case::pdfContextUnavailable) return "Failed to create PDF context";
        return "Failed to create the Word document: " + detail_;
    }
    [[nodiscard]] std::string typeName() const override { return "TolvaneError"; }
    [[nodiscard]] std::string caseName() const override {
        return case_ == Case::pdfContextUnavailable ? "pdfContextUnavailable" : "docxPackagingFailed";
    }
    [[nodiscard]] Case errorCase() const { return case_; }

private:
    Case case_;
    std::string detail_;
};

}  // namespace tolvane
