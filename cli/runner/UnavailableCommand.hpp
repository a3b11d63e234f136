#pragma once
// A subcommand whose family is not part of this build: it is listed with its
// abstract, accepts any arguments and fails at run time with a clear message;
// its help is the usage line and a note that the build lacks it.

#include "cli/runner/ParsableCommand.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

// What its help says below the usage line.
inline constexpr std::string_view unavailableCommandHelpNote = "This command is not available in this build.";

class UnavailableCommand final : public ParsableCommand {
public:
    explicit UnavailableCommand(CommandConfiguration configuration) : configuration_(std::move(configuration)) {
        configuration_.helpNote = std::string(unavailableCommandHelpNote);
    }

    [[nodiscard]] CommandConfiguration configuration() const override { return configuration_; }
    void defineArguments(ArgumentSet& arguments) override { arguments.captureRemainingArguments(arguments_); }
    // Throws a runtime error: "The '<name>' command is not available in this build."
    void run() override;

    [[nodiscard]] static CommandFactory factory(CommandConfiguration configuration);

private:
    CommandConfiguration configuration_;
    std::vector<std::string> arguments_;
};

}  // namespace tolvane
