#include "core/llm/RoutingLLMClient.hpp"

namespace tolvane {

LLMClientProtocol& RoutingLLMClient::client(LLMProviderID provider) const {
    switch (provider) {
    case LLMProviderID::anthropic:
    case LLMProviderID::openai:
    case LLMProviderID::openaiCompatible:
    case LLMProviderID::gemini:
    case LLMProviderID::openrouter:
    case LLMProviderID::moonshot:
    case LLMProviderID::deepseek:
    case LLMProviderID::qwen:
    case LLMProviderID::zai:
    case LLMProviderID::minimax:
    case LLMProviderID::ollama:
    case LLMProviderID::lmstudio: return *httpClient_;
    case LLMProviderID::localCLI: return *cliClient_;
    case LLMProviderID::inProcessLocal: return *inProcessClient_;
    case LLMProviderID::appleIntelligence: return *appleIntelligenceClient_;
    }
    fatal("unknown language-model provider");
}

LLMStructuredOutputCapability RoutingLLMClient::structuredOutputCapability(const LLMExecutionContext& context) {
    return client(context.providerConfig.id).structuredOutputCapability(context);
}

ChatCompletionResponse RoutingLLMClient::chatCompletion(const std::vector<ChatMessage>& messages,
                                                        const LLMExecutionContext& context,
                                                        const ChatCompletionOptions& options, std::stop_token stop) {
    return client(context.providerConfig.id).chatCompletion(messages, context, options, std::move(stop));
}

LLMEventStream RoutingLLMClient::chatCompletionDetailedStream(const std::vector<ChatMessage>& messages,
                                                              const LLMExecutionContext& context,
                                                              const ChatCompletionOptions& options) {
    return client(context.providerConfig.id).chatCompletionDetailedStream(messages, context, options);
}

void RoutingLLMClient::testConnection(const LLMExecutionContext& context, std::stop_token stop) {
    client(context.providerConfig.id).testConnection(context, std::move(stop));
}

}  // namespace tolvane
