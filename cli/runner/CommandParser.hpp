#pragma once
// Parses a command line against a tree of `ParsableCommand`s and renders
// their help. The parsing library stays behind this header.

#include "cli/runner/ParsableCommand.hpp"

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace tolvane {

// The result of a successful parse: the chosen command with its fields filled
// in and validated. It owns the command.
class ParsedCommand {
public:
    ParsedCommand() = default;
    ParsedCommand(std::unique_ptr<ParsableCommand> command, std::vector<std::string> path);

    [[nodiscard]] ParsableCommand& command() const { return *command_; }
    // The names from the root down to the chosen command.
    [[nodiscard]] const std::vector<std::string>& commandPath() const { return path_; }
    [[nodiscard]] explicit operator bool() const { return command_ != nullptr; }

private:
    std::unique_ptr<ParsableCommand> command_;
    std::vector<std::string> path_;
};

// What one command accepts on the command line, as the parser reads its
// definitions. For checks that hold another description of the commands (the
// contract catalogue) against the parser.
struct CommandDescription {
    struct Positional {
        std::string name;
        bool takesSeveral = false;  // bound to a vector: takes every remaining value
    };
    struct Option {
        // Every name the command line accepts for it ("-l", "--limit"), a
        // flag's inversions ("--no-diarize") included.
        std::vector<std::string> names;
        bool takesValue = false;
        bool hidden = false;
    };

    // The names from the root down.
    std::vector<std::string> path;
    bool hasSubcommands = false;
    // In command-line order.
    std::vector<Positional> positionals;
    // Options and flags in definition order; the built-in help and version
    // flags are not among them.
    std::vector<Option> options;
};

class CommandParser {
public:
    explicit CommandParser(CommandFactory root);
    ~CommandParser();
    CommandParser(const CommandParser&) = delete;
    CommandParser& operator=(const CommandParser&) = delete;

    // Parses `arguments` (without the program name). Throws `ParserError` for
    // a command line that does not parse or fails validation, `CleanExit` for
    // a help or version request.
    [[nodiscard]] ParsedCommand parse(std::span<const std::string> arguments) const;

    // The help text of the command at `commandPath` (names from the root
    // down; the root alone when empty). No trailing line feed.
    [[nodiscard]] std::string helpText(const std::vector<std::string>& commandPath) const;
    // "Usage: …" and the pointer to the help of the command at `commandPath`.
    [[nodiscard]] std::string usageHint(const std::vector<std::string>& commandPath) const;

    // The full message of any error, without a trailing line feed: the help
    // text for a help request, the version for a version request, "Error: "
    // with the usage hint for a parse or validation failure, nothing for an
    // explicit exit code, and "Error: " followed by the description of any
    // other error. `commandPath` is the command that was running, if any,
    // for the usage hint of a validation error thrown while it ran.
    [[nodiscard]] std::string fullMessage(const std::exception_ptr& error,
                                          const std::vector<std::string>& commandPath = {}) const;

    // Calls `visit` for every command of the tree: the root first, each group
    // before its subcommands, subcommands in help order. The command is a
    // fresh instance that lives for the call only.
    void forEachCommand(
        const std::function<void(const ParsableCommand& command, const CommandDescription& description)>& visit)
        const;

    // The parser's exit code of an error: 0 for a clean exit, 64 for a parse
    // or validation failure, the requested code for `ExitCode`, 1 otherwise.
    [[nodiscard]] static std::int32_t exitCode(const std::exception_ptr& error);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tolvane
