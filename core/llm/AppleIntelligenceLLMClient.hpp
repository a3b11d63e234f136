#pragma once
// The operating system's on-device language model. Linux has none: every
// call and test fails with LLMError.providerError.

#include "core/llm/LLMClientProtocol.hpp"

namespace tolvane {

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

}  // namespace tolvane
