#pragma once
// The interface of a language-model client: one whole answer or a stream of
// answer events for a list of chat messages, the way a provider is asked for
// structured output, and a connection test. Calls block the caller's thread;
// a cancelled call throws CancellationError.

#include "core/llm/ChatCompletion.hpp"
#include "core/llm/LLMProviderConfig.hpp"
#include "core/records/ChatMessage.hpp"

#include "base/ThrowingChannel.hpp"

#include <stop_token>
#include <vector>

namespace tolvane {

// A streamed answer: text pieces in order, then one completion event; a
// provider failure ends it with the error. Ending it from the consumer's
// side stops the producer.
using LLMEventStream = ThrowingChannel<LLMStreamEvent>;

class LLMClientProtocol {
public:
    virtual ~LLMClientProtocol() = default;

    // How the context's provider is asked for structured output.
    [[nodiscard]] virtual LLMStructuredOutputCapability structuredOutputCapability(
        const LLMExecutionContext& context) = 0;
    // Sends the messages with the options to the context's provider and
    // model; throws the client's errors (LLMError for provider failures).
    [[nodiscard]] virtual ChatCompletionResponse chatCompletion(const std::vector<ChatMessage>& messages,
                                                                const LLMExecutionContext& context,
                                                                const ChatCompletionOptions& options,
                                                                std::stop_token stop) = 0;
    // The same request as a stream; returns at once.
    [[nodiscard]] virtual LLMEventStream chatCompletionDetailedStream(const std::vector<ChatMessage>& messages,
                                                                      const LLMExecutionContext& context,
                                                                      const ChatCompletionOptions& options) = 0;
    // Sends the provider's minimal request; returns when the provider answered.
    virtual void testConnection(const LLMExecutionContext& context, std::stop_token stop) = 0;
};

}  // namespace tolvane
