#include "cli/commands/llm/LLMCommand.hpp"

#include "cli/commands/llm/LLMRoutesCommands.hpp"
#include "cli/commands/llm/LLMCommandFrame.hpp"
#include "cli/contract/ArgumentParserError.hpp"
#include "cli/contract/CLIEnvelope.hpp"
#include "cli/contract/CLIJSON.hpp"
#include "cli/contract/CLILookupError.hpp"
#include "cli/services/CommandInput.hpp"
#include "core/llm/LLMExecutionContextResolving.hpp"
#include "core/llm/LLMService.hpp"
#include "platform/text/Text.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>

namespace tolvane {

namespace {

constexpr const char* llmStreamHelp = "Stream the response token by token.";
constexpr const char* llmResultJSONHelp =
    "Emit a structured JSON envelope (output, provider, model, usage, stopReason, latencyMs) instead of plain text.";

// Writes one streamed piece at once, so a reader on a pipe sees it arrive.
void writeStreamedPiece(std::string_view piece) {
    if (!piece.empty()) std::fwrite(piece.data(), 1, piece.size(), stdout);
    std::fflush(stdout);
}

}  // namespace

// ---------------------------------------------------------------- llm

CommandConfiguration LLMCommand::configuration() const {
    return {
        .commandName = "llm",
        .abstract = "LLM provider commands (test, summarize, chat, transform).",
        .subcommands = {commandFactory<LLMRoutesCommand>(), commandFactory<LLMTestCommand>(),
                        commandFactory<LLMSummarizeCommand>(), commandFactory<LLMChatCommand>(),
                        commandFactory<LLMTransformCommand>()},
    };
}

// ---------------------------------------------------------------- test-connection

CommandConfiguration LLMTestCommand::configuration() const {
    return {.commandName = "test-connection", .abstract = "Test connectivity to an LLM provider."};
}

void LLMTestCommand::defineArguments(ArgumentSet& arguments) {
    llm_.defineArguments(arguments);
    arguments.flag("--json", json_,
                   {.help = "Emit a structured JSON envelope on success ({ok:true,…}) or failure "
                            "({ok:false,error,errorType}). Exit code is the source of truth for branching."});
}

std::function<LLMTestCommand::Clock::time_point()>& LLMTestCommand::now() {
    static std::function<Clock::time_point()> clock = [] { return Clock::now(); };
    return clock;
}

std::int64_t LLMTestCommand::latencyMilliseconds(std::chrono::nanoseconds elapsed) {
    const double milliseconds = std::chrono::duration<double, std::milli>(elapsed).count();
    return static_cast<std::int64_t>(std::round(milliseconds));
}

void LLMTestCommand::run() {
    runInLLMCommandFrame(json_, [&] { runBody(); });
}

void LLMTestCommand::runBody() {
    const auto call = llm_.buildExecutionContext(currentProcessEnvironment(), {.emitWarnings = true});
    const auto& config = call.context.providerConfig;
    if (!json_) {
        printOut("Testing connection to " + std::string(descriptor(config.id).displayName) + " (" + config.modelName +
                 ")...");
    }
    const auto start = now()();
    try {
        call.client->testConnection(call.context, {});
    } catch (...) {
        if (json_) throw;
        printErr("Connection failed: " + cliErrorDescription(std::current_exception()));
        throw ExitCode(ExitCode::failure);
    }
    const auto latency = latencyMilliseconds(now()() - start);
    if (json_) {
        printJSON({{"ok", true}, {"provider", std::string(rawValue(config.id))}, {"model", config.modelName}, {"latencyMs", latency}});
    } else {
        printOut("Connection successful.");
    }
}

// ---------------------------------------------------------------- summarize, chat, transform

void LLMTextCommand::defineArguments(ArgumentSet& arguments) {
    llm_.defineArguments(arguments);
    arguments.argument("input", input_, {.help = inputHelp()});
    defineOwnOptions(arguments);
    arguments.flag("--stream", stream_, {.help = llmStreamHelp});
    arguments.flag("--json", json_, {.help = llmResultJSONHelp});
}

void LLMTextCommand::defineOwnOptions(ArgumentSet&) {}

void LLMTextCommand::validate() {
    if (json_ && stream_) {
        throw ValidationError(
            "--json with --stream is not yet supported. Run without --stream for the envelope, or omit --json for "
            "token streaming.");
    }
}

void LLMTextCommand::run() {
    runInLLMCommandFrame(json_, [&] { runBody(); });
}

void LLMTextCommand::runBody() {
    const std::string input = readInput(input_);
    if (platform::isBlank(input)) throw CLIInputError::empty();
    const auto call = llm_.buildExecutionContext(currentProcessEnvironment(), {.emitWarnings = true});
    LLMService service(call.client, std::make_shared<StaticLLMExecutionContextResolver>(call.context));
    if (json_) {
        printJSON(wholeAnswer(service, input).toJSON());
    } else if (stream_) {
        auto pieces = streamedAnswer(service, input);
        while (auto piece = pieces.next()) writeStreamedPiece(*piece);
        writeStreamedPiece("\n");
    } else {
        printOut(wholeAnswer(service, input).output);
    }
}

CommandConfiguration LLMSummarizeCommand::configuration() const {
    return {.commandName = "summarize", .abstract = "Summarize text from a file or stdin using an LLM provider."};
}

std::string LLMSummarizeCommand::inputHelp() const { return "Path to text file to summarize. Use '-' for stdin."; }

LLMResult LLMSummarizeCommand::wholeAnswer(LLMServiceProtocol& service, const std::string& input) {
    return service.generatePromptResultDetailed(
        {.transcript = input, .systemPrompt = std::nullopt, .inferenceSettings = std::nullopt, .modelOverride = std::nullopt},
        {});
}

LLMTextStream LLMSummarizeCommand::streamedAnswer(LLMServiceProtocol& service, const std::string& input) {
    return service.generatePromptResultStream(input, std::nullopt);
}

CommandConfiguration LLMChatCommand::configuration() const {
    return {.commandName = "chat", .abstract = "Ask a question about a transcript using an LLM provider."};
}

std::string LLMChatCommand::inputHelp() const { return "Path to transcript text file. Use '-' for stdin."; }

void LLMChatCommand::defineOwnOptions(ArgumentSet& arguments) {
    arguments.option("-q,--question", question_, {.help = "Question to ask about the transcript.", .required = true});
}

LLMChatRequest LLMChatCommand::request(const std::string& input) const {
    // Each call is a conversation of its own.
    return {.question = question_,
            .transcript = input,
            .userNotes = std::nullopt,
            .history = {},
            .source = TelemetryChatSource::transcriptChat,
            .conversationID = UUID()};
}

LLMResult LLMChatCommand::wholeAnswer(LLMServiceProtocol& service, const std::string& input) {
    return service.chatDetailed(request(input), {});
}

LLMTextStream LLMChatCommand::streamedAnswer(LLMServiceProtocol& service, const std::string& input) {
    return service.chatStream(request(input));
}

CommandConfiguration LLMTransformCommand::configuration() const {
    return {.commandName = "transform", .abstract = "Apply a custom LLM transform to text from a file or stdin."};
}

std::string LLMTransformCommand::inputHelp() const { return "Path to text file to transform. Use '-' for stdin."; }

void LLMTransformCommand::defineOwnOptions(ArgumentSet& arguments) {
    arguments.option("-p,--prompt", prompt_,
                     {.help = "Transform instruction (e.g. 'Make it formal', 'Translate to Spanish').",
                      .required = true});
}

LLMResult LLMTransformCommand::wholeAnswer(LLMServiceProtocol& service, const std::string& input) {
    return service.transformDetailed({.text = input, .prompt = prompt_, .inferenceSettings = std::nullopt, .modelOverride = std::nullopt}, {});
}

LLMTextStream LLMTransformCommand::streamedAnswer(LLMServiceProtocol& service, const std::string& input) {
    return service.transformStream({.text = input, .prompt = prompt_, .inferenceSettings = std::nullopt, .modelOverride = std::nullopt});
}

}  // namespace tolvane
