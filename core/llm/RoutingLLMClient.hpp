#pragma once
// The client that sends each call to one of four clients by the provider of
// its context. The headers of the clients it routes to come with it.

#include "core/llm/AppleIntelligenceLLMClient.hpp"
#include "core/llm/LLMClient.hpp"
#include "core/llm/LLMClientProtocol.hpp"
#include "core/llm/LLMEventStreams.hpp"
#include "core/llm/LocalCLILLMClient.hpp"

#include <memory>

namespace tolvane {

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

}  // namespace tolvane
