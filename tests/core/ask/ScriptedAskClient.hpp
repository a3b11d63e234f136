#pragma once
// A language-model client that answers from a script and records every
// request, for the Ask model bridge.

#include "core/llm/LLMClientProtocol.hpp"
#include "core/llm/LLMEventStreams.hpp"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace tolvane::testing {

class ScriptedAskClient final : public LLMClientProtocol {
public:
    struct Request {
        std::vector<ChatMessage> messages;
        ChatCompletionOptions options;
    };

    LLMStructuredOutputCapability capability = LLMStructuredOutputCapability::nativeJSONSchema;
    std::vector<ChatCompletionResponse> responses;
    std::vector<LLMStreamEvent> streamEvents;
    // The stream stays open after its events until the consumer ends it.
    bool holdStreamOpen = false;
    std::vector<Request> requests;
    int capabilityQueries = 0;
    // Set when the stream's producer has stopped.
    std::shared_ptr<std::atomic<bool>> producerEnded = std::make_shared<std::atomic<bool>>(false);

    static ChatCompletionResponse answer(std::string content, std::optional<std::string> finishReason = "stop") {
        ChatCompletionResponse r;
        r.content = std::move(content);
        r.finishReason = std::move(finishReason);
        r.model = "scripted";
        return r;
    }
    static LLMStreamEvent completion(std::optional<std::string> stopReason = "stop") {
        LLMStreamTerminal terminal;
        terminal.provider = "scripted";
        terminal.model = "scripted";
        terminal.stopReason = std::move(stopReason);
        return LLMStreamEvent::completed(std::move(terminal));
    }

    LLMStructuredOutputCapability structuredOutputCapability(const LLMExecutionContext&) override {
        ++capabilityQueries;
        return capability;
    }
    ChatCompletionResponse chatCompletion(const std::vector<ChatMessage>& messages, const LLMExecutionContext&,
                                          const ChatCompletionOptions& options, std::stop_token) override {
        requests.push_back({messages, options});
        if (requests.size() > responses.size()) throw std::runtime_error("no scripted response left");
        return responses[requests.size() - 1];
    }
    LLMEventStream chatCompletionDetailedStream(const std::vector<ChatMessage>& messages, const LLMExecutionContext&,
                                                const ChatCompletionOptions& options) override {
        requests.push_back({messages, options});
        return producedStream<LLMStreamEvent>(
            "scripted-ask-stream", [events = streamEvents, hold = holdStreamOpen, ended = producerEnded](
                                       const LLMEventStream::Sender& sender, std::stop_token stop) {
                for (const auto& event : events) sender.send(event);
                if (hold) {
                    std::mutex mutex;
                    std::condition_variable_any wake;
                    std::unique_lock lock(mutex);
                    wake.wait(lock, stop, [] { return false; });
                }
                ended->store(true);
            });
    }
    void testConnection(const LLMExecutionContext&, std::stop_token) override {}
};

}  // namespace tolvane::testing
