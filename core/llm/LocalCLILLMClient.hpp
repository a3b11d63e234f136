#pragma once
// The local command-line provider: a command the user configured, run through
// their login shell, with the rendered prompt on its standard input and its
// standard output as the answer.
//
// The command line is [$SHELL or /bin/sh, "-l", "-c", commandTemplate]; the
// prompt never enters the command string or the arguments. Standard error is
// kept as a 4 KiB tail for the error message. At the time limit the shell is
// sent SIGTERM, then SIGKILL, and reaped.

#include "core/llm/LLMClientProtocol.hpp"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

struct LocalCLIExecutorOptions {
    // Applied on top of the inherited environment of the command; a "SHELL"
    // set here also picks the shell.
    std::map<std::string, std::optional<std::string>> environmentOverrides;
    // Between SIGTERM and SIGKILL at the time limit or on cancellation.
    std::chrono::milliseconds killGracePeriod = std::chrono::seconds(2);
};

// Runs the processes of local command-line language-model tools.
class LocalCLIExecutor {
public:
    // The most output an answer may have.
    static constexpr std::size_t maximumOutputSize = std::size_t{16} << 20;
    static constexpr std::size_t standardErrorTailSize = 4096;

    LocalCLIExecutor() = default;
    explicit LocalCLIExecutor(LocalCLIExecutorOptions options) : options_(std::move(options)) {}

    // The shell's argument vector for `config`, the shell first.
    [[nodiscard]] std::vector<std::string> commandLine(const LocalCLIConfig& config) const;

    // Runs the command with `prompt` on standard input and returns its
    // standard output. `onOutput` receives the output as it arrives, in whole
    // UTF-8 characters. Throws LLMError: requestTimedOut at the limit,
    // cliError for a non-zero exit or no output (white space only), and
    // CancellationError when `stop` fires (the child is stopped and reaped
    // first).
    std::string execute(const LocalCLIConfig& config, const std::string& prompt, std::stop_token stop,
                        const std::function<void(std::string_view)>& onOutput = {}) const;

    // Runs the command once with the prompt "Hi"; succeeds on output.
    void testConnection(const LocalCLIConfig& config, std::stop_token stop) const;

private:
    LocalCLIExecutorOptions options_;
};

// The prompt text a list of messages gives the command: the system messages,
// then a lone user message as it is, or a longer conversation with each turn
// marked "User:" or "Assistant:"; parts separated by a blank line.
[[nodiscard]] std::string renderLocalCLIPrompt(const std::vector<ChatMessage>& messages);

class LocalCLILLMClient final : public LLMClientProtocol {
public:
    explicit LocalCLILLMClient(std::shared_ptr<LocalCLIExecutor> executor) : executor_(std::move(executor)) {}
    [[nodiscard]] const std::shared_ptr<LocalCLIExecutor>& executor() const { return executor_; }

    [[nodiscard]] LLMStructuredOutputCapability structuredOutputCapability(
        const LLMExecutionContext& context) override;
    // Throws LLMError.notConfigured when the context has no LocalCLIConfig.
    [[nodiscard]] ChatCompletionResponse chatCompletion(const std::vector<ChatMessage>& messages,
                                                        const LLMExecutionContext& context,
                                                        const ChatCompletionOptions& options,
                                                        std::stop_token stop) override;
    // The output as it arrives, then a completion with provider "localCLI" and
    // the configuration's model ("cli").
    [[nodiscard]] LLMEventStream chatCompletionDetailedStream(const std::vector<ChatMessage>& messages,
                                                              const LLMExecutionContext& context,
                                                              const ChatCompletionOptions& options) override;
    void testConnection(const LLMExecutionContext& context, std::stop_token stop) override;

private:
    std::shared_ptr<LocalCLIExecutor> executor_;
};

}  // namespace tolvane
