#include "cli/CLI.hpp"

#include "cli/commands/export/ExportCommand.hpp"
#include "cli/commands/feedback/FeedbackCommand.hpp"
#include "cli/commands/history/HistoryCommand.hpp"
#include "cli/commands/llm/LLMCommand.hpp"
#include "cli/commands/quickprompts/QuickPromptsCommand.hpp"
#include "cli/commands/search/SearchCommand.hpp"
#include "cli/commands/spec/SpecCommand.hpp"
#include "cli/commands/transcribe/TranscribeCommand.hpp"
#include "cli/commands/transcript/TranscriptCommand.hpp"
#include "cli/commands/vocab/VocabCommand.hpp"
#include "cli/contract/CLIEnvelope.hpp"
#include "cli/contract/CLIJSON.hpp"
#include "cli/runner/CLIExitCodes.hpp"
#include "cli/runner/CLITelemetry.hpp"
#include "cli/runner/UnavailableCommand.hpp"

namespace tolvane {

namespace {

CommandFactory unavailable(std::string name, std::string abstract) {
    return UnavailableCommand::factory({.commandName = std::move(name), .abstract = std::move(abstract)});
}

// Prints the message of `error` where it belongs and answers the exit code.
std::int32_t exitWithNormalizedError(const CommandParser& parser, const std::exception_ptr& error,
                                     const std::vector<std::string>& commandPath) {
    const std::int32_t code = normalizedExitCode(error);
    try {
        std::rethrow_exception(error);
    } catch (const CLIJSONEnvelopeExit&) {
        return code;  // the failure envelope on stdout is the whole report
    } catch (...) {
    }
    std::string message = parser.fullMessage(error, commandPath);
    if (message.empty()) return code;
    if (code == 0) {
        printOut(message);
    } else {
        printErr(message);
    }
    return code;
}

}  // namespace

CommandConfiguration CLI::configuration() const {
    CommandConfiguration configuration{
        .commandName = std::string(cliRootCommandName),
        .abstract = std::string(cliRootAbstract),
        .version = std::string(cliRootVersion),
        .subcommands = subcommands(),
    };
    for (const auto& extra : extra_) configuration.subcommands.push_back(extra);
    return configuration;
}

std::vector<CommandFactory> CLI::subcommands() {
    return {
        commandFactory<TranscribeCommand>(),
        unavailable("retranscribe", "Retranscribe retained source audio for an existing saved record in place."),
        commandFactory<SearchCommand>(),
        commandFactory<SearchReindexCommand>(),
        commandFactory<TranscriptCommand>(),
        unavailable("cards", "List or generate compact per-recording knowledge cards."),
        unavailable("ask", "Experimental Ask workspace (developer builds only). Outputs JSON."),
        commandFactory<HistoryCommand>(),
        commandFactory<ExportCommand>(),
        unavailable("stats", "Show voice stats dashboard."),
        commandFactory<SpecCommand>(),
        unavailable("health", "Check system health: database, local speech stack, and helper binaries."),
        unavailable("config", "Read or write CLI/app configuration values."),
        unavailable("models", "Inspect and manage the local speech and speaker models."),
        commandFactory<VocabCommand>(),
        commandFactory<LLMCommand>(),
        unavailable("prompts", "Manage the prompt library and run prompts against transcriptions."),
        commandFactory<QuickPromptsCommand>(),
        unavailable("transforms", "Manage and run user-defined Transforms (saved prompt + hotkey rewrite shortcuts)."),
        unavailable("meetings", "Inspect and manage local meeting recordings."),
        unavailable("calendar", "Inspect the calendar pipeline used by meeting auto-start."),
        UnavailableCommand::factory({
            .commandName = "meeting-vad-sim",
            .abstract = "Replay meeting live-chunking (fixed vs VAD) on an audio file and report boundaries + "
                        "realtime factor.",
            .shouldDisplay = false,
        }),
        commandFactory<FeedbackCommand>(),
        unavailable("voice-control", "Experimental: replay Voice Control observations offline."),
    };
}

std::int32_t CLI::main(std::span<const std::string> arguments) {
    return main(commandFactory<CLI>(), arguments);
}

std::int32_t CLI::main(const CommandFactory& root, std::span<const std::string> arguments) {
    CommandParser parser(root);
    ParsedCommand parsed;
    try {
        parsed = parser.parse(arguments);
    } catch (...) {
        // Parse failures, help and version: no telemetry operation.
        return exitWithNormalizedError(parser, std::current_exception(), {});
    }
    try {
        CLITelemetry::runInstrumented(parsed);
    } catch (...) {
        return exitWithNormalizedError(parser, std::current_exception(), parsed.commandPath());
    }
    return 0;
}

}  // namespace tolvane
