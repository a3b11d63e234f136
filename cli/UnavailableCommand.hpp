#pragma once
// A subcommand whose family is not part of this build: it is listed with its
// abstract, accepts any arguments and fails at run time with a clear message.

#include "cli/ParsableCommand.hpp"

#include <string>
#include <vector>

namespace tolvane {

class UnavailableCommand final : public ParsableCommand {
public:
    explicit UnavailableCommand(CommandConfiguration configuration) : configuration_(std::move(configuration)) {}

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
