#pragma once
// The operations of the language-model service: transcript formatting,
// prompt results, chat about a transcript, transforms and knowledge cards.
// Every operation is virtual so that callers can be given a stand-in.
//
// Whole-answer operations block the caller's thread and throw LLMError (or
// the client's own error); a stop request ends them with CancellationError.
// Stream operations return at once: the work runs on a background task that
// feeds the stream, failures (set-up failures included) end the stream with
// the error, and a consumer that stops reading cancels the work.

#include "core/llm/CardCompletionProviding.hpp"
#include "core/llm/LLMClientProtocol.hpp"
#include "core/llm/LLMResult.hpp"
#include "core/records/ChatMessage.hpp"
#include "core/records/PromptInferenceSettings.hpp"
#include "core/telemetry/TelemetryVocabulary.hpp"

#include "base/ThrowingChannel.hpp"
#include "base/UUID.hpp"

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace tolvane {

// The answer of a streamed operation as text pieces in arrival order.
using LLMTextStream = ThrowingChannel<std::string>;

// What one formatting call did.
struct LLMFormatterResult {
    LLMResult result;
    std::string operationID;
    std::int64_t inputChars = 0;
    std::int64_t outputChars = 0;
    // Some input was cut to fit the provider's budget.
    bool inputTruncated = false;
    bool defaultPromptUsed = false;
    // The number of messages sent (two per section).
    std::int64_t messageCount = 0;

    bool operator==(const LLMFormatterResult&) const = default;
};

struct LLMFormatRequest {
    std::string transcript;
    // The formatter template as stored; the service normalizes it.
    std::string promptTemplate;
    TelemetryFormatterSource source = TelemetryFormatterSource::transcription;
    bool defaultPromptUsed = false;
};

struct LLMPromptResultRequest {
    std::string transcript;
    // Absent or blank: the built-in summary instruction.
    std::optional<std::string> systemPrompt;
    std::optional<PromptInferenceSettings> inferenceSettings;
    std::optional<std::string> modelOverride;
};

struct LLMChatRequest {
    std::string question;
    std::string transcript;
    std::optional<std::string> userNotes;
    // The earlier messages of the conversation, oldest first.
    std::vector<ChatMessage> history;
    TelemetryChatSource source = TelemetryChatSource::transcriptChat;
    UUID conversationID;
};

struct LLMTransformRequest {
    std::string text;
    // The instruction.
    std::string prompt;
    std::optional<PromptInferenceSettings> inferenceSettings;
    std::optional<std::string> modelOverride;
};

class LLMServiceProtocol : public CardCompletionProviding {
public:
    // Formats the transcript section by section (routed for `cleanup`).
    [[nodiscard]] virtual LLMFormatterResult formatTranscriptDetailed(const LLMFormatRequest& request,
                                                                      std::stop_token stop) = 0;
    // The `result.output` of formatTranscriptDetailed.
    [[nodiscard]] virtual std::string formatTranscript(const LLMFormatRequest& request, std::stop_token stop) = 0;

    // The output of generatePromptResultDetailed without settings or override.
    [[nodiscard]] virtual std::string generatePromptResult(const std::string& transcript,
                                                           const std::optional<std::string>& systemPrompt,
                                                           std::stop_token stop) = 0;
    [[nodiscard]] virtual LLMResult generatePromptResultDetailed(const LLMPromptResultRequest& request,
                                                                 std::stop_token stop) = 0;
    // The provider's events unchanged, expected to end with one completion.
    [[nodiscard]] virtual LLMEventStream generatePromptResultDetailedStream(const LLMPromptResultRequest& request) = 0;
    // The text pieces only; the stream fails when the provider's stream ends
    // without its completion event or sends text after it.
    [[nodiscard]] virtual LLMTextStream generatePromptResultStream(const std::string& transcript,
                                                                   const std::optional<std::string>& systemPrompt) = 0;

    [[nodiscard]] virtual LLMResult chatDetailed(const LLMChatRequest& request, std::stop_token stop) = 0;
    [[nodiscard]] virtual LLMTextStream chatStream(const LLMChatRequest& request) = 0;
    [[nodiscard]] virtual std::string chat(const LLMChatRequest& request, std::stop_token stop) = 0;

    [[nodiscard]] virtual LLMResult transformDetailed(const LLMTransformRequest& request, std::stop_token stop) = 0;
    [[nodiscard]] virtual LLMTextStream transformStream(const LLMTransformRequest& request) = 0;
};

}  // namespace tolvane
