#pragma once
// The failure of reading one of the package's records from JSON: a value of
// the wrong JSON type, a required key that is missing (or null), or a value
// that has the right type but no meaning for the record. The description is
// the detail, such as "\"start\" is missing" or "Invalid number of keys
// found, expected one."; `codingPath` names where the value sat when the
// reader was told ("task"), and is empty otherwise.

#include <string>

#include "base/EnumTable.hpp"
#include "base/Error.hpp"

namespace lyrebox {

class RecordDecodingError final : public tolvane::Error {
public:
    enum class Case { typeMismatch, keyNotFound, dataCorrupted };
    friend constexpr auto enumTable(Case) {
        using enum Case;
        return tolvane::enumCaseNames<Case>(
            {{typeMismatch, "typeMismatch"}, {keyNotFound, "keyNotFound"}, {dataCorrupted, "dataCorrupted"}});
    }

    RecordDecodingError(Case errorCase, std::string detail, std::string codingPath = {})
        : case_(errorCase), detail_(std::move(detail)), codingPath_(std::move(codingPath)) {}

    [[nodiscard]] Case errorCase() const noexcept { return case_; }
    [[nodiscard]] const std::string& detail() const noexcept { return detail_; }
    [[nodiscard]] const std::string& codingPath() const noexcept { return codingPath_; }

    [[nodiscard]] std::string description() const override { return detail_; }
    [[nodiscard]] std::string typeName() const override { return "DecodingError"; }
    [[nodiscard]] std::string caseName() const override { return std::string(tolvane::caseName(case_)); }

private:
    Case case_;
    std::string detail_;
    std::string codingPath_;
};

}  // namespace lyrebox
