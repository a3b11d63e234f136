#pragma once
// The failures that the quick-prompt commands raise themselves.

#include "base/EnumTable.hpp"
#include "base/Error.hpp"

#include <string>

namespace tolvane {

class QuickPromptCLIError final : public Error {
public:
    enum class Kind { cannotDeleteBuiltIn, deleteFailed, readFailed, writeFailed, importSchemaError, emptyBody, importCancelled };
    friend constexpr auto enumTable(Kind) {
        using enum Kind;
        return enumCaseNames<Kind>({
            {cannotDeleteBuiltIn, "cannotDeleteBuiltIn"},
            {deleteFailed, "deleteFailed"},
            {readFailed, "readFailed"},
            {writeFailed, "writeFailed"},
            {importSchemaError, "importSchemaError"},
            {emptyBody, "emptyBody"},
            {importCancelled, "importCancelled"},
        });
    }

    static QuickPromptCLIError cannotDeleteBuiltIn(std::string label) { return {Kind::cannotDeleteBuiltIn, std::move(label), {}}; }
    static QuickPromptCLIError deleteFailed(std::string label) { return {Kind::deleteFailed, std::move(label), {}}; }
    // `underlying`: the description of the error that reading or writing gave.
    static QuickPromptCLIError readFailed(std::string path, std::string underlying) {
        return {Kind::readFailed, std::move(path), std::move(underlying)};
    }
    static QuickPromptCLIError writeFailed(std::string path, std::string underlying) {
        return {Kind::writeFailed, std::move(path), std::move(underlying)};
    }
    static QuickPromptCLIError importSchemaError(std::string message) { return {Kind::importSchemaError, std::move(message), {}}; }
    static QuickPromptCLIError emptyBody() { return {Kind::emptyBody, {}, {}}; }
    static QuickPromptCLIError importCancelled() { return {Kind::importCancelled, {}, {}}; }

    [[nodiscard]] Kind kind() const { return kind_; }
    [[nodiscard]] std::string description() const override;
    [[nodiscard]] std::string typeName() const override { return "QuickPromptCLIError"; }
    [[nodiscard]] std::string caseName() const override { return std::string(tolvane::caseName(kind_)); }

private:
    QuickPromptCLIError(Kind kind, std::string text, std::string underlying)
        : kind_(kind), text_(std::move(text)), underlying_(std::move(underlying)) {}

    Kind kind_;
    std::string text_;
    std::string underlying_;
};

}  // namespace tolvane
