#pragma once
// Failures of the text services: a regular expression or date pattern that does
// not compile, a match that runs out of backtracking room, an unknown time zone.

#include "base/EnumTable.hpp"
#include "base/Error.hpp"

#include <string>

namespace platform {

class TextError : public tolvane::Error {
public:
    enum class Kind { invalidRegularExpression, regularExpressionFailed, invalidDateFormatPattern, unknownTimeZone };
    friend constexpr auto enumTable(Kind) {
        using enum Kind;
        return tolvane::enumCaseNames<Kind>({
            {invalidRegularExpression, "invalidRegularExpression"},
            {regularExpressionFailed, "regularExpressionFailed"},
            {invalidDateFormatPattern, "invalidDateFormatPattern"},
            {unknownTimeZone, "unknownTimeZone"},
        });
    }

    // `subject` is the pattern or identifier at fault, `detail` the reason.
    TextError(Kind kind, std::string subject, std::string detail);

    [[nodiscard]] Kind kind() const { return kind_; }
    [[nodiscard]] const std::string& subject() const { return subject_; }
    [[nodiscard]] const std::string& detail() const { return detail_; }

    [[nodiscard]] std::string description() const override;
    [[nodiscard]] std::string typeName() const override { return "TextError"; }
    [[nodiscard]] std::string caseName() const override { return std::string(tolvane::caseName(kind_)); }

private:
    Kind kind_;
    std::string subject_;
    std::string detail_;
};

}  // namespace platform
