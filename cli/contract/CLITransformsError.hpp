#pragma once
// The failures of the transforms commands and of their history commands.

#include "base/EnumTable.hpp"
#include "base/Error.hpp"

#include <string>
#include <vector>

namespace tolvane {

class CLITransformsError final : public Error {
public:
    enum class Kind {
        notFound,
        ambiguous,
        duplicateName,
        invalidShortcut,
        duplicateShortcut,
        shortcutConflictsWithAppHotkey,
        deleteBuiltIn,
        shortcutMissingModifier,
        shortcutMacOSDeadKey,
    };
    friend constexpr auto enumTable(Kind) {
        using enum Kind;
        return enumCaseNames<Kind>({
            {notFound, "notFound"},
            {ambiguous, "ambiguous"},
            {duplicateName, "duplicateName"},
            {invalidShortcut, "invalidShortcut"},
            {duplicateShortcut, "duplicateShortcut"},
            {shortcutConflictsWithAppHotkey, "shortcutConflictsWithAppHotkey"},
            {deleteBuiltIn, "deleteBuiltIn"},
            {shortcutMissingModifier, "shortcutMissingModifier"},
            {shortcutMacOSDeadKey, "shortcutMacOSDeadKey"},
        });
    }

    static CLITransformsError notFound(std::string needle) { return {Kind::notFound, std::move(needle), {}, {}}; }
    static CLITransformsError ambiguous(std::string needle, std::vector<std::string> names) {
        return {Kind::ambiguous, std::move(needle), {}, std::move(names)};
    }
    static CLITransformsError duplicateName(std::string name) { return {Kind::duplicateName, std::move(name), {}, {}}; }
    static CLITransformsError invalidShortcut(std::string text) {
        return {Kind::invalidShortcut, std::move(text), {}, {}};
    }
    static CLITransformsError duplicateShortcut(std::string shortcut, std::string otherName) {
        return {Kind::duplicateShortcut, std::move(shortcut), std::move(otherName), {}};
    }
    static CLITransformsError shortcutConflictsWithAppHotkey(std::string shortcut, std::string hotkeyName) {
        return {Kind::shortcutConflictsWithAppHotkey, std::move(shortcut), std::move(hotkeyName), {}};
    }
    static CLITransformsError deleteBuiltIn(std::string name) { return {Kind::deleteBuiltIn, std::move(name), {}, {}}; }
    static CLITransformsError shortcutMissingModifier() { return {Kind::shortcutMissingModifier, {}, {}, {}}; }
    static CLITransformsError shortcutMacOSDeadKey() { return {Kind::shortcutMacOSDeadKey, {}, {}, {}}; }

    [[nodiscard]] Kind kind() const { return kind_; }
    [[nodiscard]] std::string description() const override;
    [[nodiscard]] std::string typeName() const override { return "CLITransformsError"; }
    [[nodiscard]] std::string caseName() const override { return std::string(tolvane::caseName(kind_)); }

private:
    CLITransformsError(Kind kind, std::string first, std::string second, std::vector<std::string> names)
        : kind_(kind), first_(std::move(first)), second_(std::move(second)), names_(std::move(names)) {}

    Kind kind_;
    std::string first_;
    std::string second_;
    std::vector<std::string> names_;
};

class CLITransformHistoryError final : public Error {
public:
    enum class Kind { notFound, ambiguous, invalidPrefix, deleteFailed };
    friend constexpr auto enumTable(Kind) {
        using enum Kind;
        return enumCaseNames<Kind>({
            {notFound, "notFound"},
            {ambiguous, "ambiguous"},
            {invalidPrefix, "invalidPrefix"},
            {deleteFailed, "deleteFailed"},
        });
    }
    enum class InvalidPrefixReason { tooShort, nonHex };

    static CLITransformHistoryError notFound(std::string input) { return {Kind::notFound, std::move(input)}; }
    static CLITransformHistoryError ambiguous(std::string input, std::vector<std::string> matches);
    static CLITransformHistoryError invalidPrefix(int minimumLength, std::string provided, InvalidPrefixReason reason);
    static CLITransformHistoryError deleteFailed(std::string id) { return {Kind::deleteFailed, std::move(id)}; }

    [[nodiscard]] Kind kind() const { return kind_; }
    [[nodiscard]] std::string description() const override;
    [[nodiscard]] std::string typeName() const override { return "CLITransformHistoryError"; }
    [[nodiscard]] std::string caseName() const override { return std::string(tolvane::caseName(kind_)); }

private:
    CLITransformHistoryError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

    Kind kind_;
    std::string text_;
    std::vector<std::string> matches_;
    int minimumLength_ = 0;
    InvalidPrefixReason reason_ = InvalidPrefixReason::tooShort;
};

}  // namespace tolvane
