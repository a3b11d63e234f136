#pragma once
// The validation failures of importing a recording as a meeting.

#include "base/EnumTable.hpp"
#include "base/Error.hpp"

#include <string>

namespace tolvane {

class MeetingImportError final : public Error {
public:
    enum class Kind { invalidSource, unsupportedFormat, blankTitle, invalidAudio };
    friend constexpr auto enumTable(Kind) {
        using enum Kind;
        return enumCaseNames<Kind>({
            {invalidSource, "invalidSource"},
            {unsupportedFormat, "unsupportedFormat"},
            {blankTitle, "blankTitle"},
            {invalidAudio, "invalidAudio"},
        });
    }

    explicit MeetingImportError(Kind kind) : kind_(kind) {}

    [[nodiscard]] Kind kind() const { return kind_; }
    [[nodiscard]] std::string description() const override;
    [[nodiscard]] std::string typeName() const override { return "MeetingImportError"; }
    [[nodiscard]] std::string caseName() const override { return std::string(tolvane::caseName(kind_)); }

private:
    Kind kind_;
};

}  // namespace tolvane
