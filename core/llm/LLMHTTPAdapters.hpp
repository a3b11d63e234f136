#pragma once
// The wire forms of the HTTP language-model providers: how a request is
// written for the chat-completions, Messages and Ollama APIs, how their whole
// answers and streamed answers are read, and how their failures become
// LLMError. Used by LLMClient; no transport here.
//
// Chat completions: POST {base}/chat/completions, Bearer key, SSE stream
// ending with "data: [DONE]". Messages: POST {base}/messages, x-api-key and
// anthropic-version, SSE events up to "message_stop". Ollama: POST
// {root}/api/chat, root being the base without a trailing "/v1", no key,
// NDJSON whose last line has "done": true.

#include "core/llm/ChatCompletion.hpp"
#include "core/llm/LLMError.hpp"
#include "core/llm/LLMProviderConfig.hpp"
#include "core/records/ChatMessage.hpp"

#include "platform/net/HttpClient.hpp"
#include "platform/net/SystemError.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

enum class LLMAPIStyle { chatCompletions, messages, ollama };

[[nodiscard]] LLMAPIStyle apiStyle(LLMProviderID provider);

// The reasoning models of the chat-completions providers: the last path
// segment of the model, lower-cased, starts with "o1", "o3" or "o4" or names a
// "gpt-N" generation N ≥ 5. They take `max_completion_tokens` and no sampling
// settings.
[[nodiscard]] bool isOpenAIReasoningModel(std::string_view model);
// The same, or a model whose last path segment contains "reasoner".
[[nodiscard]] bool isReasoningModel(std::string_view model);

// The output limit of a connection test: 1, or 128 for reasoning models (LM
// Studio always 1).
[[nodiscard]] std::int64_t testConnectionTokenLimit(const LLMProviderConfig& config);

// The Messages API's thinking budget for an effort (medium when none).
[[nodiscard]] std::int64_t thinkingBudget(std::optional<PromptInferenceSettings::ReasoningEffort> effort);

// The request of one call: URL, headers and JSON body (no time limits).
[[nodiscard]] platform::HttpRequest buildLLMRequest(const std::vector<ChatMessage>& messages,
                                                    const LLMProviderConfig& config,
                                                    const ChatCompletionOptions& options, bool stream);

// Reads a whole 2xx answer; throws LLMError (invalidResponse for an unreadable
// body or one without choices, contentFiltered for a filtered answer).
[[nodiscard]] ChatCompletionResponse parseLLMResponse(std::string_view body, const LLMProviderConfig& config,
                                                      const ChatCompletionOptions& options);

// The failure a non-2xx answer stands for.
[[nodiscard]] LLMError llmErrorForStatus(const LLMProviderConfig& config, int status, std::string_view body);
// The failure a transport error stands for.
[[nodiscard]] LLMError llmErrorForTransport(const LLMProviderConfig& config, const platform::SystemError& error);

// Turns the bytes of a 2xx streamed answer into stream events. After the
// terminal event it reads nothing more.
class LLMStreamDecoder {
public:
    using Emit = std::function<void(LLMStreamEvent)>;

    // The longest line (SSE or NDJSON) it accepts.
    static constexpr std::size_t maximumLineSize = std::size_t{1} << 20;

    LLMStreamDecoder(LLMProviderConfig config, ChatCompletionOptions options);
    ~LLMStreamDecoder();
    LLMStreamDecoder(const LLMStreamDecoder&) = delete;
    LLMStreamDecoder& operator=(const LLMStreamDecoder&) = delete;

    // Reads `bytes`, emitting text pieces and at most one completion; throws
    // LLMError.streamingError for a malformed chunk, an over-long line or an
    // error event. Returns true once the terminal event was read.
    bool feed(std::span<const std::uint8_t> bytes, const Emit& emit);
    // The body ended: a last line without its line break is read when the
    // body ended cleanly (`cleanEnd`; not when the connection broke), and
    // where the style lets a finish reason stand for the terminal (chat
    // completions) the completion is emitted. A body that ended before its
    // terminal emits nothing more.
    void finish(const Emit& emit, bool cleanEnd = true);

    [[nodiscard]] bool isComplete() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace tolvane
