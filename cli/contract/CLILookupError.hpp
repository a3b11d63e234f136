#pragma once
// The errors of record lookup by identifier, prefix or name, and of command
// input readers.

#include "base/EnumTable.hpp"
#include "base/Error.hpp"

#include <string>

namespace tolvane {

class CLILookupError final : public Error {
public:
    enum class Kind { notFound, ambiguous, shortUUIDPrefix, emptyID };
    friend constexpr auto enumTable(Kind) {
        using enum Kind;
        return enumCaseNames<Kind>({
            {notFound, "notFound"},
            {ambiguous, "ambiguous"},
            {shortUUIDPrefix, "shortUUIDPrefix"},
            {emptyID, "emptyID"},
        });
    }

    static CLILookupError notFound(std::string message) { return {Kind::notFound, std::move(message), 0}; }
    static CLILookupError ambiguous(std::string message) { return {Kind::ambiguous, std::move(message), 0}; }
    static CLILookupError shortUUIDPrefix(int minimumLength) { return {Kind::shortUUIDPrefix, {}, minimumLength}; }
    static CLILookupError emptyID() { return {Kind::emptyID, {}, 0}; }

    [[nodiscard]] Kind kind() const { return kind_; }
    [[nodiscard]] const std::string& message() const { return message_; }
    [[nodiscard]] int minimumLength() const { return minimumLength_; }

    [[nodiscard]] std::string description() const override;
    [[nodiscard]] std::string typeName() const override { return "CLILookupError"; }
    [[nodiscard]] std::string caseName() const override { return std::string(tolvane::caseName(kind_)); }

private:
    CLILookupError(Kind kind, std::string message, int minimumLength)
        : kind_(kind), message_(std::move(message)), minimumLength_(minimumLength) {}

    Kind kind_;
    std::string message_;
    int minimumLength_;
};

class CLIInputError final : public Error {
public:
    enum class Kind { empty, invalidEncoding };
    friend constexpr auto enumTable(Kind) {
        using enum Kind;
        return enumCaseNames<Kind>({{empty, "empty"}, {invalidEncoding, "invalidEncoding"}});
    }

    explicit CLIInputError(Kind kind) : kind_(kind) {}
    static CLIInputError empty() { return CLIInputError(Kind::empty); }
    static CLIInputError invalidEncoding() { return CLIInputError(Kind::invalidEncoding); }

    [[nodiscard]] Kind kind() const { return kind_; }
    [[nodiscard]] std::string description() const override;
    [[nodiscard]] std::string typeName() const override { return "CLIInputError"; }
    [[nodiscard]] std::string caseName() const override { return std::string(tolvane::caseName(kind_)); }
    bool operator==(const CLIInputError& other) const { return kind_ == other.kind_; }

private:
    Kind kind_;
};

}  // namespace tolvane
