#pragma once
// The failures of prompt editing. They carry no sentence of their own: the
// description is the case name.

#include "base/EnumTable.hpp"
#include "base/Error.hpp"

#include <string>

namespace tolvane {

class PromptEditingError final : public Error {
public:
    enum class Kind { promptNotFound, promptDeleted, versionNotFound, versionBelongsToDifferentPrompt, unsupportedLabelTargeting };
    friend constexpr auto enumTable(Kind) {
        using enum Kind;
        return enumCaseNames<Kind>({
            {promptNotFound, "promptNotFound"},
            {promptDeleted, "promptDeleted"},
            {versionNotFound, "versionNotFound"},
            {versionBelongsToDifferentPrompt, "versionBelongsToDifferentPrompt"},
            {unsupportedLabelTargeting, "unsupportedLabelTargeting"},
        });
    }

    explicit PromptEditingError(Kind kind) : kind_(kind) {}

    [[nodiscard]] Kind kind() const { return kind_; }
    [[nodiscard]] std::string description() const override { return caseName(); }
    [[nodiscard]] std::string typeName() const override { return "PromptEditingError"; }
    [[nodiscard]] std::string caseName() const override { return std::string(tolvane::caseName(kind_)); }

private:
    Kind kind_;
};

}  // namespace tolvane
