#pragma once
// The root command `tolvane-cli` and the process's run sequence: parse the
// command line, run the chosen command inside the command telemetry
// operation, and end through the one normalised error exit.

#include "cli/contract/CLIRootIdentity.hpp"
#include "cli/runner/CommandParser.hpp"
#include "cli/runner/ParsableCommand.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tolvane {

class CLI final : public ParsableCommand {
public:
    CLI() = default;
    // A root with further subcommands after the 24 of the program (used by
    // test programs to reach paths no shipped command takes).
    explicit CLI(std::vector<CommandFactory> extraSubcommands) : extra_(std::move(extraSubcommands)) {}

    [[nodiscard]] CommandConfiguration configuration() const override;

    // The factories of the 24 subcommands, in the order of the root's help.
    [[nodiscard]] static std::vector<CommandFactory> subcommands();

    // The run sequence. Returns the process exit code; everything the process
    // prints has been written (stdout is flushed by `runProgram`).
    static std::int32_t main(std::span<const std::string> arguments);
    // The same with a root of one's own (a `CLI` with extra subcommands).
    static std::int32_t main(const CommandFactory& root, std::span<const std::string> arguments);

private:
    std::vector<CommandFactory> extra_;
};

}  // namespace tolvane
