#pragma once
// The failures of importing a vocabulary bundle ("tolvane.vocabulary"); the
// import service offers it as `VocabularyImportExportService::ImportError`.

#include "base/EnumTable.hpp"
#include "base/Error.hpp"

#include <cstdint>
#include <string>

namespace tolvane {

class VocabularyImportError final : public Error {
public:
    enum class Kind {
        unsupportedVersion,
        decodingFailed,
        invalidEntry,
        ioFailed,
        invalidSchema,
        emptyReplaceAll,
        stalePreview,
    };
    friend constexpr auto enumTable(Kind) {
        using enum Kind;
        return enumCaseNames<Kind>({
            {unsupportedVersion, "unsupportedVersion"},
            {decodingFailed, "decodingFailed"},
            {invalidEntry, "invalidEntry"},
            {ioFailed, "ioFailed"},
            {invalidSchema, "invalidSchema"},
            {emptyReplaceAll, "emptyReplaceAll"},
            {stalePreview, "stalePreview"},
        });
    }

    static VocabularyImportError unsupportedVersion(std::int64_t found, std::int64_t supported);
    static VocabularyImportError decodingFailed(std::string detail) { return {Kind::decodingFailed, std::move(detail)}; }
    static VocabularyImportError invalidEntry(std::string detail) { return {Kind::invalidEntry, std::move(detail)}; }
    static VocabularyImportError ioFailed(std::string detail) { return {Kind::ioFailed, std::move(detail)}; }
    static VocabularyImportError invalidSchema() { return {Kind::invalidSchema, {}}; }
    static VocabularyImportError emptyReplaceAll() { return {Kind::emptyReplaceAll, {}}; }
    static VocabularyImportError stalePreview() { return {Kind::stalePreview, {}}; }

    [[nodiscard]] Kind kind() const { return kind_; }
    [[nodiscard]] const std::string& detail() const { return detail_; }
    [[nodiscard]] std::int64_t foundVersion() const { return found_; }
    [[nodiscard]] std::int64_t supportedVersion() const { return supported_; }

    [[nodiscard]] std::string description() const override;
    [[nodiscard]] std::string typeName() const override { return "ImportError"; }
    [[nodiscard]] std::string caseName() const override { return std::string(tolvane::caseName(kind_)); }

private:
    VocabularyImportError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}

    Kind kind_;
    std::string detail_;
    std::int64_t found_ = 0;
    std::int64_t supported_ = 0;
};

}  // namespace tolvane
