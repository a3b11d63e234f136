#pragma once
// The failure of the support module: a configuration that cannot work. Its
// description is the carried message, unchanged.

#include <string>

#include "base/EnumTable.hpp"
#include "base/Error.hpp"

namespace quorvexcore {

class QuorvexCoreError final : public tolvane::Error {
public:
    enum class Case { invalidConfiguration };
    friend constexpr auto enumTable(Case) {
        using enum Case;
        return tolvane::enumCaseNames<Case>({{invalidConfiguration, "invalidConfiguration"}});
    }

    [[nodiscard]] static QuorvexCoreError invalidConfiguration(std::string message) {
        return QuorvexCoreError(Case::invalidConfiguration, std::move(message));
    }

    [[nodiscard]] Case errorCase() const noexcept { return case_; }
    [[nodiscard]] const std::string& message() const noexcept { return message_; }

    [[nodiscard]] std::string description() const override { return message_; }
    [[nodiscard]] std::string typeName() const override { return "QuorvexCoreError"; }
    [[nodiscard]] std::string caseName() const override { return std::string(tolvane::caseName(case_)); }

private:
    QuorvexCoreError(Case errorCase, std::string message) : case_(errorCase), message_(std::move(message)) {}

    Case case_;
    std::string message_;
};

}  // namespace quorvexcore
