#include "core/llm/AppleIntelligenceLLMClient.hpp"

#include "core/llm/LLMError.hpp"
#include "core/llm/LLMEventStreams.hpp"

namespace tolvane {

namespace {

LLMError unavailable() { return LLMError::providerError("Apple Intelligence is not available on this system."); }

}  // namespace

LLMStructuredOutputCapability AppleIntelligenceLLMClient::structuredOutputCapability(const LLMExecutionContext&) {
    return LLMStructuredOutputCapability::promptEmbeddedJSONSchema;
}

ChatCompletionResponse AppleIntelligenceLLMClient::chatCompletion(const std::vector<ChatMessage>&,
                                                                  const LLMExecutionContext&,
                                                                  const ChatCompletionOptions&, std::stop_token) {
    throw unavailable();
}

LLMEventStream AppleIntelligenceLLMClient::chatCompletionDetailedStream(const std::vector<ChatMessage>&,
                                                                        const LLMExecutionContext&,
                                                                        const ChatCompletionOptions&) {
    return failedLLMEventStream(std::make_exception_ptr(unavailable()));
}

void AppleIntelligenceLLMClient::testConnection(const LLMExecutionContext&, std::stop_token) { throw unavailable(); }

}  // namespace tolvane
