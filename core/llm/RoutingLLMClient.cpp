#include "core/llm/RoutingLLMClient.hpp"

#include "core/llm/LLMError.hpp"

#include <string>

namespace tolvane {

namespace {

LLMError notInThisBuild(const LLMExecutionContext& context) {
    return LLMError::providerError(std::string(descriptor(context.providerConfig.id).displayName) +
                                   " requests are not part of this build yet.");
}

LLMError appleIntelligenceUnavailable() {
    return LLMError::providerError("Apple Intelligence is not available on this system.");
}

}  // namespace

LLMEventStream failedLLMEventStream(std::exception_ptr error) {
    LLMEventStream stream;
    stream.sender().fail(std::move(error));
    return stream;
}

// ---------------------------------------------------------------- HTTP client

LLMStructuredOutputCapability LLMClient::structuredOutputCapability(const LLMExecutionContext& context) {
    // The Messages-style API takes no response schema; the others do.
    return context.providerConfig.id == LLMProviderID::anthropic
               ? LLMStructuredOutputCapability::promptEmbeddedJSONSchema
               : LLMStructuredOutputCapability::nativeJSONSchema;
}

ChatCompletionResponse LLMClient::chatCompletion(const std::vector<ChatMessage>&, const LLMExecutionContext& context,
                                                 const ChatCompletionOptions&, std::stop_token) {
    throw notInThisBuild(context);
}

LLMEventStream LLMClient::chatCompletionDetailedStream(const std::vector<ChatMessage>&,
                                                       const LLMExecutionContext& context,
                                                       const ChatCompletionOptions&) {
    return failedLLMEventStream(std::make_exception_ptr(notInThisBuild(context)));
}

void LLMClient::testConnection(const LLMExecutionContext& context, std::stop_token) { throw notInThisBuild(context); }

// ---------------------------------------------------------------- command-line client

LLMStructuredOutputCapability LocalCLILLMClient::structuredOutputCapability(const LLMExecutionContext&) {
    return LLMStructuredOutputCapability::promptEmbeddedJSONSchema;
}

ChatCompletionResponse LocalCLILLMClient::chatCompletion(const std::vector<ChatMessage>&,
                                                         const LLMExecutionContext& context,
                                                         const ChatCompletionOptions&, std::stop_token) {
    throw notInThisBuild(context);
}

LLMEventStream LocalCLILLMClient::chatCompletionDetailedStream(const std::vector<ChatMessage>&,
                                                               const LLMExecutionContext& context,
                                                               const ChatCompletionOptions&) {
    return failedLLMEventStream(std::make_exception_ptr(notInThisBuild(context)));
}

void LocalCLILLMClient::testConnection(const LLMExecutionContext& context, std::stop_token) {
    throw notInThisBuild(context);
}

// ---------------------------------------------------------------- on-device client

LLMStructuredOutputCapability AppleIntelligenceLLMClient::structuredOutputCapability(const LLMExecutionContext&) {
    return LLMStructuredOutputCapability::promptEmbeddedJSONSchema;
}

ChatCompletionResponse AppleIntelligenceLLMClient::chatCompletion(const std::vector<ChatMessage>&,
                                                                  const LLMExecutionContext&,
                                                                  const ChatCompletionOptions&, std::stop_token) {
    throw appleIntelligenceUnavailable();
}

LLMEventStream AppleIntelligenceLLMClient::chatCompletionDetailedStream(const std::vector<ChatMessage>&,
                                                                        const LLMExecutionContext&,
                                                                        const ChatCompletionOptions&) {
    return failedLLMEventStream(std::make_exception_ptr(appleIntelligenceUnavailable()));
}

void AppleIntelligenceLLMClient::testConnection(const LLMExecutionContext&, std::stop_token) {
    throw appleIntelligenceUnavailable();
}

// ---------------------------------------------------------------- router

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
