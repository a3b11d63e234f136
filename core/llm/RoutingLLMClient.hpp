#pragma once
// The client that sends each call to one of four clients by the provider of
// its context, and the clients it routes to.

#include "core/llm/LLMClientProtocol.hpp"

#include <memory>

namespace tolvane {

// The HTTP provider client (chat-completions, Messages-style and Ollama
// adapters). Requests are not part of this build yet: every call fails with
// LLMError.providerError.
class LLMClient final : public LLMClientProtocol {
public:
    [[nodiscard]] LLMStructuredOutputCapability structuredOutputCapability(
        const LLMExecutionContext& context) override;
    [[nodiscard]] ChatCompletionResponse chatCompletion(const std::vector<ChatMessage>& messages,
                                                        const LLMExecutionContext& context,
                                                        const ChatCompletionOptions& options,
                                                        std::stop_token stop) override;
    [[nodiscard]] LLMEventStream chatCompletionDetailedStream(const std::vector<ChatMessage>& messages,
                                                              const LLMExecutionContext& context,
                                                              const ChatCompletionOptions& options) override;
    void testConnection(const LLMExecutionContext& context, std::stop_token stop) override;
};

// Runs the processes of local command-line language-model tools.
class LocalCLIExecutor {};

// Runs prompts through a local command-line program. Not part of this build
// yet: every call fails with LLMError.providerError.
class LocalCLILLMClient final : public LLMClientProtocol {
public:
    explicit LocalCLILLMClient(std::shared_ptr<LocalCLIExecutor> executor) : executor_(std::move(executor)) {}
    [[nodiscard]] const std::shared_ptr<LocalCLIExecutor>& executor() const { return executor_; }

    [[nodiscard]] LLMStructuredOutputCapability structuredOutputCapability(
        const LLMExecutionContext& context) override;
    [[nodiscard]] ChatCompletionResponse chatCompletion(const std::vector<ChatMessage>& messages,
                                                        const LLMExecutionContext& context,
                                                        const ChatCompletionOptions& options,
                                                        std::stop_token stop) override;
    [[nodiscard]] LLMEventStream chatCompletionDetailedStream(const std::vector<ChatMessage>& messages,
                                                              const LLMExecutionContext& context,
                                                              const ChatCompletionOptions& options) override;
    void testConnection(const LLMExecutionContext& context, std::stop_token stop) override;

private:
    std::shared_ptr<LocalCLIExecutor> executor_;
};

// The operating system's on-device language model. Linux has none: every
// call fails with LLMError.providerError.
class AppleIntelligenceLLMClient final : public LLMClientProtocol {
public:
    [[nodiscard]] LLMStructuredOutputCapability structuredOutputCapability(
        const LLMExecutionContext& context) override;
    [[nodiscard]] ChatCompletionResponse chatCompletion(const std::vector<ChatMessage>& messages,
                                                        const LLMExecutionContext& context,
                                                        const ChatCompletionOptions& options,
                                                        std::stop_token stop) override;
    [[nodiscard]] LLMEventStream chatCompletionDetailedStream(const std::vector<ChatMessage>& messages,
                                                              const LLMExecutionContext& context,
                                                              const ChatCompletionOptions& options) override;
    void testConnection(const LLMExecutionContext& context, std::stop_token stop) override;
};

// Sends every request and test to the client of the context's provider: the
// HTTP client for `anthropic` through `lmstudio`, the command-line client for
// `localCLI`, the in-process client for `inProcessLocal` and the on-device
// client for `appleIntelligence`. Constructing it only keeps the four.
class RoutingLLMClient final : public LLMClientProtocol {
public:
    RoutingLLMClient(std::shared_ptr<LLMClientProtocol> httpClient, std::shared_ptr<LLMClientProtocol> cliClient,
                     std::shared_ptr<LLMClientProtocol> inProcessClient,
                     std::shared_ptr<LLMClientProtocol> appleIntelligenceClient)
        : httpClient_(std::move(httpClient)),
          cliClient_(std::move(cliClient)),
          inProcessClient_(std::move(inProcessClient)),
          appleIntelligenceClient_(std::move(appleIntelligenceClient)) {}

    [[nodiscard]] const std::shared_ptr<LLMClientProtocol>& httpClient() const { return httpClient_; }
    [[nodiscard]] const std::shared_ptr<LLMClientProtocol>& cliClient() const { return cliClient_; }
    [[nodiscard]] const std::shared_ptr<LLMClientProtocol>& inProcessClient() const { return inProcessClient_; }
    [[nodiscard]] const std::shared_ptr<LLMClientProtocol>& appleIntelligenceClient() const {
        return appleIntelligenceClient_;
    }

    // The client that serves `provider`.
    [[nodiscard]] LLMClientProtocol& client(LLMProviderID provider) const;

    [[nodiscard]] LLMStructuredOutputCapability structuredOutputCapability(
        const LLMExecutionContext& context) override;
    [[nodiscard]] ChatCompletionResponse chatCompletion(const std::vector<ChatMessage>& messages,
                                                        const LLMExecutionContext& context,
                                                        const ChatCompletionOptions& options,
                                                        std::stop_token stop) override;
    [[nodiscard]] LLMEventStream chatCompletionDetailedStream(const std::vector<ChatMessage>& messages,
                                                              const LLMExecutionContext& context,
                                                              const ChatCompletionOptions& options) override;
    void testConnection(const LLMExecutionContext& context, std::stop_token stop) override;

private:
    std::shared_ptr<LLMClientProtocol> httpClient_;
    std::shared_ptr<LLMClientProtocol> cliClient_;
    std::shared_ptr<LLMClientProtocol> inProcessClient_;
    std::shared_ptr<LLMClientProtocol> appleIntelligenceClient_;
};

// A stream that ends at once with `error` (for failures found before any
// request is sent).
[[nodiscard]] LLMEventStream failedLLMEventStream(std::exception_ptr error);

}  // namespace tolvane
