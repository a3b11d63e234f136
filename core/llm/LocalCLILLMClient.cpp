#include "core/llm/LocalCLILLMClient.hpp"

#include "core/llm/LLMError.hpp"
#include "core/llm/LLMEventStreams.hpp"

#include "platform/process/ChildProcess.hpp"

#include "base/ASCIIText.hpp"

#include <cmath>
#include <cstdlib>

#include <signal.h>

namespace tolvane {

namespace {

constexpr std::string_view kDefaultShell = "/bin/sh";
constexpr std::string_view kTestPrompt = "Hi";

// The length of the longest prefix of `bytes` that does not end inside a
// UTF-8 sequence (invalid bytes count as whole characters).
std::size_t completeUTF8Prefix(std::string_view bytes) {
    const std::size_t size = bytes.size();
    for (std::size_t back = 1; back <= std::min<std::size_t>(3, size); ++back) {
        const auto byte = static_cast<unsigned char>(bytes[size - back]);
        if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: look further back
        std::size_t length = 1;
        if ((byte & 0xE0) == 0xC0) length = 2;
        else if ((byte & 0xF0) == 0xE0) length = 3;
        else if ((byte & 0xF8) == 0xF0) length = 4;
        return length > back ? size - back : size;
    }
    return size;
}

std::string shellFor(const LocalCLIExecutorOptions& options) {
    if (auto found = options.environmentOverrides.find("SHELL"); found != options.environmentOverrides.end()) {
        if (found->second && found->second->starts_with('/')) return *found->second;
        return std::string(kDefaultShell);
    }
    const char* shell = std::getenv("SHELL");
    if (shell != nullptr && shell[0] == '/') return shell;
    return std::string(kDefaultShell);
}

std::optional<std::chrono::milliseconds> timeLimit(const LocalCLIConfig& config) {
    if (!(config.timeoutSeconds > 0) || !std::isfinite(config.timeoutSeconds)) return std::nullopt;
    return std::chrono::milliseconds(static_cast<std::int64_t>(std::ceil(config.timeoutSeconds * 1000)));
}

const LocalCLIConfig& requireConfig(const LLMExecutionContext& context) {
    if (!context.localCLIConfig) throw LLMError(LLMError::Kind::notConfigured);
    return *context.localCLIConfig;
}

}  // namespace

std::vector<std::string> LocalCLIExecutor::commandLine(const LocalCLIConfig& config) const {
    return {shellFor(options_), "-l", "-c", config.commandTemplate};
}

std::string LocalCLIExecutor::execute(const LocalCLIConfig& config, const std::string& prompt, std::stop_token stop,
                                      const std::function<void(std::string_view)>& onOutput) const {
    if (stop.stop_requested()) throw CancellationError();
    std::string output;
    std::size_t delivered = 0;
    bool outputTooLong = false;
    std::string errorTail;

    const std::vector<std::string> argv = commandLine(config);
    platform::ProcessConfiguration process;
    process.executable = argv.front();
    process.arguments.assign(argv.begin() + 1, argv.end());
    process.environmentOverrides = options_.environmentOverrides;
    process.ownProcessGroup = true;
    process.standardInput = platform::ProcessInput::bytes(prompt);
    process.standardOutput = platform::ProcessOutput::chunks([&](std::string_view chunk) {
        if (outputTooLong) return;
        if (chunk.size() > maximumOutputSize - output.size()) {
            outputTooLong = true;
            return;
        }
        output.append(chunk);
        if (!onOutput) return;
        const std::size_t end = completeUTF8Prefix(output);
        if (end > delivered) {
            onOutput(std::string_view(output).substr(delivered, end - delivered));
            delivered = end;
        }
    });
    process.standardError = platform::ProcessOutput::chunks([&](std::string_view chunk) {
        errorTail.append(chunk);
        if (errorTail.size() > 2 * standardErrorTailSize) errorTail.erase(0, errorTail.size() - standardErrorTailSize);
    });

    std::optional<platform::ChildProcess> child;
    try {
        child.emplace(process);
    } catch (const platform::ProcessError& error) {
        throw LLMError::cliError("The CLI command could not be started: " + error.description());
    }
    const platform::WaitEvent event = child->waitFor(timeLimit(config), stop);
    if (event != platform::WaitEvent::exited) {
        // The whole group: what the shell started must not outlive it.
        child->signalProcessGroup(SIGTERM);
        (void)child->waitFor(options_.killGracePeriod);
        child->signalProcessGroup(SIGKILL);
        child->terminate(options_.killGracePeriod);
        if (event == platform::WaitEvent::cancelled) throw CancellationError();
        throw LLMError(LLMError::Kind::requestTimedOut);
    }
    if (onOutput && delivered < output.size()) onOutput(std::string_view(output).substr(delivered));

    std::optional<int> status = child->exitStatus();
    if (!status && child->terminatingSignal()) status = 128 + *child->terminatingSignal();
    if (status.value_or(0) != 0) {
        if (errorTail.size() > standardErrorTailSize) errorTail.erase(0, errorTail.size() - standardErrorTailSize);
        // The tail starts on a character, not inside one.
        std::size_t start = 0;
        while (start < errorTail.size() && start < 3 && (static_cast<unsigned char>(errorTail[start]) & 0xC0) == 0x80) ++start;
        const auto tail = trimmedASCII(std::string_view(errorTail).substr(start));
        std::string message = "The CLI command exited with status " + std::to_string(*status);
        message += tail.empty() ? std::string(".") : ": " + std::string(tail);
        throw LLMError::cliError(std::move(message));
    }
    if (outputTooLong) throw LLMError(LLMError::Kind::invalidResponse);
    if (trimmedASCII(output).empty()) throw LLMError::cliError("The CLI command returned no output.");
    return output;
}

void LocalCLIExecutor::testConnection(const LocalCLIConfig& config, std::stop_token stop) const {
    (void)execute(config, std::string(kTestPrompt), std::move(stop));
}

std::string renderLocalCLIPrompt(const std::vector<ChatMessage>& messages) {
    std::vector<std::string> parts;
    std::vector<const ChatMessage*> turns;
    for (const auto& message : messages) {
        const std::string& text = message.modelPromptOverride ? *message.modelPromptOverride : message.content;
        if (message.role == ChatMessage::Role::system) {
            parts.push_back(text);
        } else {
            turns.push_back(&message);
        }
    }
    const bool loneUser = turns.size() == 1 && turns.front()->role == ChatMessage::Role::user;
    for (const ChatMessage* turn : turns) {
        const std::string& text = turn->modelPromptOverride ? *turn->modelPromptOverride : turn->content;
        if (loneUser) {
            parts.push_back(text);
        } else {
            parts.push_back((turn->role == ChatMessage::Role::user ? "User: " : "Assistant: ") + text);
        }
    }
    std::string prompt;
    for (const auto& part : parts) {
        if (!prompt.empty()) prompt += "\n\n";
        prompt += part;
    }
    return prompt;
}

LLMStructuredOutputCapability LocalCLILLMClient::structuredOutputCapability(const LLMExecutionContext&) {
    return LLMStructuredOutputCapability::promptEmbeddedJSONSchema;
}

ChatCompletionResponse LocalCLILLMClient::chatCompletion(const std::vector<ChatMessage>& messages,
                                                         const LLMExecutionContext& context,
                                                         const ChatCompletionOptions& options, std::stop_token stop) {
    const LocalCLIConfig& config = requireConfig(context);
    const std::string output = executor_->execute(config, renderLocalCLIPrompt(messages), std::move(stop));
    ChatCompletionResponse response;
    response.content = std::string(trimmedASCII(output));
    response.model = context.providerConfig.modelName;
    response.effectiveInferenceSettings = options.effectiveInferenceSettings;
    return response;
}

LLMEventStream LocalCLILLMClient::chatCompletionDetailedStream(const std::vector<ChatMessage>& messages,
                                                               const LLMExecutionContext& context,
                                                               const ChatCompletionOptions& options) {
    if (!context.localCLIConfig) return failedLLMEventStream(std::make_exception_ptr(LLMError(LLMError::Kind::notConfigured)));
    return producedLLMEventStream(
        "llm cli stream", [executor = executor_, config = *context.localCLIConfig, prompt = renderLocalCLIPrompt(messages),
                           providerConfig = context.providerConfig,
                           settings = options.effectiveInferenceSettings](const LLMEventStream::Sender& sender,
                                                                           std::stop_token stop) {
            (void)executor->execute(config, prompt, std::move(stop), [&sender](std::string_view piece) {
                sender.send(LLMStreamEvent::text(std::string(piece)));
            });
            LLMStreamTerminal terminal;
            terminal.provider = std::string(rawValue(providerConfig.id));
            terminal.model = providerConfig.modelName;
            terminal.effectiveSettings = settings;
            sender.send(LLMStreamEvent::completed(std::move(terminal)));
        });
}

void LocalCLILLMClient::testConnection(const LLMExecutionContext& context, std::stop_token stop) {
    executor_->testConnection(requireConfig(context), std::move(stop));
}

}  // namespace tolvane
