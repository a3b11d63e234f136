#pragma once
// The failures of the meeting type and label tables (shared with the prompt
// library's meeting prompt policies).

#include "base/EnumTable.hpp"
#include "base/Error.hpp"

#include <string>

namespace tolvane {

class MeetingClassificationRepositoryError final : public Error {
public:
    enum class Kind { emptyName, invalidPolicyScope };
    friend constexpr auto enumTable(Kind) {
        using enum Kind;
        return enumCaseNames<Kind>({{emptyName, "emptyName"}, {invalidPolicyScope, "invalidPolicyScope"}});
    }

    explicit MeetingClassificationRepositoryError(Kind kind) : kind_(kind) {}

    [[nodiscard]] Kind kind() const { return kind_; }
    [[nodiscard]] std::string description() const override;
    [[nodiscard]] std::string typeName() const override { return "MeetingClassificationRepositoryError"; }
    [[nodiscard]] std::string caseName() const override { return std::string(tolvane::caseName(kind_)); }

private:
    Kind kind_;
};

}  // namespace tolvane
