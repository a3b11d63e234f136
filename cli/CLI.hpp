#pragma once
// The root command `tolvane-cli` and the process's run sequence: parse the
// command line, run the chosen command inside the command telemetry
// operation, and end through the one normalised error exit.

#include "cli/CommandParser.hpp"
#include "cli/ParsableCommand.hpp"

#include <cstdint>
#include <exception>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

inline constexpr std::string_view cliRootCommandName = "tolvane-cli";
inline constexpr std::string_view cliRootVersion = "5.1.0";
inline constexpr std::string_view cliRootAbstract =
    "Local STT, transcription, and prompt automation for Apple Silicon. Powered by Parakeet TDT, with optional "
    "Nemotron Beta, Cohere, and Whisper recognition.";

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
    // prints has been written (stdout is flushed by the caller at exit).
    static std::int32_t main(std::span<const std::string> arguments);
    // The same with a root of one's own (a `CLI` with extra subcommands).
    static std::int32_t main(const CommandFactory& root, std::span<const std::string> arguments);

    // 0, 1, 2 or the code a command requested; see the rules in CLI.cpp.
    [[nodiscard]] static std::int32_t normalizedExitCode(const std::exception_ptr& error);

private:
    std::vector<CommandFactory> extra_;
};

// The telemetry operation that every parsed command runs inside
// (cli/CLIInstrumentation.cpp). Returns normally when the command succeeded
// and throws the command's error unchanged otherwise.
void runInstrumented(ParsedCommand& parsed);

}  // namespace tolvane
