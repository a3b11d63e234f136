#pragma once
// The HTTP language-model client: the chat-completions, Messages and Ollama
// APIs over the platform's URL loading, whole answers and streams, with
// provider failures mapped to LLMError.
//
// Requests follow no redirect (a 3xx is a provider error), so a key never
// reaches another origin; bodies and credential headers are never logged. A
// whole answer is held up to 16 MiB and an error body read up to 64 KiB;
// streams are unbounded but no line may pass 1 MiB.

#include "core/llm/LLMClientProtocol.hpp"

#include "platform/net/HttpClient.hpp"

#include <chrono>
#include <cstddef>
#include <memory>

namespace tolvane {

struct LLMTransportLimits {
    // Longest period without a byte sent or received.
    std::chrono::milliseconds idleTimeout = std::chrono::seconds(120);
    std::chrono::milliseconds connectTimeout = std::chrono::seconds(15);
    std::size_t maximumAnswerSize = std::size_t{16} << 20;
    std::size_t maximumErrorBodySize = std::size_t{64} << 10;

    bool operator==(const LLMTransportLimits&) const = default;
};

class LLMClient final : public LLMClientProtocol {
public:
    // Over `session`, or the process-wide HTTP client when none is given.
    explicit LLMClient(std::shared_ptr<platform::HttpClient> session = nullptr, LLMTransportLimits limits = {});

    // Native JSON schema for chat completions and Ollama; embedded in the
    // prompt for the Messages API.
    [[nodiscard]] LLMStructuredOutputCapability structuredOutputCapability(
        const LLMExecutionContext& context) override;
    [[nodiscard]] ChatCompletionResponse chatCompletion(const std::vector<ChatMessage>& messages,
                                                        const LLMExecutionContext& context,
                                                        const ChatCompletionOptions& options,
                                                        std::stop_token stop) override;
    // Text pieces, then one completion once the provider's terminal event
    // arrived. A body that ends before it ends the stream without a
    // completion and without an error: the consumer decides.
    [[nodiscard]] LLMEventStream chatCompletionDetailedStream(const std::vector<ChatMessage>& messages,
                                                              const LLMExecutionContext& context,
                                                              const ChatCompletionOptions& options) override;
    // One user message "Hi" with the provider's smallest output limit, not
    // streamed.
    void testConnection(const LLMExecutionContext& context, std::stop_token stop) override;

private:
    std::shared_ptr<platform::HttpClient> session_;
    LLMTransportLimits limits_;
};

}  // namespace tolvane
