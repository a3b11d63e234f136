#include "cli/runner/UnavailableCommand.hpp"

#include "base/Error.hpp"

namespace tolvane {

void UnavailableCommand::run() {
    throw GenericError("CLIUnavailableCommandError", "unavailable",
                       "The '" + configuration_.commandName + "' command is not available in this build.");
}

CommandFactory UnavailableCommand::factory(CommandConfiguration configuration) {
    return [configuration = std::move(configuration)] {
        return std::unique_ptr<ParsableCommand>(std::make_unique<UnavailableCommand>(configuration));
    };
}

}  // namespace tolvane
