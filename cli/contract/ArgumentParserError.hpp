#pragma once
// The error values of the argument parser.
//
// - `ValidationError`: a command's options or arguments do not fit together.
//   Thrown from `validate()` it is a parse failure; thrown from `run()` it is
//   still misuse (exit code 2, error type "validation").
// - `ExitCode`: a command asks the process to end with this code and prints
//   nothing more (130 after an interrupt). The root turns 64 into 2.
// - `CleanExit`: help or version output, or a message; exit code 0.
// - `ParserError`: the command line could not be parsed (unknown subcommand or
//   option, missing or invalid value, failed validation). It carries the path
//   of the command that was being parsed, for the usage hint.

#include "base/EnumTable.hpp"
#include "base/Error.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace tolvane {

class ValidationError final : public Error {
public:
    explicit ValidationError(std::string message) : message_(std::move(message)) {}

    [[nodiscard]] const std::string& message() const { return message_; }
    [[nodiscard]] std::string description() const override { return message_; }
    [[nodiscard]] std::string typeName() const override { return "ValidationError"; }
    [[nodiscard]] std::string caseName() const override { return "validation"; }

private:
    std::string message_;
};

class ExitCode final : public Error {
public:
    static constexpr std::int32_t success = 0;
    static constexpr std::int32_t failure = 1;
    static constexpr std::int32_t validationFailure = 64;

    explicit ExitCode(std::int32_t rawValue) : rawValue_(rawValue) {}

    [[nodiscard]] std::int32_t rawValue() const { return rawValue_; }
    [[nodiscard]] std::string description() const override;
    [[nodiscard]] std::string typeName() const override { return "ExitCode"; }
    [[nodiscard]] std::string caseName() const override { return "exitCode"; }

private:
    std::int32_t rawValue_;
};

class CleanExit final : public Error {
public:
    enum class Kind { helpRequest, versionRequest, message };
    friend constexpr auto enumTable(Kind) {
        using enum Kind;
        return enumCaseNames<Kind>({
            {helpRequest, "helpRequest"},
            {versionRequest, "versionRequest"},
            {message, "message"},
        });
    }

    // The help of the command at `commandPath` (names from the root down).
    static CleanExit helpRequest(std::vector<std::string> commandPath);
    static CleanExit versionRequest();
    static CleanExit message(std::string text);

    [[nodiscard]] Kind kind() const { return kind_; }
    [[nodiscard]] const std::vector<std::string>& commandPath() const { return commandPath_; }
    [[nodiscard]] const std::string& text() const { return text_; }

    [[nodiscard]] std::string description() const override;
    [[nodiscard]] std::string typeName() const override { return "CleanExit"; }
    [[nodiscard]] std::string caseName() const override { return std::string(tolvane::caseName(kind_)); }

private:
    CleanExit(Kind kind, std::vector<std::string> commandPath, std::string text)
        : kind_(kind), commandPath_(std::move(commandPath)), text_(std::move(text)) {}

    Kind kind_;
    std::vector<std::string> commandPath_;
    std::string text_;
};

class ParserError final : public Error {
public:
    ParserError(std::string message, std::vector<std::string> commandPath)
        : message_(std::move(message)), commandPath_(std::move(commandPath)) {}

    [[nodiscard]] const std::string& message() const { return message_; }
    // The command whose arguments failed, names from the root down.
    [[nodiscard]] const std::vector<std::string>& commandPath() const { return commandPath_; }

    [[nodiscard]] std::string description() const override { return message_; }
    [[nodiscard]] std::string typeName() const override { return "CommandError"; }
    [[nodiscard]] std::string caseName() const override { return "parserError"; }

private:
    std::string message_;
    std::vector<std::string> commandPath_;
};

}  // namespace tolvane
